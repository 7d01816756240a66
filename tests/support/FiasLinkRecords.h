#pragma once

#include <string>
#include <vector>

// The link records lockgate sends and expects with the test clock at
// 2025-03-14 10:15:01: its description of itself, and LS, LA and LE.
inline const std::vector<std::string> Description = {
    "LD|DA250314|TI101501|V#1.0.0|IFDL|",
    "LR|RIKR|FLKCKTRNWSDATIG#GNGAGDDT|",
    "LR|RIKD|FLKCRNWSDATIG#|",
    "LR|RIKA|FLASCTKCWSDATIG#|",
    "LR|RIKZ|FLASCTKCRNWSDATIG#GNGDDT|",
    "LA|DA250314|TI101501|",
};
inline const std::string Ls = "LS|DA250314|TI101501|";
inline const std::string La = "LA|DA250314|TI101501|";
inline const std::string Le = "LE|DA250314|TI101501|";
