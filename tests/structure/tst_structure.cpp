// What outputs keep of their sources' document-level structure: structure
// trees, layers and the form's default resources, on small PDFs made by
// TestPdf and read back with qpdf.

#include "PdfTools.h"
#include "TestPdf.h"
#include "TestPdfStructure.h"

#include "engine/PdfSharp.h"
#include "mergemix/JobCallbacks.h"
#include "split/SplitJob.h"

#include <QTemporaryDir>
#include <QTest>

using namespace PdfSharp;
using TestPdf::Tag;

namespace {

using Pick = QPair<int, int>; // source number, page index

// Import mode serves both for documents that only give pages and for the one in
// openedDocumentKeepsItsOwnTree that takes a page and is saved itself.
PdfDocumentPtr openPdf(const QString &path)
{
    return CoPdfReaderClass()->open(path, OpenModeImport);
}

// Builds a new document whose pages follow the order of picks. Both numbers of a pick count from 0
// and must be in range, as they are not checked here. A caller such as structureTree passes a
// temporary list that is gone before it calls save(), so the output may not depend on the caller
// still holding the sources.
PdfDocumentPtr compose(const QList<PdfDocumentPtr> &sources, const QList<Pick> &picks)
{
    PdfDocumentPtr out = CoPdfDocument();
    for (const Pick &pick : picks)
        out->addPage(sources.at(pick.first)->pages()->item(pick.second));
    return out;
}

// qpdf --check of a file: empty when it passes, else what it said.
QString qpdfCheck(const QString &path)
{
    // qpdf exits with 0 only when it found neither errors nor warnings, so a file that merely
    // draws a warning fails here as well.
    const PdfTools::Run check = PdfTools::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    if (!check.finished)
        return QStringLiteral("qpdf --check did not finish");
    if (check.exitCode == 0)
        return {};
    // Callers compare the result with an empty string, so a failure without any output still has
    // to return some text.
    return check.output.isEmpty() ? QStringLiteral("qpdf --check failed") : check.output;
}

// Four pages, two marked-content sequences each; the first section's
// paragraph runs from page 1 onto page 2, and the figure is the link of
// page 3.
TestPdf::TagOptions sampleTags()
{
    TestPdf::TagOptions options;
    // The values are, in order, the element type, its marked content as {page, mcid} pairs, the
    // pages whose link it holds, a list left empty here, the identifier and the class. Pages count
    // from 0 here but from 1 in the outline: {0, 1} shows up as A1:1 for a file with prefix A.
    Tag document{QStringLiteral("Document"), {}, {}, {}, {}, {}};
    document.kids.push_back({QStringLiteral("H1"), {{0, 0}}, {}, {}, QStringLiteral("title"), {}});
    Tag first{QStringLiteral("Sect"), {}, {}, {}, {}, {}};
    first.kids.push_back({QStringLiteral("P"), {{0, 1}, {1, 0}}, {}, {}, {}, QStringLiteral("body")});
    first.kids.push_back({QStringLiteral("P"), {{1, 1}}, {}, {}, {}, {}});
    Tag second{QStringLiteral("Sect"), {}, {}, {}, {}, {}};
    second.kids.push_back({QStringLiteral("P"), {{2, 0}, {2, 1}}, {}, {}, {}, {}});
    second.kids.push_back({QStringLiteral("Figure"), {}, {2}, {}, {}, {}});
    // push_back copies the sections, so their children must be complete by now; a later change to
    // first or second would not reach the tree.
    document.kids.push_back(first);
    document.kids.push_back(second);
    document.kids.push_back({QStringLiteral("P"), {{3, 0}, {3, 1}}, {}, {}, {}, {}});
    options.tags.push_back(document);
    return options;
}

// The outline of the sample tree with labels of prefix p, on the given pages
// (numbered from 1).
QStringList sampleOutline(const QString &p, const QList<int> &pages, const QString &id = QStringLiteral("title"))
{
    // Models how the tree is pruned: an element stays if it still has content on a kept page or a
    // child that does. For prefix A and page 2 alone this gives Document, Sect, "P A2:0 .body" and
    // "P A2:1"; the H1 and the second section are gone.
    const auto has = [&](int page) { return pages.contains(page); };
    const auto at = [&](int page, int mcid) {
        return QStringLiteral(" ") + p + QString::number(page) + QLatin1Char(':') + QString::number(mcid);
    };
    QStringList lines{QStringLiteral("Document")};
    if (has(1))
        lines << QStringLiteral("  H1") + at(1, 0) + QStringLiteral(" #") + id;
    // The first section spans pages 1 and 2, and so does its first paragraph. Either page keeps
    // both, but the paragraph then lists only the content of the pages that are there.
    if (has(1) || has(2)) {
        lines << QStringLiteral("  Sect");
        QString paragraph = QStringLiteral("    P");
        if (has(1))
            paragraph += at(1, 1);
        if (has(2))
            paragraph += at(2, 0);
        lines << paragraph + QStringLiteral(" .body");
        if (has(2))
            lines << QStringLiteral("    P") + at(2, 1);
    }
    // The single statement below adds the whole second section, since its paragraph and its figure
    // both depend on page 3 alone.
    if (has(3))
        lines << QStringLiteral("  Sect") << QStringLiteral("    P") + at(3, 0) + at(3, 1)
              << QStringLiteral("    Figure @") + p + QStringLiteral("3");
    if (has(4))
        lines << QStringLiteral("  P") + at(4, 0) + at(4, 1);
    return lines;
}

} // namespace

