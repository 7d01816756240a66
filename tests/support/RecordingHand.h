/*
 * Plays a hand-tag driver whose results and numbers a test sets in public fields, and lists the
 * calls in Calls in the order they came. The three tag operations go through Leave, which checks
 * the caller's string before overwriting it.
 */
#pragma once

#include "kinds/hand/BaseHand.h"

#include <mutex>
#include <string>
#include <vector>

// A hand-tag driver for tests: answers as configured, leaves the
// configured number (also on failure) and records every call.
class RecordingHand final : public TBaseHand {
public:
    bool IssueResult = true, ReadResult = true, EraseResult = true;
    std::string IssuedHandNo = "H-7", ReadHandNo = "H-8", ErasedHandNo = "H-9";

    std::vector<std::string> Calls;

    void ShowOptions() override { Record("ShowOptions"); }
    void OpenPort() override { Record("OpenPort"); }
    void Beep() override { Record("Beep"); }
    void ClosePort() override { Record("ClosePort"); }
    bool IssueHand(std::string& HandNo) override { return Leave("IssueHand", HandNo, IssuedHandNo), IssueResult; }
    bool ReadHand(std::string& HandNo) override { return Leave("ReadHand", HandNo, ReadHandNo), ReadResult; }
    bool EraseHand(std::string& HandNo) override { return Leave("EraseHand", HandNo, ErasedHandNo), EraseResult; }

private:
    void Leave(const char* name, std::string& handNo, const std::string& value)
    {
        // Must run before the assignment, which would hide what the caller passed. ReadHand given
        // "5" records "ReadHand with number not emptied" and then leaves "H-8"; given an empty
        // string it records plain "ReadHand".
        Record(handNo.empty() ? name : std::string(name) + " with number not emptied");
        handNo = value;
    }
    void Record(std::string call)
    {
        std::lock_guard lock(mutex_);
        Calls.push_back(std::move(call));
    }
    std::mutex mutex_;
};
