#pragma once

#include <QString>

// The operator's entry without leading and trailing blanks and control
// characters (everything up to code 32).
inline QString TrimBlanksAndControls(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}