// Most checks take the same path: TestPdf writes small source files, compose() or a split job
// copies pages into a new document, qpdf checks the saved file, and the TestPdf readers list what
// it holds as plain strings. Those strings are compared with the expected outline, layers or
// fonts, and the readers' own list of problems is compared too, so a tree that looks right but is
// wired wrongly still fails.
class TestStructure : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run and is removed with the test object. The rows of a slot
    // reuse the same file names, so each row writes its sources and its output anew over those of
    // the row before.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString tagged(const QString &name, const QString &prefix, TestPdf::TagOptions options = sampleTags());
    QString layered(const QString &name, const QString &prefix);

private slots:
    void structureTree_data();
    void structureTree();
    void roleClassAndIdClashes();
    void damagedStructureTree_data();
    void damagedStructureTree();
    void splitJobKeepsTags();
    void layers_data();
    void layers();
    void loopingLayerOrder();
    void formResources_data();
    void formResources();
    void catalogEntriesOfTheFirstSource();
    void openedDocumentKeepsItsOwnTree();
    void markedContentInXObjects();
};

// The plain file has to exist first, because addTags() works on the file at that path. It has four
// pages, labelled with the prefix and a number, so the options may refer only to pages 0 to 3.
QString TestStructure::tagged(const QString &name, const QString &prefix, TestPdf::TagOptions options)
{
    TestPdf::make(path(name), TestPdf::labels(prefix, 4));
    TestPdf::addTags(path(name), options);
    return path(name);
}

void TestStructure::structureTree_data()
{
    QTest::addColumn<QList<Pick>>("picks"); // sources: 0 and 2 open a.pdf, 1 opens b.pdf
    QTest::addColumn<QStringList>("outline");
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    QTest::newRow("whole file") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}} << sampleOutline(a, {1, 2, 3, 4});
    // A split inside the first section: both parts hold it, each with the
    // paragraph's content of its own page.
    QTest::newRow("part of page 1") << QList<Pick>{{0, 0}} << sampleOutline(a, {1});
    QTest::newRow("part of page 2") << QList<Pick>{{0, 1}} << sampleOutline(a, {2});
    QTest::newRow("pages 3 and 4") << QList<Pick>{{0, 2}, {0, 3}} << sampleOutline(a, {3, 4});
    // The tree keeps the reading order of its source even when the pages are turned round: page 1
    // comes before page 4 in the outline although it is the last page of the output.
    QTest::newRow("pages in another order") << QList<Pick>{{0, 3}, {0, 0}} << sampleOutline(a, {1, 4});
    // Each source keeps its own Document element, one after the other. Identifiers must be unique
    // within one file, so the second "title" becomes "title-2".
    QTest::newRow("two tagged files") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}
                                      << sampleOutline(a, {1, 2, 3, 4})
            + sampleOutline(b, {1, 2, 3, 4}, QStringLiteral("title-2"));
    // Sources 0 and 2 are the same file but count as two for the tree: the elements appear twice
    // and the second identifier is renamed, although nothing in the content differs.
    QTest::newRow("a file opened twice") << QList<Pick>{{0, 0}, {0, 2}, {2, 0}, {2, 2}}
                                         << sampleOutline(a, {1, 3})
            + sampleOutline(a, {1, 3}, QStringLiteral("title-2"));
    // A page taken again has a tree of its own, as a further copy of its file.
    QTest::newRow("a page taken twice") << QList<Pick>{{0, 0}, {0, 1}, {0, 0}}
                                        << sampleOutline(a, {1, 2}) + sampleOutline(a, {1}, QStringLiteral("title-2"));
    // The trees are not interleaved as the pages are. They stand in the order in which their
    // sources first gave a page, each with all its kept pages together.
    QTest::newRow("mixed pages of two files")
        << QList<Pick>{{0, 2}, {1, 0}, {0, 3}, {1, 1}} << sampleOutline(a, {3, 4}) + sampleOutline(b, {1, 2});
}

