#pragma once

#include <filesystem>

// The folder of the running executable. Programs find every file they read
// or write there; core code takes the folder as a parameter instead.
std::filesystem::path ProgramFolder();
