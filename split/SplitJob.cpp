#include "split/SplitJob.h"

#include "mergemix/Finishing.h"
#include "mergemix/OutputNames.h"
#include "split/NumberRule.h"
#include "split/PageRange.h"

namespace Jobs {

namespace {

using PdfSharp::PdfDocumentPtr;

class SplitRun
{
public:
    SplitRun(const SplitOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
        : m_options(options)
        , m_protection(protection)
        , m_callbacks(callbacks)
    {
    }

    SplitResult run()
    {
        m_source = openSource(PdfSharp::CoPdfReaderClass(), m_options.source);
        m_pageCount = m_source->pageCount();
        m_width = OutputNames::paddingWidth(m_pageCount);
        m_pages = m_source->pages();

        switch (m_options.method) {
        case SplitMethod::Files:
            chunkWalk(NumberRule::strToInt(m_options.filesCount), 1, false);
            break;
        case SplitMethod::Groups: {
            const int count = NumberRule::strToInt(m_options.groupsCount);
            chunkWalk(count, NumberRule::strToInt(m_options.groupsStart), false);
            break;
        }
        case SplitMethod::Each: {
            const int count = NumberRule::strToInt(m_options.eachCount);
            chunkWalk(count, NumberRule::strToInt(m_options.eachStart), true);
            break;
        }
        case SplitMethod::Ranges:
            byRanges();
            break;
        }
        return std::move(m_result);
    }

private:
    // Consecutive groups of count pages from page start; with lastOnly, each
    // group gives only its last page and an incomplete last group nothing.
    void chunkWalk(int count, int start, bool lastOnly)
    {
        const qint64 n = m_pageCount;
        qint64 i = qint64(start) - 1;
        if (i > n - 1)
            return;

        qint64 fileNumber = 0;
        qint64 walked = 0; // pages walked since the open output was begun
        PdfDocumentPtr output;
        if (i < 0) {
            // Steps before the first page copy nothing, and no output begun
            // there ends before page 1 with a page in it: only the file
            // numbers they use are counted, and the walk starts at page 1.
            if (n == 0)
                return;
            const qint64 steps = -i;
            if (count > 0) {
                fileNumber = steps / count;
                walked = steps % count;
            } else {
                walked = steps;
            }
            if (walked > 0) {
                ++fileNumber;
                output = PdfSharp::CoPdfDocument();
            }
            i = 0;
        }

        for (; i <= n - 1; ++i) {
            m_callbacks.progress(progressPercent(i, n));
            if (!output) {
                ++fileNumber;
                walked = 0;
                output = PdfSharp::CoPdfDocument();
            }
            ++walked;
            if (!lastOnly || walked == count)
                output->addPage(m_pages->item(int(i)));
            if (walked == count || i == n - 1) {
                saveIfNotEmpty(output, fileNumber);
                output.reset();
            }
        }
    }

    void byRanges()
    {
        const auto notice = [this](const QString &message) { m_callbacks.notice(message); };
        const QStringList groups = PageRange::_readRangeGroups(m_options.rangeText);
        qint64 fileNumber = 0;
        for (const QString &group : groups) {
            ++fileNumber;
            const QStringList entries = PageRange::_expandRangeGroup(group, m_pageCount, notice);
            m_callbacks.progress(0);
            const PdfDocumentPtr output = PdfSharp::CoPdfDocument();
            const qint64 entryCount = entries.size();
            for (qint64 k = 0; k < entryCount; ++k) {
                m_callbacks.progress(progressPercent(k, entryCount));
                const int index = PageRange::resolvePageEntry(entries[k], m_pageCount);
                if (index >= 0)
                    output->addPage(m_pages->item(index));
            }
            saveIfNotEmpty(output, fileNumber);
        }
    }

    void saveIfNotEmpty(const PdfDocumentPtr &output, qint64 fileNumber)
    {
        if (output->pageCount() < 1)
            return;
        const QString path = OutputNames::outputFileName(m_options.destinationFolder, m_options.baseName, fileNumber, m_width);
        _finishDocument(output, m_protection);
        output->save(path);
        m_result.filesWritten.append(path);
        m_callbacks.fileWritten(path);
    }

    const SplitOptions &m_options;
    const ProtectionSettings &m_protection;
    JobCallbacks &m_callbacks;
    PdfDocumentPtr m_source;
    PdfSharp::PdfPagesPtr m_pages;
    int m_pageCount = 0;
    int m_width = 1;
    SplitResult m_result;
};

} // namespace

SplitResult _runSplit(const SplitOptions &options, const ProtectionSettings &protection, JobCallbacks &callbacks)
{
    return SplitRun(options, protection, callbacks).run();
}

} // namespace Jobs
