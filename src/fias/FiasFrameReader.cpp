/*
 * Wraps record texts in STX and ETX and recovers them from a byte stream with a small state
 * machine. The state and the partial text stay in the reader between calls to Feed, while the
 * counts cover one call only.
 */
#include "fias/FiasFrameReader.h"

std::string FiasFrame(std::string_view recordText)
{
    std::string frame;
    frame.reserve(recordText.size() + 2);
    frame += FiasStx;
    frame += recordText;
    frame += FiasEtx;
    return frame;
}

FiasFrameReader::FiasFrameReader(std::size_t maxRecordSize) : maxRecordSize_(maxRecordSize) {}

void FiasFrameReader::Reset()
{
    state_ = State::Between;
    frame_.clear();
}

FiasFrameReader::Result FiasFrameReader::Feed(std::string_view bytes)
{
    Result result;
    for (const char c : bytes) {
        // Tested before the state, since an STX starts a frame from anywhere. A frame being
        // skipped was already counted when it passed the limit.
        if (c == FiasStx) {
            if (state_ == State::InFrame) {
                ++result.DroppedFrames;
                ++result.CutFrames;
            }
            state_ = State::InFrame;
            frame_.clear();
            continue;
        }
        switch (state_) {
        case State::Between:
            ++result.StrayBytes;
            break;
        case State::Skipping:
            if (c == FiasEtx)
                state_ = State::Between;
            break;
        case State::InFrame:
            if (c == FiasEtx) {
                result.Records.push_back(std::move(frame_));
                // A moved-from string has no guaranteed content, so it is emptied explicitly.
                frame_.clear();
                state_ = State::Between;
            } else if (frame_.size() == maxRecordSize_) {
                // Checked before appending, so a record of exactly the limit still passes if its
                // ETX comes next.
                ++result.DroppedFrames;
                frame_.clear();
                state_ = State::Skipping;
            } else {
                frame_ += c;
            }
            break;
        }
    }
    return result;
}
