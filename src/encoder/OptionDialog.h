#pragma once

class TOption;

// Shows the door-lock option dialog modally for the options. The driver
// opens its window through this, so the driver itself needs no UI; the
// program hands in the Qt dialog (QtOptionDialog).
class OptionDialog {
public:
    virtual ~OptionDialog() = default;
    virtual void ShowModal(TOption& options) = 0;
};