void TestStructure::structureTree()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QStringList, outline);
    const QString a = tagged(QStringLiteral("a.pdf"), QStringLiteral("A"));
    const QString b = tagged(QStringLiteral("b.pdf"), QStringLiteral("B"));
    const PdfDocumentPtr out = compose({openPdf(a), openPdf(b), openPdf(a)}, picks);
    out->save(path("out.pdf"));
    // Checked before the tags are read, so that a broken file is reported with qpdf's own words
    // and not as a puzzling difference in the outline.
    QCOMPARE(qpdfCheck(path("out.pdf")), QString());
    const TestPdf::TagFacts facts = TestPdf::tags(path("out.pdf"));
    QCOMPARE(facts.outline, outline);
    QCOMPARE(facts.problems, QStringList());
    QVERIFY(facts.marked);
    // Read after saving, so a warning raised while adding pages or while writing would be seen.
    // Sound sources must give none.
    QVERIFY(out->takeSourceWarnings().isEmpty());
}

void TestStructure::roleClassAndIdClashes()
{
    TestPdf::TagOptions first;
    // One marked sequence per page is enough, as each of the two elements takes the only one on
    // its page. Pages 3 and 4 belong to no element, but they are not picked below.
    first.mcidsPerPage = 1;
    first.tags.push_back({QStringLiteral("Chapter"), {{0, 0}}, {}, {}, QStringLiteral("intro"), QStringLiteral("c1")});
    first.tags.push_back({QStringLiteral("Note"), {{1, 0}}, {}, {}, {}, {}});
    first.roleMap = {{QStringLiteral("Chapter"), QStringLiteral("Sect")},
                     {QStringLiteral("Note"), QStringLiteral("Span")}};
    first.classMap = {{QStringLiteral("c1"), QStringLiteral("Block")}};
    first.language = QStringLiteral("en");
    // The copy differs from the first file in what Chapter maps to, in the attributes of class c1
    // and in the language. The Note mapping and the identifier "intro" stay equal, which covers
    // both kinds of meeting: same name with the same meaning, and same name with another.
    TestPdf::TagOptions second = first;
    second.roleMap[QStringLiteral("Chapter")] = QStringLiteral("Part");
    second.classMap[QStringLiteral("c1")] = QStringLiteral("Inline");
    second.language = QStringLiteral("de");
    const QString a = tagged(QStringLiteral("roles-a.pdf"), QStringLiteral("A"), first);
    const QString b = tagged(QStringLiteral("roles-b.pdf"), QStringLiteral("B"), second);

    compose({openPdf(a), openPdf(b)}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}})->save(path("roles.pdf"));
    QCOMPARE(qpdfCheck(path("roles.pdf")), QString());
    const TestPdf::TagFacts facts = TestPdf::tags(path("roles.pdf"));
    QCOMPARE(facts.problems, QStringList());
    // The later file's Chapter means Part: it gets a name of its own, its
    // class and identifier too; the Note both files map alike stays one.
    QCOMPARE(facts.roleMap, QStringList({"Chapter=Sect", "Chapter_2=Part", "Note=Span"}));
    QCOMPARE(facts.classes, QStringList({"c1=Block", "c1_2=Inline"}));
    QCOMPARE(facts.ids, QStringList({"intro", "intro-2"}));
    // A file has one document language, and the first source sets it. So that the second file's
    // text is still read as German, its language moves onto its top elements, shown as lang=de in
    // the outline below.
    QCOMPARE(facts.language, QStringLiteral("en"));
    QCOMPARE(facts.outline,
             QStringList({"Chapter A1:0 #intro .c1", "Note A2:0", "Chapter_2 B1:0 #intro-2 .c1_2 lang=de",
                          "Note B2:0 lang=de"}));
}

