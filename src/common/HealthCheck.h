#pragma once

#include <string>

// One line of the server's health, as the service's health socket answers
// it and the console shows it. A header of its own, so that neither needs
// to know the server that gathers the lines.
struct HealthCheck {
    std::string Name;
    bool Ok = false;
    std::string Detail;
};
