// pmsclient's answer parser on arbitrary bytes from the network: it either
// refuses the text with PmsResponseError or gives fields that print.
#include "client/PmsResponse.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const PmsResponse response = PmsResponse::Parse(text);
        (void)response.Readable();
        const int code = response.ExitCode();
        if (code != 0 && code != 1) {
            std::fprintf(stderr, "property broken: exit code %d for an answer\n", code);
            std::abort();
        }
    } catch (const PmsResponseError&) {
    }
    return 0;
}