void TestStructure::damagedStructureTree_data()
{
    // The kind of damage travels as an int and is cast back to TagDamage in the test.
    QTest::addColumn<int>("damage");
    QTest::addColumn<QStringList>("outline");
    // Each kind of damage must be repaired without loss: the rows expect the same full outline as
    // an undamaged file would give.
    const QStringList whole = sampleOutline(QStringLiteral("D"), {1, 2, 3, 4});
    QTest::newRow("loop") << int(TestPdf::TagDamage::Loop) << whole;
    QTest::newRow("wrong parents") << int(TestPdf::TagDamage::WrongParents) << whole;
    QTest::newRow("parent tree pointing nowhere") << int(TestPdf::TagDamage::ParentTreeNowhere) << whole;
    QTest::newRow("no parent tree") << int(TestPdf::TagDamage::ParentTreeMissing) << whole;
}

void TestStructure::damagedStructureTree()
{
    QFETCH(int, damage);
    QFETCH(QStringList, outline);
    TestPdf::TagOptions options = sampleTags();
    options.damage = TestPdf::TagDamage(damage);
    const QString source = tagged(QStringLiteral("damaged.pdf"), QStringLiteral("D"), options);
    const PdfDocumentPtr out = compose({openPdf(source)}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}});
    out->save(path("repaired.pdf"));
    QCOMPARE(qpdfCheck(path("repaired.pdf")), QString());
    const TestPdf::TagFacts facts = TestPdf::tags(path("repaired.pdf"));
    QCOMPARE(facts.outline, outline);
    QCOMPARE(facts.problems, QStringList());
    const auto warnings = out->takeSourceWarnings();
    // Four pages come from the damaged file, but it is reported once. The pair holds the path of
    // the source and the text of the message.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().first.endsWith(QStringLiteral("damaged.pdf"))
                 && warnings.first().second.contains(QStringLiteral("structure tree is damaged")),
             qPrintable(warnings.first().second));
}

void TestStructure::splitJobKeepsTags()
{
    const QString source = tagged(QStringLiteral("job.pdf"), QStringLiteral("J"));
    QDir().mkpath(path("parts"));
    // The range text has two groups, so two parts are expected, named after the base name and the
    // number of the part. The destination is given with its closing slash.
    Jobs::SplitOptions options;
    options.source.path = source;
    options.destinationFolder = path("parts") + QLatin1Char('/');
    options.baseName = QStringLiteral("p_");
    options.method = Jobs::SplitMethod::Ranges;
    options.rangeText = QStringLiteral("1;2-4");
    // The job needs a callbacks object, but this test is only about the files, so its calls are
    // ignored.
    struct : Jobs::JobCallbacks
    {
        void progress(int) override {}
        void notice(const QString &) override {}
        void fileWritten(const QString &, int) override {}
    } callbacks;
    // The parts are read right after this call, so the job must have written and closed them by
    // the time it returns.
    Jobs::_runSplit(options, {}, callbacks);
    const TestPdf::TagFacts first = TestPdf::tags(path("parts/p_1.pdf"));
    const TestPdf::TagFacts second = TestPdf::tags(path("parts/p_2.pdf"));
    // The cut falls inside the paragraph that runs over two pages. Both parts hold it with its
    // class, the first with J1:1 and the second with J2:0.
    QCOMPARE(first.outline, sampleOutline(QStringLiteral("J"), {1}));
    QCOMPARE(second.outline, sampleOutline(QStringLiteral("J"), {2, 3, 4}));
    QCOMPARE(first.problems + second.problems, QStringList());
}

