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

// Splits a received byte stream into record texts. Bytes between frames
// are dropped and counted; a frame longer than the limit is dropped whole
// (up to its ETX) and counted, so a peer cannot make the reader hold more
// than the limit. An STX inside a frame drops the unfinished frame and
// starts a new one: the peer began again.
class FiasFrameReader {
public:
    struct Result {
        std::vector<std::string> Records;  // complete texts, in order
        std::size_t DroppedFrames = 0;      // too long, or cut short by an STX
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
