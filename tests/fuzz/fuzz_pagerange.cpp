// The page-range language with arbitrary text and page counts: the first two
// bytes give the document's page count (0 to 65535, as many pages as a real
// file can hold without the plan outgrowing memory), the rest is the range
// text as UTF-8. Every group is expanded and every entry resolved, as a split
// does; besides the sanitizers, the results must keep their promises.

#include "split/NumberRule.h"
#include "split/PageRange.h"

#include <QString>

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
    if (size < 2)
        return 0;
    const int pageCount = data[0] | (data[1] << 8);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    int notices = 0;
    const PageRange::NoticeFunction notice = [&notices](const QString &message) {
        require(!message.isEmpty());
        ++notices;
    };

    for (const QString &group : PageRange::_readRangeGroups(text)) {
        require(!group.isEmpty());
        QStringList entries;
        try {
            entries = PageRange::_expandRangeGroup(group, pageCount, notice);
        } catch (const NumberRule::ConvertError &error) {
            require(!error.message().isEmpty());
            continue;
        }
        for (const QString &entry : entries) {
            try {
                const int index = PageRange::resolvePageEntry(entry, pageCount);
                require(index == -1 || (index >= 0 && index < pageCount));
            } catch (const NumberRule::ConvertError &error) {
                require(!error.message().isEmpty());
            }
        }
    }

    // The faults lie within the text, in order, and each says something.
    qsizetype before = 0;
    for (const PageRange::Fault &fault : PageRange::faultsOf(text, pageCount)) {
        require(fault.span.offset >= 0 && fault.span.length > 0);
        require(fault.span.offset + fault.span.length <= text.size());
        require(!fault.message.isEmpty());
        // A group's "no page" spans its items, so it may start before them.
        if (fault.kind != PageRange::Fault::NoPage)
            require(fault.span.offset >= before);
        before = fault.kind == PageRange::Fault::NoPage ? before : fault.span.offset;
    }
    // The spans cut the text as the items are read.
    const std::vector<PageRange::Span> spans = PageRange::cutSpans(text, u';');
    const QStringList groups = PageRange::_readRangeGroups(text);
    require(qsizetype(spans.size()) == groups.size());
    for (size_t i = 0; i < spans.size(); ++i)
        require(text.mid(spans[i].offset, spans[i].length) == groups[qsizetype(i)]);

    // The number rule on the whole text: a value it accepts reads back the
    // same through both of its error-raising forms.
    int value = 0;
    if (NumberRule::tryParse(text, value)) {
        require(NumberRule::strToInt(text) == value);
        require(NumberRule::toIntegerValue(text) == value);
    }
    return 0;
}