QString TestStructure::layered(const QString &name, const QString &prefix)
{
    using TestPdf::LayerUse;
    TestPdf::LayerOptions options;
    // The values are the name, the pages that use the layer, the way they use it, and whether it
    // is off and locked at the start. "Unused" is on no page, so it must not show up in an output,
    // not even when the whole file is taken.
    options.layers = {{QStringLiteral("Notes"), {0}, LayerUse::Properties, false, false},
                      {QStringLiteral("Grid"), {1}, LayerUse::XObject, true, false},
                      {QStringLiteral("Marks"), {1}, LayerUse::Annotation, false, true},
                      {QStringLiteral("Both"), {2}, LayerUse::Membership, false, false},
                      {QStringLiteral("Unused"), {}, LayerUse::Properties, false, false}};
    // L0 to L4 are positions in the list above. An array that follows a layer holds its children,
    // and a text at the start of an array is the label of a group that is no layer itself.
    options.order = QStringLiteral("[L0 [L1 L2] [(Group) L3 L4]]");
    // Dropped layers leave their radio group, and a group with fewer than two layers left is
    // dropped whole. With pages 1 and 2 the first becomes "Notes Grid"; the second would keep only
    // "Both" and goes away.
    options.radioGroups = {QStringLiteral("L0 L1 L4"), QStringLiteral("L3 L4")};
    TestPdf::make(path(name), TestPdf::labels(prefix, 3));
    TestPdf::addLayers(path(name), options);
    return path(name);
}

void TestStructure::layers_data()
{
    QTest::addColumn<QList<Pick>>("picks"); // sources: 0 and 2 open l.pdf, 1 opens m.pdf
    QTest::addColumn<QStringList>("layers");
    QTest::addColumn<QStringList>("off");
    QTest::addColumn<QStringList>("locked");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("radioGroups");
    QTest::addColumn<int>("distinct"); // distinct layer objects
    // The labelled group loses both its layers here, so the label goes with them and the order is
    // just "[Notes]".
    QTest::newRow("page 1") << QList<Pick>{{0, 0}} << QStringList{"Notes"} << QStringList() << QStringList()
                            << "[Notes]" << QStringList() << 1;
    // The order's first layer is dropped: its children take its place.
    QTest::newRow("page 2") << QList<Pick>{{0, 1}} << QStringList{"Grid", "Marks"} << QStringList{"Grid"}
                            << QStringList{"Marks"} << "[Grid Marks]" << QStringList() << 2;
    QTest::newRow("pages 1 and 2") << QList<Pick>{{0, 0}, {0, 1}} << QStringList{"Notes", "Grid", "Marks"}
                                   << QStringList{"Grid"} << QStringList{"Marks"} << "[Notes [Grid Marks]]"
                                   << QStringList{"Notes Grid"} << 3;
    // The page does not name the layer directly but through a membership, which has to be followed
    // to find it. The group keeps its label since one of its layers is still there.
    QTest::newRow("page 3, through a membership") << QList<Pick>{{0, 2}} << QStringList{"Both"} << QStringList()
                                                  << QStringList() << "[[(Group) Both]]" << QStringList() << 1;
    QTest::newRow("whole file") << QList<Pick>{{0, 0}, {0, 1}, {0, 2}} << QStringList{"Notes", "Grid", "Marks", "Both"}
                                << QStringList{"Grid"} << QStringList{"Marks"} << "[Notes [Grid Marks] [(Group) Both]]"
                                << QStringList{"Notes Grid"} << 4;
    // Layers are told apart by object, not by name. Two files that each have a "Notes" give two
    // layers that can be switched separately.
    QTest::newRow("equal names from two files")
        << QList<Pick>{{0, 0}, {1, 0}} << QStringList{"Notes", "Notes"} << QStringList() << QStringList()
        << "[Notes Notes]" << QStringList() << 2;
    // A second opening shares the first one's copies: its layer is that
    // one, listed once.
    QTest::newRow("a file opened twice") << QList<Pick>{{0, 0}, {2, 0}} << QStringList{"Notes"} << QStringList()
                                         << QStringList() << "[Notes]" << QStringList() << 1;
}

