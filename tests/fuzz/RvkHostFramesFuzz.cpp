// The rvkhost frames read from a pipe: any bytes, in any pieces, either
// decode to a request or an answer that encodes back to the same payload, or
// are refused; the frame decoder never hands out more than it was fed.

#include "hostwire/RvkHostProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace rvkhost;

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

void CheckPayload(const std::string& payload)
{
    Check(payload.size() <= MaxPayloadSize, "a payload over the limit");
    if (const std::optional<Request> request = DecodeRequest(payload))
        Check(EncodeRequest(*request) == Frame(payload), "a request that does not encode back");
    if (const std::optional<Answer> answer = DecodeAnswer(payload))
        Check(EncodeAnswer(*answer) == Frame(payload), "an answer that does not encode back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the pipe splits the rest.
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    FrameDecoder decoder;
    std::size_t handedOut = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        decoder.Feed(stream.substr(at, piece));
        while (const std::optional<std::string> payload = decoder.Next()) {
            handedOut += FrameHeaderSize + payload->size();
            CheckPayload(*payload);
        }
    }
    Check(handedOut <= stream.size(), "more bytes handed out than fed");
    Check(decoder.Failed() || decoder.Pending() == (handedOut < stream.size()), "bytes lost between frames");
    return 0;
}
