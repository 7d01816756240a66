#pragma once

#include <stdexcept>

// What makes pmsclient give up; each text says why, for the person at the
// terminal.

// A command line pmsclient cannot run.
class PmsUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server cannot be reached, closes the connection or does not answer
// in time.
class PmsConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer that is not a well-formed UTF-8 XML document.
class PmsResponseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