void TestStructure::layers()
{
    QFETCH(QList<Pick>, picks);
    QFETCH(QStringList, layers);
    QFETCH(QStringList, off);
    QFETCH(QStringList, locked);
    QFETCH(QString, order);
    QFETCH(QStringList, radioGroups);
    QFETCH(int, distinct);
    const QString l = layered(QStringLiteral("l.pdf"), QStringLiteral("L"));
    const QString m = layered(QStringLiteral("m.pdf"), QStringLiteral("M"));
    const PdfDocumentPtr out = compose({openPdf(l), openPdf(m), openPdf(l)}, picks);
    out->save(path("layers.pdf"));
    QCOMPARE(qpdfCheck(path("layers.pdf")), QString());
    const TestPdf::LayerFacts facts = TestPdf::layers(path("layers.pdf"));
    QCOMPARE(facts.layers, layers);
    QCOMPARE(facts.off, off);
    QCOMPARE(facts.locked, locked);
    QCOMPARE(facts.order, order);
    QCOMPARE(facts.radioGroups, radioGroups);
    // The names cannot show whether two entries are one layer or two of the same name, so the
    // distinct object numbers are counted.
    QCOMPARE(QSet<int>(facts.objectIds.begin(), facts.objectIds.end()).size(), distinct);
    QCOMPARE(facts.problems, QStringList());
    // With a base state of off, layers that are not listed as off would be hidden as well.
    QVERIFY(!facts.baseOff);
}

void TestStructure::loopingLayerOrder()
{
    TestPdf::LayerOptions options;
    options.layers = {{QStringLiteral("Loop"), {0}, TestPdf::LayerUse::Properties, false, false}};
    options.order = QStringLiteral("[L0]");
    // Following this order without a guard would never end. The copy has to be finite: the layer
    // appears once and once more in a nested array, and there the loop is cut.
    options.loopingOrder = true;
    TestPdf::make(path("loop.pdf"), TestPdf::labels(QStringLiteral("O"), 1));
    TestPdf::addLayers(path("loop.pdf"), options);
    const PdfDocumentPtr out = compose({openPdf(path("loop.pdf"))}, {{0, 0}});
    out->save(path("loop-out.pdf"));
    QCOMPARE(qpdfCheck(path("loop-out.pdf")), QString());
    const TestPdf::LayerFacts facts = TestPdf::layers(path("loop-out.pdf"));
    QCOMPARE(facts.layers, QStringList({"Loop"}));
    QCOMPARE(facts.order, QStringLiteral("[Loop [Loop]]"));
    const auto warnings = out->takeSourceWarnings();
    // The cut is reported once, with the path of the source, and the layer itself is kept.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().first.endsWith(QStringLiteral("loop.pdf"))
                 && warnings.first().second.contains(QStringLiteral("layer order")),
             qPrintable(warnings.first().second));
}

void TestStructure::formResources_data()
{
    QTest::addColumn<bool>("firstHasForm");
    QTest::addColumn<QStringList>("fieldFonts");
    QTest::addColumn<QString>("formFont"); // the font of the form's /DA
    QTest::newRow("both with forms") << true
                                     << QStringList{"fieldA1=Helvetica", "fieldA2=Helvetica", "fieldB1=Courier",
                                                    "fieldB2=Courier"}
                                     << "Helvetica";
    // Without a form in the first file, the default font has to come from the second, which is the
    // first that has one.
    QTest::newRow("first without a form") << false << QStringList{"fieldB1=Courier", "fieldB2=Courier"} << "Courier";
}

