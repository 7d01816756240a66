#pragma once

#include "encoder/EncoderLibrary.h"

#include <filesystem>

// An encoder library loaded into this process from a file (dlopen), for
// the InProcess mode: nothing of a library is mapped into a program until
// this loads it. Throws std::runtime_error, with the loader's reason, when
// the file cannot be loaded or lacks one of the nine entry points.
//
// The library is never unloaded: its threads and exit handlers may outlive
// its last call, and the program ends soon after it is done with it.
class LoadedEncoderLibrary {
public:
    explicit LoadedEncoderLibrary(const std::filesystem::path& file);
    LoadedEncoderLibrary(const LoadedEncoderLibrary&) = delete;
    LoadedEncoderLibrary& operator=(const LoadedEncoderLibrary&) = delete;

    EncoderLibrary& Library() { return library_; }

private:
    static EncoderLibraryEntryPoints Load(const std::filesystem::path& file);

    LinkedEncoderLibrary library_;
};
