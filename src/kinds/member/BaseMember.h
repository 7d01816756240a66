#pragma once

#include <cstdint>
#include <string>

// The seam between the member-card interface and a member-card device; its
// implementations live outside this program. Channel names the kind of
// card: -1 the hotel's own member card, 11 the alliance card; other numbers
// are passed on unchanged. The card operations may be called from several
// threads at once.
class TBaseMember {
public:
    virtual ~TBaseMember() = default;

    virtual void ShowOptions() = 0;
    virtual void OpenPort() = 0;
    virtual void ClosePort() = 0;
    virtual void Beep() = 0;
    // The three texts after the card number mean what the driver makes of
    // them.
    virtual bool WriteCard(const std::string& CardNo, const std::string& Text1, const std::string& Text2,
                           const std::string& Text3, std::int32_t Channel) = 0;
    // The out texts are empty on entry; they count only when the result is
    // true.
    virtual bool ReadCard(bool Flag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                          std::string& GuestName, std::string& Score, std::int32_t Channel) = 0;
    virtual bool PrintCard(const std::string& Password, const std::string& Text) = 0;
};