void TestStructure::formResources()
{
    QFETCH(bool, firstHasForm);
    QFETCH(QStringList, fieldFonts);
    QFETCH(QString, formFont);
    TestPdf::Options options;
    options.fields = true;
    TestPdf::make(path("fa.pdf"), TestPdf::labels(QStringLiteral("A"), 2), options);
    TestPdf::make(path("fb.pdf"), TestPdf::labels(QStringLiteral("B"), 2), options);
    // Both files were made with fields above. For the second row the first one is written again
    // without them, so it brings no form and no fieldA entries are expected.
    if (firstHasForm)
        TestPdf::addFormResources(path("fa.pdf"), QStringLiteral("F0"), QStringLiteral("Helvetica"));
    else
        TestPdf::make(path("fa.pdf"), TestPdf::labels(QStringLiteral("A"), 2));
    // The same name for another font, in the later file, whose pages use it
    // too.
    TestPdf::addFormResources(path("fb.pdf"), QStringLiteral("F0"), QStringLiteral("Courier"), true, true);

    compose({openPdf(path("fa.pdf")), openPdf(path("fb.pdf"))}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}})
        ->save(path("form.pdf"));
    QCOMPARE(qpdfCheck(path("form.pdf")), QString());
    const TestPdf::FormFacts facts = TestPdf::form(path("form.pdf"));
    QCOMPARE(facts.fieldFonts, fieldFonts);
    // Both files call their font F0, so one of them needs another name in the output. The test
    // does not fix that name: it compares the sorted fonts instead of the names they are filed
    // under.
    QStringList fonts = facts.fonts.values();
    fonts.sort();
    QCOMPARE(fonts, firstHasForm ? QStringList({"Courier", "Helvetica"}) : QStringList({"Courier"}));
    // The default appearance starts with the font's name, such as "/F0" before a blank. The first
    // part is taken and its slash removed to get the name under which the form's resources list
    // the font.
    const QString daFont = facts.appearance.section(QLatin1Char(' '), 0, 0).mid(1);
    QCOMPARE(facts.fonts.value(daFont), formFont);
    QVERIFY(facts.needAppearances);
    // The form and the pages share one copy of the font.
    QCOMPARE(TestPdf::fontObjectCount(path("form.pdf"), QStringLiteral("Courier")), 1);
}

void TestStructure::catalogEntriesOfTheFirstSource()
{
    TestPdf::TagOptions options = sampleTags();
    options.language = QStringLiteral("fr-CA");
    options.displayDocTitle = true;
    const QString a = tagged(QStringLiteral("lang-a.pdf"), QStringLiteral("A"), options);
    const QString b = TestPdf::makeNumbered(path("lang-b.pdf"), QStringLiteral("B"), 1);
    // The tagged file leads, so its language becomes that of the document and its elements need no
    // language of their own.
    compose({openPdf(a), openPdf(b)}, {{0, 0}, {1, 0}})->save(path("lang.pdf"));
    const TestPdf::TagFacts facts = TestPdf::tags(path("lang.pdf"));
    QCOMPARE(facts.language, QStringLiteral("fr-CA"));
    QVERIFY(facts.displayDocTitle);
    QVERIFY(facts.marked);
    // Untagged pages take no part in the tree.
    QCOMPARE(facts.outline, sampleOutline(QStringLiteral("A"), {1}));
    QCOMPARE(facts.problems, QStringList());
    // The other way round, the untagged file leads. It sets neither a language nor the title
    // option, so the output has none, and fr-CA is kept on the Document element of the tagged file
    // instead.
    compose({openPdf(b), openPdf(a)}, {{0, 0}, {1, 0}})->save(path("lang2.pdf"));
    QCOMPARE(TestPdf::tags(path("lang2.pdf")).language, QString());
    QVERIFY(!TestPdf::tags(path("lang2.pdf")).displayDocTitle);
    QCOMPARE(TestPdf::tags(path("lang2.pdf")).outline,
             QStringList({"Document lang=fr-CA", "  H1 A1:0 #title", "  Sect", "    P A1:1 .body"}));

    // An untagged first source with a language of its own, settled and let
    // go before the tagged one comes: its entries lead all the same.
    TestPdf::Options plain;
    // The values are written in PDF syntax, so the language is a string in parentheses and the
    // preferences are a dictionary.
    plain.catalog = {{QStringLiteral("Lang"), QStringLiteral("(de)")},
                     {QStringLiteral("ViewerPreferences"), QStringLiteral("<< /DisplayDocTitle true >>")}};
    TestPdf::make(path("lang-c.pdf"), {QStringLiteral("C1")}, plain);
    // Settling a source must not change the result, so both passes expect the same file.
    for (const bool settle : {false, true}) {
        // Opened again for each pass, because a settled source is empty afterwards and could not
        // give its page a second time.
        const QList<PdfDocumentPtr> sources{openPdf(path("lang-c.pdf")), openPdf(a)};
        PdfDocumentPtr out = CoPdfDocument();
        for (const PdfDocumentPtr &source : sources) {
            out->addPage(source->pages()->item(0));
            // The first source is let go before the second gives its page, so its catalog entries
            // must have been taken over by then; at save() it has nothing left to read.
            if (settle)
                out->settle(source);
        }
        out->save(path("lang3.pdf"));
        if (settle)
            QCOMPARE(sources[0]->pageCount(), 0); // let go
        const TestPdf::TagFacts facts = TestPdf::tags(path("lang3.pdf"));
        QCOMPARE(facts.language, QStringLiteral("de"));
        QVERIFY(facts.displayDocTitle);
        // The first source has no tags, yet the output must say that it is marked, since the
        // second one brings a tree.
        QVERIFY(facts.marked);
        QCOMPARE(facts.outline, QStringList({"Document lang=fr-CA", "  H1 A1:0 #title", "  Sect", "    P A1:1 .body"}));
        QCOMPARE(facts.problems, QStringList());
    }
}

