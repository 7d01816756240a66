#pragma once

#include <string>

// The guest record a police driver supplies. Every field is passed on as
// the driver wrote it; only GenderID is read, as a number, for the
// salutation.
struct TGuest {
    std::string RoomNo;
    std::string EnterTime;
    std::string IdCardNo;
    std::string Name;
    std::string Nationality;
    std::string GenderID;  // a decimal whole number
    std::string CountryCode;
    std::string ProvinceCode;
    std::string Address;
    std::string Birthday;
};
