/*
 * Plays a member-card driver that turns each call into one line of text in Calls, so a test can
 * compare whole calls as strings. Results and read values come from the public fields, and the
 * mutex guards only the appending to Calls.
 */
#pragma once

#include "kinds/member/BaseMember.h"

#include <mutex>
#include <string>
#include <vector>

// A member-card driver for tests: answers as configured, leaves the
// configured read values (also on failure) and records every call with its
// arguments, e.g. "WriteCard(1001,a,b,c,-1)".
class RecordingMember final : public TBaseMember {
public:
    bool WriteResult = true;
    bool ReadResult = true;
    bool PrintResult = true;
    std::string ReadCardNo = "M-1", ReadPassword = "pw", ReadExpireDate = "2025-12-31", ReadGuestName = "李四",
                ReadScore = "300";

    std::vector<std::string> Calls;

    void ShowOptions() override { Record("ShowOptions"); }
    void OpenPort() override { Record("OpenPort"); }
    void ClosePort() override { Record("ClosePort"); }
    void Beep() override { Record("Beep"); }
    bool WriteCard(const std::string& CardNo, const std::string& Text1, const std::string& Text2,
                   const std::string& Text3, std::int32_t Channel) override
    {
        // Arguments are joined without escaping, so the texts "a,b" and "c" look the same in the
        // record as "a" and "b,c".
        Record("WriteCard(" + CardNo + "," + Text1 + "," + Text2 + "," + Text3 + "," + std::to_string(Channel) + ")");
        return WriteResult;
    }
    bool ReadCard(bool Flag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                  std::string& GuestName, std::string& Score, std::int32_t Channel) override
    {
        // Taken before the outputs are filled below, since afterwards the caller's own values are
        // gone. With Flag true, Channel 2 and five empty strings the entry is "ReadCard(true,2)";
        // a single non-empty one adds the suffix.
        const bool emptyOnEntry =
            CardNo.empty() && Password.empty() && ExpireDate.empty() && GuestName.empty() && Score.empty();
        Record(std::string("ReadCard(") + (Flag ? "true" : "false") + "," + std::to_string(Channel) + ")" +
               (emptyOnEntry ? "" : " with outputs not emptied"));
        CardNo = ReadCardNo;
        Password = ReadPassword;
        ExpireDate = ReadExpireDate;
        GuestName = ReadGuestName;
        Score = ReadScore;
        return ReadResult;
    }
    bool PrintCard(const std::string& Password, const std::string& Text) override
    {
        Record("PrintCard(" + Password + "," + Text + ")");
        return PrintResult;
    }

private:
    void Record(std::string call)
    {
        std::lock_guard lock(mutex_);
        Calls.push_back(std::move(call));
    }
    std::mutex mutex_;
};
