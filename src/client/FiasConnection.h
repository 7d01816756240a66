#pragma once

#include "common/FileDescriptor.h"
#include "fias/FiasFrameReader.h"
#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

// One TCP connection of the key-card link, as pmsclient holds it: records
// go out between STX and ETX in the link's code page, received frames come
// back as UTF-8 record texts. Every wait ends at a deadline, so nothing
// hangs; a lost connection raises PmsConnectionError.
class FiasConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Takes over a connected socket; peer names the other end in messages.
    FiasConnection(FileDescriptor socket, std::string peer, FiasSettings::LinkCodePage codePage);

    const std::string& Peer() const { return peer_; }

    void Send(const FiasRecord& record, Deadline deadline);

    // The next record text received, in UTF-8 (on a GBK link split on its
    // raw '|' bytes before each part is converted), or nothing when none
    // came by the deadline.
    std::optional<std::string> Receive(Deadline deadline);

    // Frames dropped so far: too long, or cut off by the next STX.
    std::size_t DroppedFrames() const { return droppedFrames_; }

private:
    FileDescriptor socket_;
    std::string peer_;
    FiasSettings::LinkCodePage codePage_;
    FiasFrameReader reader_{FiasRecord::MaxSize};
    std::deque<std::string> received_;
    std::size_t droppedFrames_ = 0;
};