void TestStructure::openedDocumentKeepsItsOwnTree()
{
    const QString a = tagged(QStringLiteral("own-a.pdf"), QStringLiteral("A"));
    const QString b = tagged(QStringLiteral("own-b.pdf"), QStringLiteral("B"));
    // Here the opened file is itself the output, unlike in compose(), so its tree is already in
    // place and has to survive with all four pages.
    const PdfDocumentPtr document = openPdf(a);
    document->addPage(openPdf(b)->pages()->item(0));
    document->save(path("own.pdf"));
    QCOMPARE(qpdfCheck(path("own.pdf")), QString());
    const TestPdf::TagFacts facts = TestPdf::tags(path("own.pdf"));
    QCOMPARE(facts.outline, sampleOutline(QStringLiteral("A"), {1, 2, 3, 4}));
    // The page taken in points into no tree rather than into the
    // document's own.
    QCOMPARE(facts.problems, QStringList({"B1 has no /StructParents"}));
}

// Content inside an XObject has its own /StructParents number, apart from that of the page that
// draws it, so it must be renumbered and pruned along with the page.
void TestStructure::markedContentInXObjects()
{
    TestPdf::TagOptions options = sampleTags();
    options.figureInXObject = true;
    const QString a = tagged(QStringLiteral("xa.pdf"), QStringLiteral("A"), options);
    // b.pdf draws an XObject whose /StructParents no element uses (and that
    // is page 3's number).
    options = sampleTags();
    // The options start afresh for this file, so the figure of a.pdf is not in it. Looking up the
    // stray number would lead to the elements of page 3, which is not picked; the outline expected
    // for B holds page 1 only.
    options.strayXObjectKey = true;
    const QString b = tagged(QStringLiteral("xb.pdf"), QStringLiteral("B"), options);
    // Page 1 of a.pdf is taken from two openings, so its XObject content has to be tied to two
    // separate figures.
    const PdfDocumentPtr out =
        compose({openPdf(a), openPdf(b), openPdf(a)}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {2, 0}, {1, 0}});
    out->save(path("xobjects.pdf"));
    QCOMPARE(qpdfCheck(path("xobjects.pdf")), QString());
    const TestPdf::TagFacts facts = TestPdf::tags(path("xobjects.pdf"));
    // The figure is the last child of Document, after what sampleOutline() lists, and it belongs
    // to page 1. It therefore follows both A trees, the full one and the one with page 1 alone.
    const QString figure = QStringLiteral("  Figure A1:x0");
    QCOMPARE(facts.outline,
             sampleOutline(QStringLiteral("A"), {1, 2, 3, 4}) + QStringList{figure}
                 + sampleOutline(QStringLiteral("A"), {1}, QStringLiteral("title-2")) + QStringList{figure}
                 + sampleOutline(QStringLiteral("B"), {1}, QStringLiteral("title-3")));
    QCOMPARE(facts.problems, QStringList());
}

// Gives the tests a QCoreApplication but no GUI, so they can run without a display.
QTEST_GUILESS_MAIN(TestStructure)
#include "tst_structure.moc"
