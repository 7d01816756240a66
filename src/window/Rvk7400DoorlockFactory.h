#pragma once

#include "encoder/QtOptionDialog.h"
#include "encoder/Rvk7400Doorlock.h"

#include <memory>

// lockgate's door-lock driver, with the Qt option dialog behind ShowOptions.
// Link lockgate_encoder, lockgate_ui and rvk7400.
inline std::unique_ptr<TRvk7400Doorlock> CreateRvk7400Doorlock(TOption& options, TLogFile& logFile,
                                                               EncoderLibrary& library)
{
    return std::make_unique<TRvk7400Doorlock>(options, logFile, std::make_unique<QtOptionDialog>(), library);
}
