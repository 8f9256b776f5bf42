// The language-file loader with arbitrary bytes as a file: the bytes are
// written to a file of this process and read back through LanguageFile::read,
// bounds included, and its entries go into a translation table as a load
// does. Besides the sanitizers, every entry must look as a parsed line can.

#include "i18n/LanguageFile.h"
#include "i18n/TranslationTable.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <unistd.h>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const QString &scratchFile()
{
    static const QString path =
        QDir::tempPath() + QStringLiteral("/fuzz_languagefile-") + QString::number(::getpid()) + QStringLiteral(".ini");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        QFile file(scratchFile());
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        require(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    QString problem;
    const std::optional<QList<LanguageFile::Entry>> entries = LanguageFile::read(scratchFile(), problem);
    // The file is there and regular: only the bounds can refuse it.
    require(entries.has_value() == problem.isEmpty());
    if (!entries)
        return 0;

    TranslationTable table;
    for (const LanguageFile::Entry &entry : *entries) {
        require(!entry.name.contains(u'=') && !entry.value.contains(u'='));
        require(!entry.name.contains(u'\n') && !entry.value.contains(u'\n'));
        require(entry.name.size() <= LanguageFile::MaxTextLength && entry.value.size() <= LanguageFile::MaxTextLength);
        table.set(entry.name, entry.value);
        require(table.get(entry.name) == entry.value);
    }
    require(table.entries().size() <= entries->size());
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit([] { QFile::remove(scratchFile()); });
    return 0;
}
