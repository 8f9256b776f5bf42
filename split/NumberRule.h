#pragma once

#include <QString>

#include <stdexcept>

// The number rule: how the text of a count, start, page or position field
// becomes a whole number.
//
// Valid: any number of leading blanks (the space character only), an optional
// sign, then decimal digits or a hexadecimal form introduced by "$", "x", "X",
// "0x" or "0X", and nothing after the digits. Decimal values must fit a signed
// 32-bit integer; hexadecimal forms have at most eight digits and are read as
// a 32-bit two's-complement pattern ("$FFFFFFFF" is -1).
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
