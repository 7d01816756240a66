#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Frames on the key-card link: STX, the record text, ETX. Several frames,
// or part of one, may arrive in one read; the reader keeps what is not yet
// complete for the next.
inline constexpr char FiasStx = '\x02';
inline constexpr char FiasEtx = '\x03';

// The frame around one record text.
std::string FiasFrame(std::string_view recordText);

// Splits a received byte stream into record texts. A record is the bytes
// between an STX and the first ETX after it with no other STX in between
// and at most the limit of them. So:
// - bytes between frames are dropped and counted;
// - a frame longer than the limit is dropped and counted, and its bytes
//   skipped up to its ETX, so a peer cannot make the reader hold more than
//   the limit;
// - an STX before the ETX drops the unfinished frame (counted as cut short)
//   and starts a new one at that STX: the peer began again. What follows it
//   is a record only if it is a whole frame itself, ending in an ETX before
//   any further STX. An STX met while skipping a long frame starts a new
//   frame the same way.
class FiasFrameReader {
public:
    struct Result {
        std::vector<std::string> Records;  // complete texts, in order
        std::size_t DroppedFrames = 0;      // too long, or cut short by an STX
        std::size_t CutFrames = 0;          // of those, cut short by an STX
        std::size_t StrayBytes = 0;         // outside any frame
    };

    explicit FiasFrameReader(std::size_t maxRecordSize);

    Result Feed(std::string_view bytes);

    // Forgets an unfinished frame (the connection ended).
    void Reset();

private:
    enum class State { Between, InFrame, Skipping };

    const std::size_t maxRecordSize_;
    State state_ = State::Between;
    std::string frame_;
};
