#pragma once

#include <QString>

// The text without the blanks and control characters (codes up to U+0020) at
// either end: how the program trims its first command-line argument and the
// names and values of language files. Unlike QString::trimmed it takes every
// control character and no other Unicode space.
inline QString trimmedOfControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}
