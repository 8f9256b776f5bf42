#pragma once

// Helpers that both back ends of the settings store share; not for callers of
// the store.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace RegistryAccess::detail {

// The text stored under rdString and rdExpandString ends at its first NUL.
QString upToFirstNul(const QString &text);

// The integer rdInteger stores for a text value: decimal digits with an
// optional sign, nothing else. Throws RegistryError otherwise.
std::int32_t decimalInteger(const QString &text);

// UTF-16 code units in little-endian order, without a terminating NUL: what
// protected text holds.
QByteArray utf16le(const QString &text);
QString fromUtf16le(const unsigned char *bytes, std::size_t size);

} // namespace RegistryAccess::detail
