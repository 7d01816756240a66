#pragma once

#include "encoder/OptionDialog.h"

// Shows TOptionForm: created with no owner, shown modally, freed.
class QtOptionDialog final : public OptionDialog {
public:
    void ShowModal(TOption& options) override;
};
