/*
 * Parses whole numbers from text by one rule. tryParse reads from left to right, past spaces, sign
 * and hex prefix, then takes a hex or a decimal path; strToInt and toIntegerValue wrap it and
 * throw ConvertError with different messages. The caller's value is set only on success.
 */
#include "split/NumberRule.h"

#include <cstdint>

namespace NumberRule {

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

bool tryParse(const QString &text, int &value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    const qsizetype digitsStart = i;
    if (hex) {
        std::uint32_t pattern = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            // The limit counts leading zeros too: "$00000001" is 1, but a ninth digit fails. It
            // also keeps the shift below from losing bits.
            if (d < 0 || i - digitsStart >= 8)
                return false;
            pattern = (pattern << 4) | std::uint32_t(d);
        }
        if (i == digitsStart)
            return false;
        // Eight digits fill all 32 bits, so "$80000000" is INT_MIN and "-$FFFFFFFF" is 1.
        const auto signedValue = static_cast<std::int32_t>(pattern);
        // Negating INT_MIN wraps, as a 32-bit register would.
        value = negative ? static_cast<std::int32_t>(0u - pattern) : signedValue;
        return true;
    }

    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            return false;
        magnitude = magnitude * 10 + (u - u'0');
        // Checked after each digit, so the 64-bit sum cannot overflow however long the text is.
        // The extra 1 lets "-2147483648" through; the same digits without the minus fail at the
        // range check below.
        if (magnitude > std::int64_t(INT32_MAX) + 1)
            return false;
    }
    if (i == digitsStart)
        return false;
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN)
        return false;
    value = static_cast<int>(result);
    return true;
}

int strToInt(const QString &text)
{
    int value = 0;
    if (!tryParse(text, value))
        throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int toIntegerValue(const QString &text)
{
    int value = 0;
    if (!tryParse(text, value))
        throw ConvertError(
            QStringLiteral("'%1' is not a valid integer value for %2 type").arg(text, QStringLiteral("Integer")));
    return value;
}

} // namespace NumberRule
