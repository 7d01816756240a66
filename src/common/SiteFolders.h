#pragma once

#include <filesystem>

// Where a program finds the site's files. The data folder holds Option.ini,
// Install.ini, Client.db and the encoder library's own state; the log folder
// holds the daily logs. Both are the program folder unless chosen: a
// package keeps its programs in a folder only root may write and the site's
// files elsewhere.
struct SiteFolders {
    std::filesystem::path Data;
    std::filesystem::path Logs;

    // The environment's choice, named below; logs go to the data folder
    // unless chosen apart.
    static constexpr const char* DataVariable = "LOCKGATE_DATA_DIR";
    static constexpr const char* LogVariable = "LOCKGATE_LOG_DIR";

    // Takes "--data-dir DIR" and "--log-dir DIR" (also "--data-dir=DIR")
    // out of argv, so that what follows sees only its own arguments; a
    // folder not given there comes from the environment, else the program
    // folder. Relative folders are made absolute. Exports the data folder
    // in the environment, where the encoder library and every program this
    // one starts find it. Throws std::invalid_argument for an option
    // without its folder.
    static SiteFolders Choose(int& argc, char** argv);

    // The same choice without a command line: the environment, else the
    // program folder.
    static SiteFolders FromEnvironment();
};
