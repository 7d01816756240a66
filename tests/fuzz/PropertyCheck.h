#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Ends a fuzz run at a broken property, naming it and the input's trace.
[[noreturn]] inline void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.c_str());
    std::abort();
}
