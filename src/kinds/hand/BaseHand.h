#pragma once

#include <string>

// The seam between the hand-tag interface and a hand-tag device; its
// implementations live outside this program. The driver chooses the tag
// and its number; HandNo is empty on entry and holds afterwards what the
// driver set. The tag operations may be called from several threads at
// once.
class TBaseHand {
public:
    virtual ~TBaseHand() = default;

    virtual void ShowOptions() = 0;
    virtual void OpenPort() = 0;
    virtual void Beep() = 0;
    virtual void ClosePort() = 0;
    virtual bool IssueHand(std::string& HandNo) = 0;
    virtual bool ReadHand(std::string& HandNo) = 0;
    virtual bool EraseHand(std::string& HandNo) = 0;
};
