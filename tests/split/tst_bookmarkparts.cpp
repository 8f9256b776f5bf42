/*
 * Checks how a PDF outline is cut into page ranges at a chosen bookmark level, and that the ranges
 * survive being written as text. Each table row gives outline items (level, title, page from 0), a
 * page count and a level, with the expected parts and range text. The test compares both, then
 * runs the text through PageRange's parser and expects the same pages again, so the two modules
 * must agree on the syntax.
 */
#include "split/BookmarkParts.h"
#include "split/PageRange.h"

#include <QTest>

using BookmarkParts::Part;
using Items = std::vector<PdfSharp::PdfOutlineItem>;
using Parts = std::vector<Part>;

Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(Parts)

namespace {

// The parts as "first-last title" lines with page numbers from 1, "-" for
// a part without a title.
QStringList shown(const Parts &parts)
{
    QStringList lines;
    // The title is filled in last, so a "%1" inside it is not taken for a placeholder.
    for (const Part &part : parts)
        lines.append(
            QStringLiteral("%1-%2 %3").arg(part.first + 1).arg(part.last + 1).arg(part.titled ? part.title : "-"));
    return lines;
}

} // namespace

class TestBookmarkParts : public QObject
{
    Q_OBJECT

private slots:
    void parts_data();
    void parts();
};

void TestBookmarkParts::parts_data()
{
    QTest::addColumn<Items>("items");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("rangeText");

    const Items chapters{{1, "One", 0}, {2, "One.1", 0}, {2, "One.2", 3}, {1, "Two", 5}, {2, "Two.1", 7}};
    // A part ends on the page before the next start, the last one at the page count: starts 0 and
    // 5 of 9 pages give 1-5 and 6-9.
    QTest::newRow("from the first page") << chapters << 9 << 1 << QStringList{"1-5 One", "6-9 Two"} << "1-5;6-9";
    // Shallower bookmarks cut too, so "Two" starts a part. "One" and "One.1" share page 0, where
    // the later one gives the title.
    QTest::newRow("second level") << chapters << 9 << 2 << QStringList{"1-3 One.1", "4-5 One.2", "6-7 Two", "8-9 Two.1"}
                                  << "1-3;4-5;6-7;8-9";
    // Pages before the first bookmark form a part without a title.
    QTest::newRow("single pages") << Items{{1, "A", 1}, {1, "B", 2}} << 3 << 1 << QStringList{"1-1 -", "2-2 A", "3-3 B"}
                                  << "1;2;3";
    // Ten pages are numbered 0 to 9, so 10 and -1 are both ignored.
    QTest::newRow("pages the document lacks") << Items{{1, "A", 2}, {1, "Far", 10}, {1, "Negative", -1}} << 10 << 1
                                              << QStringList{"1-2 -", "3-10 A"} << "1-2;3-10";
    QTest::newRow("one page, two bookmarks")
        << Items{{1, "A", 0}, {1, "B", 0}} << 1 << 1 << QStringList{"1-1 B"} << "1";
    // Shallower bookmarks alone make no parts: the level itself must occur.
    QTest::newRow("none at the level") << chapters << 9 << 3 << QStringList{} << "";
    QTest::newRow("no outline") << Items{} << 9 << 1 << QStringList{} << "";
    QTest::newRow("no pages") << Items{{1, "A", 0}} << 0 << 1 << QStringList{} << "";
}

// The parts, and their range text read back by the range split's parser:
// its groups are the parts, page for page.
void TestBookmarkParts::parts()
{
    QFETCH(Items, items);
    QFETCH(int, pageCount);
    QFETCH(int, level);
    QFETCH(QStringList, expected);
    QFETCH(QString, rangeText);

    const Parts parts = BookmarkParts::partsAt(items, pageCount, level);
    QCOMPARE(shown(parts), expected);
    QCOMPARE(BookmarkParts::rangeText(parts), rangeText);

    const QStringList groups = PageRange::_readRangeGroups(rangeText);
    // Also keeps parts[g] in range below, since a mismatch ends the test here.
    QCOMPARE(groups.size(), qsizetype(parts.size()));
    for (qsizetype g = 0; g < groups.size(); ++g) {
        QList<int> pages;
        for (const QString &entry : PageRange::_expandRangeGroup(
                 groups[g], pageCount, [](const QString &message) { QFAIL(qPrintable(message)); }))
            pages.append(PageRange::resolvePageEntry(entry, pageCount));
        QList<int> wanted;
        for (int page = parts[size_t(g)].first; page <= parts[size_t(g)].last; ++page)
            wanted.append(page);
        QCOMPARE(pages, wanted);
    }
}

QTEST_APPLESS_MAIN(TestBookmarkParts)
#include "tst_bookmarkparts.moc"
