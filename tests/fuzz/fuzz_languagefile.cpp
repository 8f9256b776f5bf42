// The language-file reader with arbitrary bytes as a file's content: the
// entries it gives go into a translation table as a load does. Besides the
// sanitizers, every entry must look as a parsed line can.

#include "i18n/LanguageFile.h"
#include "i18n/TranslationTable.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    TranslationTable table;
    for (const LanguageFile::Entry &entry : LanguageFile::parse(bytes)) {
        require(!entry.name.contains(u'=') && !entry.value.contains(u'='));
        require(!entry.name.contains(u'\n') && !entry.value.contains(u'\n'));
        table.set(entry.name, entry.value);
        require(table.get(entry.name) == entry.value);
    }
    return 0;
}
