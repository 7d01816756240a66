#pragma once

#include "common/TextCompare.h"

#include <QByteArray>
#include <QString>

// The operator's entry without leading and trailing blanks and control
// characters (everything up to code 32), by the same rule as the core's,
// so that a password set without a display is the one the window accepts.
inline QString TrimBlanksAndControls(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string_view trimmed = TrimBlanksAndControls(std::string_view(utf8.constData(), utf8.size()));
    return QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
}
