#pragma once

#include <QString>

#include <stdexcept>

// How the program reads a whole number from the text of a count, start, page
// or position field, and the error texts when it cannot. Leading spaces and a
// sign may come first; then decimal digits within the int range, or up to
// eight hex digits after "$", "x" or "0x" (either case), taken as a 32-bit
// pattern so that "$FFFFFFFF" is -1. Nothing may follow the digits.
namespace NumberRule {

// Raised when a text fails the rule; what() is the text the user sees.
class ConvertError : public std::runtime_error
{
public:
    explicit ConvertError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// Applies the rule; false when the text fails it.
bool tryParse(const QString &text, int &value);

// For fields and range bounds. Fails with "'<text>' is not a valid integer value".
int strToInt(const QString &text);

// For page entries and watermark positions. Fails with
// "'<text>' is not a valid integer value for Integer type".
int toIntegerValue(const QString &text);

} // namespace NumberRule
