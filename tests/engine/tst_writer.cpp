// The engine's own PDF writer against small PDFs made by TestPdf or written
// out by hand, and the engine's save through it.

#include "TestPdf.h"

#include "engine/PdfSharp.h"
#include "engine/qpdf/files/SpoolFile.h"
#include "engine/qpdf/writer/StreamCheck.h"
#include "engine/qpdf/writer/Writer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace PdfSharp;
using PdfSharp::Engine::PdfWriter;
using PdfSharp::Engine::SpoolFile;
using PdfSharp::Engine::WriterOptions;
using PdfSharp::Engine::WriterUnsupported;
using TestPdf::Encryption;

namespace {

using LinkPairs = QList<QPair<QString, QString>>;

std::unique_ptr<QPDF> openQpdf(const QString &path, const QString &password = {})
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.toStdString().c_str(), password.toStdString().c_str());
    return pdf;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Runs every step of writer into a new file at path.
void writeTo(PdfWriter &writer, const QString &path)
{
    FILE *file = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path.toStdString());
    try {
        writer.writeAll(file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
}

// A PDF made of the given objects ("N G" and the object's text) with a
// classic cross-reference table; trailer holds the trailer's entries but
// /Size.
QByteArray classicPdf(const QList<QPair<QByteArray, QByteArray>> &objects, const QByteArray &trailer)
{
    QByteArray out = "%PDF-1.4\n";
    std::map<int, QPair<qsizetype, int>> offsets;
    for (const auto &[id, body] : objects) {
        const QList<QByteArray> parts = id.split(' ');
        offsets[parts[0].toInt()] = {out.size(), parts[1].toInt()};
        out += id + " obj\n" + body + "\nendobj\n";
    }
    const int size = offsets.rbegin()->first + 1;
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(size) + "\n";
    for (int i = 0; i < size; ++i) {
        auto found = offsets.find(i);
        if (found == offsets.end())
            out += "0000000000 65535 f \n";
        else
            out += QByteArray::number(found->second.first).rightJustified(10, '0') + " "
                + QByteArray::number(found->second.second).rightJustified(5, '0') + " n \n";
    }
    out += "trailer\n<< /Size " + QByteArray::number(size) + " " + trailer + " >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Whether QPDFWriter wrote a file rather than the engine's writer: they
// spell the cross-reference stream's dictionary differently.
bool writtenByQpdf(const QString &path)
{
    const QByteArray bytes = readAll(path);
    return bytes.contains("<< /Type /XRef") || bytes.contains("/Type /XRef ");
}

// The output of a merge built as the writer expects it: new page objects in
// an empty document whose values lead into the sources through
// placeholders, and replacements that take links inside the sources to the
// new pages.
class Glue
{
public:
    explicit Glue(WriterOptions options = {})
    {
        qpdf.setSuppressWarnings(true);
        qpdf.emptyPDF();
        writer = std::make_unique<PdfWriter>(qpdf, options);
        m_pages = qpdf.getRoot().getKey("/Pages");
    }

    // Appends the pages of source at the given indexes, or all of them.
    void addPages(QPDF &source, const QList<int> &indexes = {}, int twinOf = 0)
    {
        const int index = writer->addSource(source, twinOf);
        const std::vector<QPDFObjectHandle> &pages = source.getAllPages();
        QList<int> which = indexes;
        if (which.isEmpty()) {
            for (int i = 0; i < int(pages.size()); ++i)
                which.append(i);
        }
        for (int i : which) {
            m_page = std::uint32_t(i + 1);
            QPDFObjectHandle original = pages.at(size_t(i));
            QPDFObjectHandle copy = qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            for (auto &[key, value] : original.getDictAsMap()) {
                if (key != "/Parent")
                    copy.replaceKey(key, convert(index, value));
            }
            copy.replaceKey("/Parent", m_pages);
            m_kids.push_back(copy);
            writer->addReplacement(index, original.getObjGen(), copy.getObjGen());
        }
        m_pages.replaceKey("/Kids", QPDFObjectHandle::newArray(m_kids));
        m_pages.replaceKey("/Count", QPDFObjectHandle::newInteger(qint64(m_kids.size())));
        m_page = 0;
    }

    // Appends page, an output page made by the caller.
    void addPage(QPDFObjectHandle page)
    {
        page.replaceKey("/Parent", m_pages);
        m_kids.push_back(page);
        m_pages.replaceKey("/Kids", QPDFObjectHandle::newArray(m_kids));
        m_pages.replaceKey("/Count", QPDFObjectHandle::newInteger(qint64(m_kids.size())));
    }

    // A placeholder for object of source (which addSource gives the index of).
    QPDFObjectHandle placeholder(int source, QPDFObjectHandle object)
    {
        auto [it, inserted] = m_placeholders.try_emplace({source, object.getObjGen()});
        if (inserted) {
            it->second = QPDFObjectHandle::newReserved(&qpdf);
            writer->addPlaceholder(it->second.getObjGen(), source, object.getObjGen(), m_page);
        }
        return it->second;
    }

    QPDFObjectHandle convert(int source, QPDFObjectHandle value)
    {
        if (value.isIndirect())
            return placeholder(source, value);
        if (value.isArray()) {
            QPDFObjectHandle array = QPDFObjectHandle::newArray();
            for (QPDFObjectHandle item : value.aitems())
                array.appendItem(convert(source, item));
            return array;
        }
        if (value.isDictionary()) {
            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            for (auto &[key, item] : value.getDictAsMap())
                dict.replaceKey(key, convert(source, item));
            return dict;
        }
        return value.shallowCopy();
    }

    void write(const QString &path) { writeTo(*writer, path); }

    QPDF qpdf;
    std::unique_ptr<PdfWriter> writer;

private:
    QPDFObjectHandle m_pages;
    std::vector<QPDFObjectHandle> m_kids;
    std::map<std::pair<int, QPDFObjGen>, QPDFObjectHandle> m_placeholders;
    std::uint32_t m_page = 0; // of the source page being added, from 1
};

// Whether and when a test's output is encrypted: before anything is
// written, or after a source was written ahead.
enum class Protect {
    No,
    First,
    Later
};

QString passwordFor(Encryption encryption)
{
    return encryption == Encryption::None ? QString() : QStringLiteral("secret");
}

// Everything in the file open as descriptor fd, as it lies on disk.
QByteArray bytesOnDisk(int fd)
{
    QByteArray bytes;
    char buffer[1 << 16];
#if defined(_WIN32)
    if (_lseeki64(fd, 0, SEEK_SET) != 0)
        return bytes;
    for (int n; (n = _read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
#else
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, off_t(bytes.size()))) > 0;)
        bytes.append(buffer, qsizetype(n));
#endif
    return bytes;
}

#if defined(Q_OS_LINUX)
// The descriptors of the regular files the process has open.
std::set<int> openFiles()
{
    std::set<int> fds;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat info;
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            fds.insert(fd);
    }
    ::closedir(dir);
    return fds;
}
#endif

// Bytes that tell where they lie: a stretch read from the wrong offset, or
// deciphered with the key stream of another, differs.
QByteArray patterned(qsizetype from, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        const quint64 at = quint64(from + i);
        bytes[i] = char(((at * 2654435761u) >> 11) ^ at);
    }
    return bytes;
}

} // namespace

class TestWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void renumbering();
    void rawStreamCopy_data();
    void rawStreamCopy();
    void plainStreamsLeftAsTheyAre();
    void placeholdersOfTwoSources();
    void sameTargetWrittenOnce();
    void missingReferences();
    void indirectObjectsOfEveryType_data();
    void indirectObjectsOfEveryType();
    void linksInsideSources_data();
    void linksInsideSources();
    void overriddenEntries();
    void clonedObjects_data();
    void clonedObjects();
    void serialiserMatchesQpdf();
    void versionAndExtensions();
    void deterministic();
    void sourcesOnThreads();
    void releasedSourceWritesTheSame();
    void matchesQpdfWriter();
    void unsupportedObjects();
    void damagedSourceFailsOver();
    void writtenAheadInBatches();
    void walksAheadAtOnce_data();
    void walksAheadAtOnce();
    void damagedSourceWrittenAheadFallsBack();
    void sameSourceTwiceWrittenAhead();
    void spoolFilesApart();
    void spoolReadsBackAnywhere_data();
    void spoolReadsBackAnywhere();
    void spoolEnciphered();
    void writtenAheadUnreadableOnDisk_data();
    void writtenAheadUnreadableOnDisk();
    void editedCopyMeetsItsPlaceholders_data();
    void editedCopyMeetsItsPlaceholders();
    void cryptFilterLeftOut();
    void streamDataChecked_data();
    void streamDataChecked();
    void damagedStreamsTold();
    void engineSaveOfCutSource();
    void engineSaveUsesOwnWriter();
};

// Objects get new numbers from 1 in the order they are reached, all of
// generation 0; what nothing reaches is left out.
void TestWriter::renumbering()
{
    const QString source = path("sparse.pdf");
    writeBytes(source,
               classicPdf({{"40 0", "<< /Type /Catalog /Pages 12 3 R >>"},
                           {"12 3", "<< /Type /Pages /Kids [7 0 R] /Count 1 >>"},
                           {"7 0",
                            "<< /Type /Page /Parent 12 3 R /MediaBox [0 0 612 792] /Contents 30 2 R"
                            " /Resources << /Font << /F1 5 0 R >> >> >>"},
                           {"30 2", "<< /Length 36 >>\nstream\nBT /F1 24 Tf 36 36 Td (only) Tj ET\n\nendstream"},
                           {"5 0", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                           {"9 0", "<< /Tag (unreachable) /Length 3 >>\nstream\nabc\nendstream"},
                           {"21 0", "<< /Unused true >>"}},
                          "/Root 40 0 R"));
    QCOMPARE(TestPdf::pageLabels(source), QStringList{"only"});
    auto pdf = openQpdf(source);
    PdfWriter writer(*pdf);
    const QString out = path("sparse-out.pdf");
    writeTo(writer, out);

    QCOMPARE(writer.statistics().objects, size_t(5));
    QCOMPARE(writer.statistics().streams, size_t(1));
    const QList<QPair<int, int>> ids = TestPdf::objectIds(out);
    // Five objects, one object stream, the cross-reference stream.
    QCOMPARE(ids.size(), 7);
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids[i], qMakePair(i + 1, 0));
    QCOMPARE(TestPdf::pageLabels(out), QStringList{"only"});
    QVERIFY(!readAll(out).contains("unreachable"));
    QVERIFY(TestPdf::storedStreams(out).isEmpty());
    QCOMPARE(TestPdf::checkProblems(out), QString());
}

void TestWriter::rawStreamCopy_data()
{
    QTest::addColumn<Encryption>("encryption");
    QTest::addColumn<bool>("objectStreams");
    QTest::addColumn<bool>("throughPlaceholders");
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<Protect>("protect");
    QTest::newRow("the document itself") << Encryption::None << false << false << false << Protect::No;
    QTest::newRow("objects in object streams") << Encryption::None << true << false << false << Protect::No;
    QTest::newRow("placeholders") << Encryption::None << false << true << false << Protect::No;
    QTest::newRow("placeholders, object streams") << Encryption::None << true << true << false << Protect::No;
    QTest::newRow("RC4 40") << Encryption::Rc4_40 << false << true << false << Protect::No;
    QTest::newRow("RC4 128") << Encryption::Rc4_128 << false << true << false << Protect::No;
    QTest::newRow("AES-128") << Encryption::Aes128 << true << true << false << Protect::No;
    QTest::newRow("AES-256") << Encryption::Aes256 << true << true << false << Protect::No;
    QTest::newRow("written ahead") << Encryption::None << false << true << true << Protect::No;
    QTest::newRow("written ahead, object streams") << Encryption::None << true << true << true << Protect::No;
    QTest::newRow("written ahead, AES-128") << Encryption::Aes128 << true << true << true << Protect::No;
    QTest::newRow("written ahead, RC4 40") << Encryption::Rc4_40 << false << true << true << Protect::No;
    QTest::newRow("protected") << Encryption::None << false << false << false << Protect::First;
    QTest::newRow("protected, placeholders") << Encryption::Aes128 << true << true << false << Protect::First;
    QTest::newRow("protected, written ahead") << Encryption::Rc4_128 << true << true << true << Protect::First;
    QTest::newRow("protected after writing ahead") << Encryption::None << false << true << true << Protect::Later;
}

// Stream data goes out as stored, whatever its filters, decrypted but not
// decoded; a stream without filter is compressed.
void TestWriter::rawStreamCopy()
{
    QFETCH(Encryption, encryption);
    QFETCH(bool, objectStreams);
    QFETCH(bool, throughPlaceholders);
    QFETCH(bool, ahead);
    QFETCH(Protect, protect);
    const QList<TestPdf::StreamSample> samples = TestPdf::streamSamples();
    TestPdf::Options options;
    options.encryption = encryption;
    options.userPassword = options.ownerPassword = passwordFor(encryption);
    options.objectStreams = objectStreams;
    options.streams = samples;
    options.title = QStringLiteral("Title (with) \\ strings");
    const QString source = path("samples.pdf");
    TestPdf::make(source, TestPdf::labels("s", 3), options);
    QCOMPARE(TestPdf::facts(source, options.userPassword).objectStreams, objectStreams);
    QCOMPARE(TestPdf::facts(source, options.userPassword).encryptionRevision > 0, encryption != Encryption::None);

    auto pdf = openQpdf(source, options.userPassword);
    const QString out = path("samples-out.pdf");
    const QString outPassword = protect == Protect::No ? QString() : QStringLiteral("out pw");
    const auto protectNow = [&](PdfWriter &writer) {
        writer.encrypt(outPassword.toStdString(), outPassword.toStdString());
    };
    if (throughPlaceholders) {
        Glue glue;
        glue.addPages(*pdf);
        glue.qpdf.getTrailer().replaceKey("/Info", glue.placeholder(1, pdf->getTrailer().getKey("/Info")));
        if (protect == Protect::First)
            protectNow(*glue.writer);
        if (ahead) {
            glue.writer->writeSourceAhead(1);
            QVERIFY(glue.writer->wroteAhead());
            pdf.reset(); // nothing of the source is needed any more
        }
        if (protect == Protect::Later)
            protectNow(*glue.writer);
        glue.write(out);
    } else {
        PdfWriter writer(*pdf);
        if (protect != Protect::No)
            protectNow(writer);
        writeTo(writer, out);
    }

    QCOMPARE(TestPdf::checkProblems(out, outPassword), QString());
    QCOMPARE(TestPdf::facts(out, outPassword).encryptionRevision, protect == Protect::No ? 0 : 6);
    QCOMPARE(TestPdf::needsPassword(out), protect != Protect::No);
    QCOMPARE(TestPdf::pageLabels(out, outPassword), TestPdf::labels("s", 3));
    QCOMPARE(TestPdf::infoEntry(out, "Title", outPassword), options.title);
    const QMap<QString, TestPdf::StreamSample> stored = TestPdf::storedStreams(source, options.userPassword);
    const QMap<QString, TestPdf::StreamSample> written = TestPdf::storedStreams(out, outPassword);
    QCOMPARE(written.keys(), stored.keys());
    QCOMPARE(written.size(), samples.size());
    for (const TestPdf::StreamSample &sample : samples) {
        const TestPdf::StreamSample &got = written[sample.tag];
        QCOMPARE(got.decoded, sample.decoded);
        if (sample.filter.isEmpty()) {
            QCOMPARE(got.filter, QByteArray("/FlateDecode"));
            continue;
        }
        QCOMPARE(got.raw, sample.raw);
        QCOMPARE(got.filter, stored[sample.tag].filter);
        QCOMPARE(got.decodeParms, stored[sample.tag].decodeParms);
    }
}

// Without compression of plain streams, and for XML metadata always, a
// stream without filter stays as it is.
void TestWriter::plainStreamsLeftAsTheyAre()
{
    const QByteArray xml = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        + QByteArray(300, ' ') + "</x:xmpmeta><?xpacket end='w'?>";
    for (bool compress : {true, false}) {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&pdf, xml.toStdString());
        metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        metadata.getDict().replaceKey("/Tag", QPDFObjectHandle::newString("metadata"));
        pdf.getRoot().replaceKey("/Metadata", metadata);
        QPDFObjectHandle plain = QPDFObjectHandle::newStream(&pdf, std::string(400, 'x'));
        plain.getDict().replaceKey("/Tag", QPDFObjectHandle::newString("plain"));
        pdf.getRoot().replaceKey("/Plain", plain);
        WriterOptions options;
        options.compressPlainStreams = compress;
        PdfWriter writer(pdf, options);
        const QString out = path("plain.pdf");
        writeTo(writer, out);
        const auto stored = TestPdf::storedStreams(out);
        QCOMPARE(stored["metadata"].filter, QByteArray());
        QCOMPARE(stored["metadata"].raw, xml);
        QCOMPARE(stored["plain"].filter, compress ? QByteArray("/FlateDecode") : QByteArray());
        QCOMPARE(stored["plain"].decoded, QByteArray(400, 'x'));
        QCOMPARE(TestPdf::checkProblems(out), QString());
    }
}

// An object of the output reaches placeholders of two sources; both are
// written with everything they reach, and each page keeps its own.
void TestWriter::placeholdersOfTwoSources()
{
    TestPdf::Options withLinks;
    withLinks.links = {{0, 1, TestPdf::LinkKind::Explicit}};
    TestPdf::make(path("a.pdf"), TestPdf::labels("a", 3), withLinks);
    TestPdf::makeNumbered(path("b.pdf"), "b", 2);
    auto a = openQpdf(path("a.pdf"));
    auto b = openQpdf(path("b.pdf"));
    Glue glue;
    glue.addPages(*a);
    glue.addPages(*b);
    QPDFObjectHandle fontA = QPDFObjectHandle(a->getAllPages()[0]).getKey("/Resources").getKey("/Font").getKey("/F1");
    QPDFObjectHandle fontB = QPDFObjectHandle(b->getAllPages()[0]).getKey("/Resources").getKey("/Font").getKey("/F1");
    QPDFObjectHandle both = glue.qpdf.makeIndirectObject(
        QPDFObjectHandle::newArray({glue.placeholder(1, fontA), glue.placeholder(2, fontB)}));
    glue.qpdf.getRoot().replaceKey("/Both", both);
    const QString out = path("two.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::pageLabels(out), TestPdf::labels("a", 3) + TestPdf::labels("b", 2));
    QCOMPARE(TestPdf::links(out), (LinkPairs{{"a1", "a2"}}));
    auto written = openQpdf(out);
    QPDFObjectHandle list = written->getRoot().getKey("/Both");
    QCOMPARE(list.getArrayNItems(), 2);
    std::vector<QPDFObjectHandle> pages = written->getAllPages();
    QVERIFY(list.getArrayItem(0).isIndirect() && list.getArrayItem(1).isIndirect());
    QCOMPARE(list.getArrayItem(0).getObjGen(), pages[0].getKey("/Resources").getKey("/Font").getKey("/F1").getObjGen());
    QCOMPARE(list.getArrayItem(1).getObjGen(), pages[3].getKey("/Resources").getKey("/Font").getKey("/F1").getObjGen());
    QVERIFY(list.getArrayItem(0).getObjGen() != list.getArrayItem(1).getObjGen());
    QCOMPARE(list.getArrayItem(1).getKey("/BaseFont").getName(), std::string("/Helvetica"));
}

// A source object reached through several placeholders, and a source added
// twice, are written once.
void TestWriter::sameTargetWrittenOnce()
{
    TestPdf::makeNumbered(path("shared.pdf"), "p", 3);
    auto pdf = openQpdf(path("shared.pdf"));
    Glue glue;
    glue.addPages(*pdf, {0, 1});
    glue.addPages(*pdf, {2, 0});
    QCOMPARE(glue.writer->addSource(*pdf), 1);
    QPDFObjectHandle font = QPDFObjectHandle(pdf->getAllPages()[0]).getKey("/Resources").getKey("/Font").getKey("/F1");
    // A second placeholder of its own for the font, and the first one again.
    QPDFObjectHandle other = QPDFObjectHandle::newReserved(&glue.qpdf);
    glue.writer->addPlaceholder(other.getObjGen(), 1, font.getObjGen());
    glue.qpdf.getRoot().replaceKey("/Fonts", QPDFObjectHandle::newArray({other, glue.placeholder(1, font)}));
    const QString out = path("shared-out.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::pageLabels(out), (QStringList{"p1", "p2", "p3", "p1"}));
    auto written = openQpdf(out);
    int fonts = 0;
    for (QPDFObjectHandle object : written->getAllObjects())
        fonts += object.isDictionaryOfType("/Font") ? 1 : 0;
    QCOMPARE(fonts, 1);
    QPDFObjectHandle list = written->getRoot().getKey("/Fonts");
    QCOMPARE(list.getArrayItem(0).getObjGen(), list.getArrayItem(1).getObjGen());
    // The first and the fourth page are the same page of the source: one
    // content stream serves both.
    std::vector<QPDFObjectHandle> pages = written->getAllPages();
    QCOMPARE(pages[0].getKey("/Contents").getObjGen(), pages[3].getKey("/Contents").getObjGen());
    QVERIFY(pages[0].getObjGen() != pages[3].getObjGen());
}

// References to objects that do not exist (or are null) are written as
// null; a dictionary entry that is null is left out.
void TestWriter::missingReferences()
{
    const QString source = path("missing.pdf");
    writeBytes(
        source,
        classicPdf({{"1 0",
                     "<< /Type /Catalog /Pages 2 0 R /Lost 99 0 R /Void 6 0 R"
                     " /List [1 99 0 R 6 0 R 2.5 5 0 R] >>"},
                    {"2 0", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                    {"3 0", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
                    {"4 0", "<< /Length 30 /Ghost 77 0 R >>\nstream\nBT /F1 24 Tf 36 36 Td (m) Tj ET\nendstream"},
                    {"5 0", "<< /Kept true /Gone 88 0 R >>"},
                    {"6 0", "null"}},
                   "/Root 1 0 R"));
    for (bool throughPlaceholders : {false, true}) {
        auto pdf = openQpdf(source);
        const QString out = path("missing-out.pdf");
        if (throughPlaceholders) {
            Glue glue;
            glue.addPages(*pdf);
            for (const char *key : {"/Lost", "/Void", "/List"})
                glue.qpdf.getRoot().replaceKey(key, glue.convert(1, pdf->getRoot().getKey(key)));
            glue.write(out);
        } else {
            PdfWriter writer(*pdf);
            writeTo(writer, out);
        }
        auto written = openQpdf(out);
        QPDFObjectHandle root = written->getRoot();
        QVERIFY(!root.hasKey("/Lost"));
        QVERIFY(!root.hasKey("/Void"));
        QPDFObjectHandle list = root.getKey("/List");
        QCOMPARE(list.getArrayNItems(), 5);
        // A reference to a missing or null object becomes null in place,
        // also where the output's walk numbered it without looking (a
        // null object in an object stream is an error to some readers).
        for (int i : {1, 2}) {
            QVERIFY(list.getArrayItem(i).isNull());
            QVERIFY(!list.getArrayItem(i).isIndirect());
        }
        QVERIFY(!readAll(out).contains(" 0 obj\nnull"));
        QCOMPARE(list.getArrayItem(4).unparseResolved(), std::string("<< /Kept true >>"));
        QVERIFY(!QPDFObjectHandle(written->getAllPages()[0]).getKey("/Contents").getDict().hasKey("/Ghost"));
        QCOMPARE(TestPdf::pageLabels(out), QStringList{"m"});
        QCOMPARE(TestPdf::checkProblems(out), QString());
    }
}

// An indirect object of each type is written as what it holds, from the
// output document and from a source reached through placeholders, with
// either side encrypted.
void TestWriter::indirectObjectsOfEveryType_data()
{
    QTest::addColumn<bool>("throughPlaceholders");
    QTest::addColumn<bool>("encryptedSource");
    QTest::addColumn<bool>("encryptedOutput");
    QTest::newRow("document") << false << false << false;
    QTest::newRow("document, protected") << false << false << true;
    QTest::newRow("source") << true << false << false;
    QTest::newRow("source, encrypted") << true << true << false;
    QTest::newRow("source, protected output") << true << false << true;
    QTest::newRow("source, both") << true << true << true;
}

void TestWriter::indirectObjectsOfEveryType()
{
    QFETCH(bool, throughPlaceholders);
    QFETCH(bool, encryptedSource);
    QFETCH(bool, encryptedOutput);
    const std::vector<std::string> values = {
        "(D:20200101120000Z)", "/AName", "42", "-2.5", "true", "false", "[ 1 (in array) /N ]", "<< /K (v) /L [ 2 ] >>"};
    {
        QPDF made;
        made.emptyPDF();
        QPDFObjectHandle list = QPDFObjectHandle::newArray();
        for (const std::string &value : values)
            list.appendItem(made.makeIndirectObject(QPDFObjectHandle::parse(value)));
        list.appendItem(made.makeIndirectObject(QPDFObjectHandle::newNull()));
        list.appendItem(made.newStream("stream data"));
        QPDFObjectHandle contents = made.newStream("BT /F1 24 Tf 36 36 Td (p) Tj ET");
        QPDFObjectHandle font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        QPDFObjectHandle page = made.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + font.unparse() + " >> >> >>"));
        page.replaceKey("/Contents", contents);
        page.replaceKey("/Test", list);
        QPDFPageDocumentHelper(made).addPage(QPDFPageObjectHelper(page), false);
        QPDFWriter writer(made, path("types.pdf").toLocal8Bit().constData());
        writer.setStaticID(true);
        if (encryptedSource)
            writer.setR6EncryptionParameters("secret", "secret", true, true, true, true, true, true, qpdf_r3p_full,
                                             true);
        writer.write();
    }
    const QString password = encryptedSource ? QStringLiteral("secret") : QString();
    auto pdf = openQpdf(path("types.pdf"), password);
    const QString out = path("types-out.pdf");
    if (throughPlaceholders) {
        Glue glue;
        glue.addPages(*pdf);
        if (encryptedOutput)
            glue.writer->encrypt("out", "out");
        glue.write(out);
    } else {
        PdfWriter writer(*pdf);
        if (encryptedOutput)
            writer.encrypt("out", "out");
        writeTo(writer, out);
    }

    auto written = openQpdf(out, encryptedOutput ? QStringLiteral("out") : QString());
    QCOMPARE(written->isEncrypted(), encryptedOutput);
    QPDFObjectHandle list = QPDFObjectHandle(written->getAllPages().at(0)).getKey("/Test");
    QCOMPARE(list.getArrayNItems(), int(values.size()) + 2);
    for (size_t i = 0; i < values.size(); ++i) {
        QPDFObjectHandle item = list.getArrayItem(int(i));
        QCOMPARE(QString::fromStdString(item.unparseResolved()),
                 QString::fromStdString(QPDFObjectHandle::parse(values[i]).unparseResolved()));
    }
    QPDFObjectHandle null = list.getArrayItem(int(values.size()));
    QVERIFY(null.isNull());
    QVERIFY(!null.isIndirect());
    QPDFObjectHandle stream = list.getArrayItem(int(values.size()) + 1);
    QVERIFY(stream.isStream());
    QCOMPARE(stream.getStreamData()->getSize(), size_t(11));
    QCOMPARE(TestPdf::checkProblems(out, encryptedOutput ? QStringLiteral("out") : QString()), QString());
}

void TestWriter::linksInsideSources_data()
{
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<LinkPairs>("expected");
    QTest::newRow("all pages") << QList<int>{0, 1, 2} << LinkPairs{{"l1", "l3"}, {"l3", "l1"}};
    QTest::newRow("target left out") << QList<int>{0, 1} << LinkPairs{{"l1", ""}};
    QTest::newRow("reordered") << QList<int>{2, 0} << LinkPairs{{"l3", "l1"}, {"l1", "l3"}};
}

// Links inside a source lead to the output's pages that replace their
// targets, or nowhere; the source's own page tree never comes along.
void TestWriter::linksInsideSources()
{
    QFETCH(QList<int>, pages);
    QFETCH(LinkPairs, expected);
    TestPdf::Options options;
    options.links = {{0, 2, TestPdf::LinkKind::Explicit}, {2, 0, TestPdf::LinkKind::GoToAction}};
    options.fields = true;
    TestPdf::make(path("links.pdf"), TestPdf::labels("l", 3), options);
    auto pdf = openQpdf(path("links.pdf"));
    Glue glue;
    glue.addPages(*pdf, pages);
    const QString out = path("links-out.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::links(out), expected);
    QCOMPARE(TestPdf::pageObjectCount(out), int(pages.size()));
    // The widgets still name their page.
    auto written = openQpdf(out);
    for (QPDFObjectHandle page : written->getAllPages()) {
        for (auto &widget : QPDFPageObjectHelper(page).getAnnotations("/Widget"))
            QCOMPARE(widget.getObjectHandle().getKey("/P").getObjGen(), page.getObjGen());
    }
}

// A source dictionary is written with the entries its overrides give, the
// rest as the source has it; a replacement of it wins over them.
void TestWriter::overriddenEntries()
{
    TestPdf::Options options;
    options.links = {{0, 1, TestPdf::LinkKind::NamedString}, {1, 0, TestPdf::LinkKind::NamedString}};
    TestPdf::make(path("named.pdf"), TestPdf::labels("n", 2), options);
    auto pdf = openQpdf(path("named.pdf"));
    Glue glue;
    glue.addPages(*pdf);
    std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    QPDFObjectHandle first = pages[0].getKey("/Annots").getArrayItem(0);
    QPDFObjectHandle second = pages[1].getKey("/Annots").getArrayItem(0);
    glue.writer->addOverride(1, first.getObjGen(), "/Dest", QPDFObjectHandle::newString("renamed"));
    glue.writer->addOverride(1, first.getObjGen(), "/Border", QPDFObjectHandle::newNull());
    // A reference in an override leads where the source's own would.
    glue.writer->addOverride(1, first.getObjGen(), "/Back", QPDFObjectHandle::newArray({pages[1]}));
    QPDFObjectHandle replacement = glue.qpdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (replaced) >>"));
    glue.writer->addReplacement(1, second.getObjGen(), replacement.getObjGen());
    glue.writer->addOverride(1, second.getObjGen(), "/Dest", QPDFObjectHandle::newString("overridden"));
    const QString out = path("overridden.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out), QString());
    auto written = openQpdf(out);
    std::vector<QPDFObjectHandle> outPages = written->getAllPages();
    QPDFObjectHandle link = outPages[0].getKey("/Annots").getArrayItem(0);
    QCOMPARE(link.getKey("/Dest").getStringValue(), std::string("renamed"));
    QVERIFY(!link.hasKey("/Border"));
    QCOMPARE(link.getKey("/Rect").unparse(), first.getKey("/Rect").unparse());
    QCOMPARE(link.getKey("/Back").getArrayItem(0).getObjGen(), outPages[1].getObjGen());
    QCOMPARE(outPages[1].getKey("/Annots").getArrayItem(0).getKey("/Dest").getStringValue(), std::string("replaced"));
}

// A clone is its object written again under a number of its own with
// entries of its own, one of them naming an output page; the object itself
// keeps its own override, and what both refer to is written once. Walked as
// usual, emptied out of its source while walked, and written ahead.
void TestWriter::clonedObjects_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("walked") << "walked";
    QTest::newRow("emptied while walked") << "released";
    QTest::newRow("written ahead") << "ahead";
}

void TestWriter::clonedObjects()
{
    QFETCH(QString, how);
    TestPdf::Options options;
    options.links = {{0, 1, TestPdf::LinkKind::NamedString}};
    TestPdf::make(path("clone.pdf"), TestPdf::labels("c", 2), options);
    auto pdf = openQpdf(path("clone.pdf"));
    std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
    QPDFObjectHandle link = pages[0].getKey("/Annots").getArrayItem(0);
    link.replaceKey("/P", pages[0]);
    link.replaceKey("/H", QPDFObjectHandle::newName("/I"));
    link.replaceKey("/BS", pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /W 2 >>")));
    const std::string rect = link.getKey("/Rect").unparse();

    Glue glue;
    glue.addPages(*pdf);
    // The first page again, its link a clone that names this copy.
    QPDFObjectHandle again = glue.qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (auto &[key, value] : pages[0].getDictAsMap()) {
        if (key != "/Parent" && key != "/Annots")
            again.replaceKey(key, glue.convert(1, value));
    }
    QPDFObjectHandle clone = QPDFObjectHandle::newReserved(&glue.qpdf);
    again.replaceKey("/Annots", QPDFObjectHandle::newArray({clone}));
    glue.addPage(again);
    glue.writer->addClone(clone.getObjGen(), 1, link.getObjGen());
    glue.writer->addCloneEntry(clone.getObjGen(), "/P", again);
    glue.writer->addCloneEntry(clone.getObjGen(), "/Dest", QPDFObjectHandle::newString("again"));
    glue.writer->addCloneEntry(clone.getObjGen(), "/H", QPDFObjectHandle::newNull());
    glue.writer->addOverride(1, link.getObjGen(), "/Dest", QPDFObjectHandle::newString("renamed"));
    QVERIFY_THROWS_EXCEPTION(
        std::logic_error,
        glue.writer->addCloneEntry(glue.placeholder(1, link).getObjGen(), "/H", QPDFObjectHandle::newNull()));
    if (how == "released")
        glue.writer->releaseWhileWalking(1);
    if (how == "ahead") {
        glue.writer->writeSourceAhead(1);
        pdf.reset();
    }
    const QString out = path("cloned.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::pageLabels(out), (QStringList{"c1", "c2", "c1"}));
    auto written = openQpdf(out);
    std::vector<QPDFObjectHandle> outPages = written->getAllPages();
    QPDFObjectHandle first = outPages[0].getKey("/Annots").getArrayItem(0);
    QPDFObjectHandle copy = outPages[2].getKey("/Annots").getArrayItem(0);
    QVERIFY(first.getObjGen() != copy.getObjGen());
    QCOMPARE(first.getKey("/Dest").getStringValue(), std::string("renamed"));
    QCOMPARE(first.getKey("/P").getObjGen(), outPages[0].getObjGen());
    QVERIFY(first.hasKey("/H"));
    QCOMPARE(copy.getKey("/Dest").getStringValue(), std::string("again"));
    QCOMPARE(copy.getKey("/P").getObjGen(), outPages[2].getObjGen());
    QVERIFY(!copy.hasKey("/H"));
    QCOMPARE(copy.getKey("/Rect").unparse(), rect);
    QCOMPARE(copy.getKey("/BS").getObjGen(), first.getKey("/BS").getObjGen());
    QCOMPARE(copy.getKey("/BS").getKey("/W").getIntValue(), 2);
}

// What the serialiser writes reads back as the same objects qpdf holds.
void TestWriter::serialiserMatchesQpdf()
{
    QPDF pdf;
    pdf.emptyPDF();
    const char *values[] = {
        "<< /A#20B 1 /#23hash /a#2fb /Empty / /Octets /#e9t#c3#a9 /Delims /a#28b#29#3c#3e#5b#5d#7b#7d#25 >>",
        "[ (parens ( and ) inside) (back\\\\slash) (\\r\\n\\t\\b\\f) <00ff10fe> (caf\\351) () <> ]",
        "[ -.5 0.000001 3.25 -17 1099511627776 -1099511627776 0 true false null ]",
        "[ [ ] [ [ ] [ [ ] ] ] << >> << /In << /Deeper [ 1 << /X /Y >> ] >> >> ]",
        "<< /Kept 1 /Dropped null /Nested << /AlsoDropped null /Here (yes) >> >>",
        "[ /a/b /c 1 /d (e) /f [ /g ] <0a> 2 3 ]",
    };
    QPDFObjectHandle list = QPDFObjectHandle::newArray();
    for (const char *text : values)
        list.appendItem(QPDFObjectHandle::parse(text));
    list.appendItem(QPDFObjectHandle::newString(std::string("nul\0and\xff bytes", 14)));
    list.appendItem(QPDFObjectHandle::newUnicodeString("\xe2\x80\x9cquoted\xe2\x80\x9d"));
    pdf.getRoot().replaceKey("/Test", pdf.makeIndirectObject(list));
    PdfWriter writer(pdf);
    const QString out = path("values.pdf");
    writeTo(writer, out);

    auto written = openQpdf(out);
    QCOMPARE(QString::fromStdString(written->getRoot().getKey("/Test").unparseResolved()),
             QString::fromStdString(list.unparseResolved()));
    QCOMPARE(TestPdf::checkProblems(out), QString());
}

void TestWriter::versionAndExtensions()
{
    TestPdf::makeNumbered(path("version.pdf"), "v", 1);
    struct Case
    {
        PDFVersion minimum;
        QString expected;
    };
    for (const Case &c : {Case{PDFVersion(1, 3), "1.5"}, Case{PDFVersion(1, 6), "1.6"},
                          Case{PDFVersion(1, 7, 3), "1.7.3"}, Case{PDFVersion(2, 0), "2.0"}}) {
        auto pdf = openQpdf(path("version.pdf"));
        WriterOptions options;
        options.minimumVersion = c.minimum;
        PdfWriter writer(*pdf, options);
        const QString out = path("version-out.pdf");
        writeTo(writer, out);
        QCOMPARE(TestPdf::facts(out).version, c.expected);
        QVERIFY(TestPdf::facts(out).objectStreams);
        QCOMPARE(TestPdf::pageLabels(out), QStringList{"v1"});
    }
}

// The same input gives the same bytes, however many threads compress; the
// /ID follows the content.
void TestWriter::deterministic()
{
    TestPdf::makeNumbered(path("many.pdf"), "n", 600);
    TestPdf::makeNumbered(path("other.pdf"), "o", 600);
    QByteArray first;
    for (int threads : {1, 4, 0}) {
        auto pdf = openQpdf(path("many.pdf"));
        WriterOptions options;
        options.threads = threads;
        Glue glue(options);
        glue.addPages(*pdf);
        const QString out = path("many-out.pdf");
        glue.write(out);
        QVERIFY(glue.writer->statistics().objectStreams > 4);
        const QByteArray bytes = readAll(out);
        if (first.isEmpty())
            first = bytes;
        QCOMPARE(bytes.size(), first.size());
        QVERIFY(bytes == first);
    }
    auto other = openQpdf(path("other.pdf"));
    Glue glue;
    glue.addPages(*other);
    glue.write(path("other-out.pdf"));
    auto idOf = [&](const QString &file) {
        auto pdf = openQpdf(file);
        return pdf->getTrailer().getKey("/ID").getArrayItem(1).getStringValue();
    };
    QCOMPARE(idOf(path("many-out.pdf")).size(), size_t(16));
    QVERIFY(idOf(path("many-out.pdf")) != idOf(path("other-out.pdf")));
    QCOMPARE(TestPdf::pageLabels(path("many-out.pdf")), TestPdf::labels("n", 600));
}

// Sources serialised on threads of their own, and written while later ones
// are still being serialised, give the same file as one thread does.
void TestWriter::sourcesOnThreads()
{
    TestPdf::Options big;
    big.objectStreams = true;
    TestPdf::make(path("t1.pdf"), TestPdf::labels("x", 300), big);
    TestPdf::makeNumbered(path("t2.pdf"), "y", 200);
    TestPdf::makeNumbered(path("t3.pdf"), "z", 100);
    const QStringList names{"t1.pdf", "t2.pdf", "t3.pdf"};
    QList<QByteArray> results;
    for (bool threaded : {false, true}) {
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const QString &name : names)
            sources.push_back(openQpdf(path(name)));
        Glue glue;
        for (auto &source : sources)
            glue.addPages(*source);
        const QString out = path(threaded ? "threaded.pdf" : "sequential.pdf");
        if (!threaded) {
            glue.write(out);
        } else {
            PdfWriter &writer = *glue.writer;
            writer.serialiseOutput();
            std::vector<std::thread> threads;
            std::exception_ptr errors[3];
            for (int i = 0; i < 3; ++i) {
                threads.emplace_back([&, i] {
                    try {
                        writer.serialiseSource(i + 1);
                    } catch (...) {
                        errors[i] = std::current_exception();
                    }
                });
            }
            // Source 1 is written as soon as it is ready, beside the others.
            threads[0].join();
            FILE *file = std::fopen(out.toLocal8Bit().constData(), "wb");
            QVERIFY(file);
            writer.beginWrite(file);
            QVERIFY(!errors[0]);
            writer.writeSource(1);
            threads[1].join();
            threads[2].join();
            QVERIFY(!errors[1] && !errors[2]);
            writer.writeSource(2);
            writer.writeSource(3);
            writer.finishWrite();
            std::fclose(file);
        }
        results.append(readAll(out));
        QCOMPARE(TestPdf::pageLabels(out),
                 TestPdf::labels("x", 300) + TestPdf::labels("y", 200) + TestPdf::labels("z", 100));
        QCOMPARE(TestPdf::checkProblems(out), QString());
    }
    QVERIFY(results[0] == results[1]);
}

// A source emptied while it is walked gives the same file, and its objects
// are gone afterwards.
void TestWriter::releasedSourceWritesTheSame()
{
    TestPdf::Options options;
    options.objectStreams = true;
    options.streams = TestPdf::streamSamples();
    TestPdf::make(path("release.pdf"), TestPdf::labels("r", 20), options);
    QList<QByteArray> results;
    for (bool release : {false, true}) {
        auto pdf = openQpdf(path("release.pdf"));
        QPDFObjectHandle font =
            QPDFObjectHandle(pdf->getAllPages()[0]).getKey("/Resources").getKey("/Font").getKey("/F1");
        Glue glue;
        glue.addPages(*pdf);
        if (release)
            glue.writer->releaseWhileWalking(1);
        const QString out = path("release-out.pdf");
        glue.write(out);
        results.append(readAll(out));
        QCOMPARE(font.isNull(), release);
        QCOMPARE(TestPdf::pageLabels(out), TestPdf::labels("r", 20));
    }
    QVERIFY(results[0] == results[1]);
}

// A document with links and form fields: the same pages, links and fields
// as QPDFWriter writes, in no more bytes. (Streams with filters that
// QPDFWriter decodes and compresses again, such as LZW, are copied as they
// are and may take more.)
void TestWriter::matchesQpdfWriter()
{
    TestPdf::Options options;
    options.links = {{0, 1, TestPdf::LinkKind::Explicit}, {1, 2, TestPdf::LinkKind::NamedString}};
    options.fields = true;
    const QString source = path("rich.pdf");
    TestPdf::make(source, TestPdf::labels("r", 4), options);

    auto pdf = openQpdf(source);
    const QString ours = path("rich-ours.pdf");
    PdfWriter writer(*pdf);
    writeTo(writer, ours);
    const QString theirs = path("rich-qpdf.pdf");
    QPDFWriter qpdfWriter(*pdf, theirs.toStdString().c_str());
    qpdfWriter.setObjectStreamMode(qpdf_o_generate);
    qpdfWriter.setDeterministicID(true);
    qpdfWriter.write();

    QCOMPARE(TestPdf::checkProblems(ours), QString());
    QCOMPARE(TestPdf::pageLabels(ours), TestPdf::pageLabels(theirs));
    QCOMPARE(TestPdf::links(ours), TestPdf::links(theirs));
    QCOMPARE(TestPdf::links(ours).size(), 2);
    const auto fieldsOf = [](const QString &file) {
        QStringList names;
        for (const TestPdf::Field &field : TestPdf::fields(file))
            names.append(field.pageLabel + ":" + field.name + (field.reachable ? "" : " (dead)"));
        return names;
    };
    QCOMPARE(fieldsOf(ours), fieldsOf(theirs));
    QVERIFY(!writtenByQpdf(ours));
    QVERIFY(writtenByQpdf(theirs));
    QVERIFY2(QFileInfo(ours).size() <= QFileInfo(theirs).size(),
             qPrintable(QString::number(QFileInfo(ours).size()) + " > " + QString::number(QFileInfo(theirs).size())));
}

// What the writer cannot write correctly it refuses before writing anything.
void TestWriter::unsupportedObjects()
{
    {
        // A reserved object that is no placeholder.
        QPDF pdf;
        pdf.emptyPDF();
        pdf.getRoot().replaceKey("/Odd", QPDFObjectHandle::newReserved(&pdf));
        PdfWriter writer(pdf);
        QVERIFY_THROWS_EXCEPTION(WriterUnsupported, writer.serialiseOutput());
    }
    {
        // Stream data its provider cannot give.
        class Failing : public QPDFObjectHandle::StreamDataProvider
        {
        public:
            Failing()
                : StreamDataProvider(true)
            {
            }
            bool provideStreamData(QPDFObjGen const &, Pipeline *, bool, bool) override { return false; }
        };
        QPDF pdf;
        pdf.emptyPDF();
        pdf.setSuppressWarnings(true);
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
        stream.replaceStreamData(std::make_shared<Failing>(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        pdf.getRoot().replaceKey("/Broken", stream);
        PdfWriter writer(pdf);
        QVERIFY_THROWS_EXCEPTION(WriterUnsupported, writer.serialiseOutput());
    }
    {
        // An encrypted document written as itself: QPDFWriter keeps its
        // encryption, this writer would not.
        TestPdf::Options options;
        options.encryption = Encryption::Aes256;
        options.userPassword = options.ownerPassword = QStringLiteral("pw");
        TestPdf::make(path("locked.pdf"), {"k"}, options);
        auto pdf = openQpdf(path("locked.pdf"), QStringLiteral("pw"));
        PdfWriter writer(*pdf);
        QVERIFY_THROWS_EXCEPTION(WriterUnsupported, writer.serialiseOutput());
    }
}

// A source whose stream data went missing after it was opened (the file was
// cut short on disk): the writer refuses it rather than write an incomplete
// file.
void TestWriter::damagedSourceFailsOver()
{
    const QString source = path("cut.pdf");
    TestPdf::makeNumbered(source, "c", 300);
    auto pdf = openQpdf(source);
    // Every object is read now; stream data is read when written.
    for (QPDFObjectHandle page : pdf->getAllPages())
        QVERIFY(page.getKey("/Contents").isStream());
    QVERIFY(QFile::resize(source, QFileInfo(source).size() / 3));
    Glue glue;
    glue.addPages(*pdf);
    glue.writer->serialiseOutput();
    QVERIFY_THROWS_EXCEPTION(WriterUnsupported, glue.writer->serialiseSource(1));
}

// Sources written ahead one after another, and the last one with the output
// document: every object gets a number of its own, none is left unused, and
// the file holds what it holds when written in one go.
void TestWriter::writtenAheadInBatches()
{
    TestPdf::Options big;
    big.objectStreams = true;
    TestPdf::make(path("b1.pdf"), TestPdf::labels("x", 150), big);
    TestPdf::makeNumbered(path("b2.pdf"), "y", 120);
    TestPdf::makeNumbered(path("b3.pdf"), "z", 30);
    const QStringList expected = TestPdf::labels("x", 150) + TestPdf::labels("y", 120) + TestPdf::labels("z", 30);
    QList<size_t> objects;
    for (int ahead : {0, 2}) {
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const char *name : {"b1.pdf", "b2.pdf", "b3.pdf"})
            sources.push_back(openQpdf(path(name)));
        Glue glue;
        for (int i = 0; i < 3; ++i) {
            glue.addPages(*sources[size_t(i)]);
            if (i < ahead) {
                glue.writer->writeSourceAhead(i + 1);
                sources[size_t(i)].reset();
            }
        }
        if (ahead) {
            // The source is taken: nothing more may lead into it.
            QPDFObjectHandle late = QPDFObjectHandle::newReserved(&glue.qpdf);
            QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                     glue.writer->addPlaceholder(late.getObjGen(), 1, QPDFObjGen(1, 0)));
            QVERIFY_THROWS_EXCEPTION(std::logic_error, glue.writer->writeSourceAhead(1));
        }
        const QString out = path(QStringLiteral("batches-%1.pdf").arg(ahead));
        glue.write(out);
        QCOMPARE(TestPdf::checkProblems(out), QString());
        QCOMPARE(TestPdf::pageLabels(out), expected);
        objects.append(glue.writer->statistics().objects);
        // Numbers from 1 up, each used once; the last is the
        // cross-reference stream, which the table does not list.
        const QList<QPair<int, int>> ids = TestPdf::objectIds(out);
        QList<int> numbers;
        for (const auto &[number, generation] : ids) {
            QCOMPARE(generation, 0);
            numbers.append(number);
        }
        std::sort(numbers.begin(), numbers.end());
        for (int i = 0; i < numbers.size(); ++i)
            QCOMPARE(numbers[i], i + 1);
    }
    QCOMPARE(objects[0], objects[1]);
}

void TestWriter::walksAheadAtOnce_data()
{
    QTest::addColumn<bool>("abandonFirst");
    QTest::newRow("walked at once") << false;
    QTest::newRow("one given up first") << true;
}

// Sources written ahead in steps, their walks on threads at the same time:
// the file is complete, numbered from 1 without gaps, and the same however
// the walks went; a source given up after it was begun leaves the writer
// able to begin it again.
void TestWriter::walksAheadAtOnce()
{
    QFETCH(bool, abandonFirst);
    TestPdf::Options packed;
    packed.objectStreams = true;
    TestPdf::make(path("w1.pdf"), TestPdf::labels("p", 120), packed);
    TestPdf::makeNumbered(path("w2.pdf"), "q", 90);
    TestPdf::makeNumbered(path("w3.pdf"), "r", 10);
    const auto writeAll = [&](bool secondFirst, const QString &out) {
        std::vector<std::unique_ptr<QPDF>> sources;
        for (const char *name : {"w1.pdf", "w2.pdf", "w3.pdf"})
            sources.push_back(openQpdf(path(name)));
        Glue glue;
        for (const auto &source : sources)
            glue.addPages(*source);
        if (abandonFirst) {
            glue.writer->beginSourceAhead(1);
            glue.writer->abandonSourceAhead(1);
            QVERIFY_THROWS_EXCEPTION(std::logic_error, glue.writer->finishSourceAhead(1));
        }
        PdfWriter::AheadWalk *first = glue.writer->beginSourceAhead(1);
        PdfWriter::AheadWalk *second = glue.writer->beginSourceAhead(2);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, glue.writer->finishSourceAhead(2)); // not walked yet
        // One walk on another thread, in either order.
        std::thread other([&] { PdfWriter::walkAhead(secondFirst ? first : second); });
        PdfWriter::walkAhead(secondFirst ? second : first);
        other.join();
        glue.writer->finishSourceAhead(1);
        glue.writer->finishSourceAhead(2);
        glue.write(out);
    };
    writeAll(false, path("at-once-1.pdf"));
    writeAll(true, path("at-once-2.pdf"));
    const QString out = path("at-once-1.pdf");
    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::pageLabels(out), TestPdf::labels("p", 120) + TestPdf::labels("q", 90) + TestPdf::labels("r", 10));
    QCOMPARE(readAll(path("at-once-2.pdf")), readAll(out));
    QList<int> numbers;
    for (const auto &[number, generation] : TestPdf::objectIds(out))
        numbers.append(number);
    std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(numbers[i], i + 1);
}

// A source whose walk fails while it is written ahead leaves the writer as
// it was: once the source can be read again it is written ahead, or with
// the output document, as if nothing had happened.
void TestWriter::damagedSourceWrittenAheadFallsBack()
{
    TestPdf::makeNumbered(path("good.pdf"), "g", 5);
    const QString damaged = path("damaged.pdf");
    TestPdf::makeNumbered(damaged, "d", 200);
    const QByteArray whole = readAll(damaged);
    for (bool ahead : {true, false}) {
        auto good = openQpdf(path("good.pdf"));
        auto cut = openQpdf(damaged);
        for (QPDFObjectHandle page : cut->getAllPages())
            QVERIFY(page.getKey("/Contents").isStream());
        QVERIFY(QFile::resize(damaged, whole.size() / 3));
        Glue glue;
        glue.addPages(*good);
        glue.writer->writeSourceAhead(1);
        glue.addPages(*cut);
        QVERIFY_THROWS_EXCEPTION(WriterUnsupported, glue.writer->writeSourceAhead(2));
        writeBytes(damaged, whole);
        if (ahead)
            glue.writer->writeSourceAhead(2);
        const QString out = path(ahead ? "recovered-ahead.pdf" : "recovered.pdf");
        glue.write(out);
        QCOMPARE(TestPdf::checkProblems(out), QString());
        QCOMPARE(TestPdf::pageLabels(out), TestPdf::labels("g", 5) + TestPdf::labels("d", 200));
    }
}

// A second opening of a file written ahead shares what the first one wrote:
// the objects both reach are written once.
void TestWriter::sameSourceTwiceWrittenAhead()
{
    TestPdf::makeNumbered(path("twice.pdf"), "t", 3);
    auto first = openQpdf(path("twice.pdf"));
    Glue glue;
    glue.addPages(*first);
    glue.writer->writeSourceAhead(1);
    first.reset();
    auto second = openQpdf(path("twice.pdf"));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, glue.writer->addSource(*second, 2));
    glue.addPages(*second, {2, 0}, 1);
    const QString out = path("twice-out.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::pageLabels(out), (QStringList{"t1", "t2", "t3", "t3", "t1"}));
    auto written = openQpdf(out);
    int fonts = 0;
    for (QPDFObjectHandle object : written->getAllObjects())
        fonts += object.isDictionaryOfType("/Font") ? 1 : 0;
    QCOMPARE(fonts, 1);
    std::vector<QPDFObjectHandle> pages = written->getAllPages();
    QCOMPARE(pages[0].getKey("/Contents").getObjGen(), pages[4].getKey("/Contents").getObjGen());
    QCOMPARE(pages[2].getKey("/Contents").getObjGen(), pages[3].getKey("/Contents").getObjGen());
}

// The temporary files that sources written ahead go to: many open at once on
// several threads, each holding only its own bytes, and nothing of them left
// once they are closed.
void TestWriter::spoolFilesApart()
{
    // Named for this process on Windows (other tests make theirs meanwhile);
    // without a name on Linux.
    const auto leftBehind = [] {
        const QString ours = QStringLiteral("folidex-%1-*.tmp").arg(QCoreApplication::applicationPid());
        return QDir(QDir::tempPath()).entryList({ours}, QDir::Files | QDir::Hidden);
    };
    const QStringList before = leftBehind();
    constexpr int Threads = 8;
    constexpr int PerThread = 16;
    const auto bytesOf = [](int thread, size_t file) {
        return std::to_string(thread) + "/" + std::to_string(file) + std::string(70000, 'x');
    };
    std::vector<QString> failures(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &failures, &bytesOf] {
            std::vector<FILE *> files;
            for (int i = 0; i < PerThread; ++i) {
                FILE *file = PdfSharp::Engine::openSpoolFile();
                if (!file) {
                    failures[size_t(t)] =
                        QStringLiteral("no file: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
                    break;
                }
                const std::string mine = bytesOf(t, size_t(i));
                std::fwrite(mine.data(), 1, mine.size(), file);
                files.push_back(file);
            }
            for (size_t i = 0; i < files.size(); ++i) {
                const std::string mine = bytesOf(t, i);
                std::string back(mine.size() + 1, '\0');
                std::fflush(files[i]);
                std::rewind(files[i]);
                back.resize(std::fread(back.data(), 1, back.size(), files[i]));
                if (back != mine && failures[size_t(t)].isEmpty())
                    failures[size_t(t)] = QStringLiteral("file %1 of thread %2 holds other bytes").arg(i).arg(t);
                std::fclose(files[i]);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &failure : failures)
        QCOMPARE(failure, QString());
    QCOMPARE(leftBehind(), before);
}

void TestWriter::spoolReadsBackAnywhere_data()
{
    QTest::addColumn<QList<int>>("pieces"); // the sizes of the appends, in turn
    QTest::newRow("all still in memory") << QList<int>{10, 1, 53};
    QTest::newRow("at the cipher's block edges") << QList<int>{63, 1, 64, 65, 127, 1, 0};
    QTest::newRow("around the buffer") << QList<int>{65535, 1, 1, 70000, 3};
    QTest::newRow("one large piece") << QList<int>{300001};
}

// The spool gives back what was appended from any offset, whatever part of
// it was written out and whatever was read before: every piece is read
// back as soon as it is appended, and then stretches from offsets on and off
// the cipher's blocks and the buffer's edge.
void TestWriter::spoolReadsBackAnywhere()
{
    QFETCH(QList<int>, pieces);
    SpoolFile spool;
    QByteArray written;
    for (int size : pieces) {
        const QByteArray piece = patterned(written.size(), size);
        spool.append(piece.constData(), size_t(piece.size()));
        written += piece;
        QCOMPARE(spool.size(), std::uint64_t(written.size()));
        QByteArray back(piece.size(), '\0');
        spool.read(std::uint64_t(written.size() - size), back.data(), size_t(back.size()));
        QCOMPARE(back, piece);
    }
    const qsizetype total = written.size();
    for (qsizetype offset : {qsizetype(0), qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(65), qsizetype(65535),
                             qsizetype(65536), qsizetype(65537), total / 3, total - 1, total}) {
        if (offset < 0 || offset > total)
            continue;
        for (qsizetype size :
             {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(64), qsizetype(100), qsizetype(70000), total}) {
            const qsizetype n = std::min(size, total - offset);
            QByteArray back(n, '\0');
            spool.read(std::uint64_t(offset), back.data(), size_t(n));
            QVERIFY2(back == written.mid(offset, n), qPrintable(QStringLiteral("%1 bytes at %2").arg(n).arg(offset)));
        }
    }
    // More at the end after a read from the start, then all of it again.
    char byte = 0;
    spool.read(0, &byte, 1);
    const QByteArray more = patterned(total, 70000);
    spool.append(more.constData(), size_t(more.size()));
    written += more;
    QByteArray all(written.size(), '\0');
    spool.read(0, all.data(), size_t(all.size()));
    QVERIFY(all == written);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, spool.read(std::uint64_t(written.size()), &byte, 1));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, spool.read(0, all.data(), all.size() + 1));
}

// What lies on disk is not what was appended, and two spools given the
// same bytes keep them differently: each has a key of its own.
void TestWriter::spoolEnciphered()
{
    const QByteArray plain = QByteArray("BT (words of a protected page) Tj ET\n").repeated(4000);
    SpoolFile first;
    SpoolFile second;
    for (SpoolFile *spool : {&first, &second})
        spool->append(plain.constData(), size_t(plain.size()));
    const QByteArray onDisk = bytesOnDisk(first.descriptor());
    QCOMPARE(onDisk.size(), plain.size());
    QVERIFY(!onDisk.contains("protected page"));
    const QByteArray otherOnDisk = bytesOnDisk(second.descriptor());
    QCOMPARE(otherOnDisk.size(), plain.size());
    QVERIFY(otherOnDisk.left(64) != onDisk.left(64));

    // Reading the file through its descriptor leaves the spool as it was.
    first.append("the end", 7);
    QByteArray back(plain.size() + 7, '\0');
    first.read(0, back.data(), size_t(back.size()));
    QCOMPARE(back, plain + "the end");
    QCOMPARE(bytesOnDisk(first.descriptor()).size(), back.size());
}

void TestWriter::writtenAheadUnreadableOnDisk_data()
{
    QTest::addColumn<Encryption>("encryption");
    QTest::addColumn<Protect>("protect");
    QTest::newRow("protected source") << Encryption::Aes256 << Protect::No;
    QTest::newRow("protected source, RC4") << Encryption::Rc4_128 << Protect::No;
    QTest::newRow("output protected after writing ahead") << Encryption::None << Protect::Later;
    QTest::newRow("protected source and output") << Encryption::Aes128 << Protect::First;
}

// A source written ahead leaves on disk none of the data it holds in the
// clear, a stream left uncompressed here, though the source file hides it
// or the output is to; the output holds it all the same. Linux shows the
// spool's bytes as the process's open files; elsewhere spoolEnciphered
// looks at them.
void TestWriter::writtenAheadUnreadableOnDisk()
{
    QFETCH(Encryption, encryption);
    QFETCH(Protect, protect);
    TestPdf::StreamSample secret;
    secret.tag = QStringLiteral("secret");
    for (int line = 0; line < 6000; ++line)
        secret.raw += "BT (the hidden words of line " + QByteArray::number(line) + ") Tj ET\n";
    secret.decoded = secret.raw;
    TestPdf::Options options;
    options.encryption = encryption;
    options.userPassword = options.ownerPassword = passwordFor(encryption);
    options.streams = {secret};
    const QString source = path("hidden.pdf");
    TestPdf::make(source, TestPdf::labels("h", 2), options);
    if (encryption != Encryption::None)
        QVERIFY(!readAll(source).contains("hidden words"));

    auto pdf = openQpdf(source, options.userPassword);
    WriterOptions writerOptions;
    writerOptions.compressPlainStreams = false;
    Glue glue(writerOptions);
    glue.addPages(*pdf);
    const QString outPassword = protect == Protect::No ? QString() : QStringLiteral("out pw");
    if (protect == Protect::First)
        glue.writer->encrypt(outPassword.toStdString(), outPassword.toStdString());
#if defined(Q_OS_LINUX)
    const std::set<int> before = openFiles();
#endif
    glue.writer->writeSourceAhead(1);
    QVERIFY(glue.writer->wroteAhead());
#if defined(Q_OS_LINUX)
    qsizetype spooled = 0;
    for (int fd : openFiles()) {
        if (before.count(fd))
            continue;
        const QByteArray bytes = bytesOnDisk(fd);
        QVERIFY2(!bytes.contains("hidden words"), qPrintable(QStringLiteral("descriptor %1").arg(fd)));
        spooled += bytes.size();
    }
    // Most of the stream is out of the spool's buffer by now.
    QVERIFY2(spooled > secret.raw.size() - 65536, qPrintable(QString::number(spooled)));
#endif
    pdf.reset();
    if (protect == Protect::Later)
        glue.writer->encrypt(outPassword.toStdString(), outPassword.toStdString());
    const QString out = path("hidden-out.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out, outPassword), QString());
    QCOMPARE(TestPdf::needsPassword(out), protect != Protect::No);
    QCOMPARE(TestPdf::pageLabels(out, outPassword), TestPdf::labels("h", 2));
    QCOMPARE(TestPdf::storedStreams(out, outPassword)["secret"].decoded, secret.raw);
}

void TestWriter::editedCopyMeetsItsPlaceholders_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::newRow("with the output") << false;
    QTest::newRow("written ahead") << true;
}

// A font that the output holds a changed copy of: the page that reaches it
// through a placeholder, the page that reaches it through the source's own
// resources and the output's own reference all lead to the copy, and the
// source's font is not written.
void TestWriter::editedCopyMeetsItsPlaceholders()
{
    QFETCH(bool, ahead);
    const QString source = path("edited.pdf");
    writeBytes(source,
               classicPdf({{"1 0", "<< /Type /Catalog /Pages 2 0 R >>"},
                           {"2 0", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                           {"3 0",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R"
                            " /Resources 10 0 R >>"},
                           {"4 0",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R"
                            " /Resources << /Font << /F1 5 0 R >> >> >>"},
                           {"5 0", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                           {"6 0", "<< /Length 35 >>\nstream\nBT /F1 24 Tf 36 36 Td (one) Tj ET\n\nendstream"},
                           {"7 0", "<< /Length 35 >>\nstream\nBT /F1 24 Tf 36 36 Td (two) Tj ET\n\nendstream"},
                           {"10 0", "<< /Font << /F1 5 0 R >> >>"}},
                          "/Root 1 0 R"));
    auto pdf = openQpdf(source);
    Glue glue;
    glue.addPages(*pdf);
    QPDFObjectHandle font = pdf->getObjectByID(5, 0);
    QPDFObjectHandle copy = glue.qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (auto &[key, value] : font.getDictAsMap())
        copy.replaceKey(key, glue.convert(1, value));
    copy.replaceKey("/Edited", QPDFObjectHandle::newBool(true));
    glue.writer->addReplacement(1, font.getObjGen(), copy.getObjGen());
    glue.qpdf.getRoot().replaceKey("/Fonts", QPDFObjectHandle::newArray({copy}));
    if (ahead)
        glue.writer->writeSourceAhead(1);
    const QString out = path(ahead ? "edited-ahead.pdf" : "edited-out.pdf");
    glue.write(out);

    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::pageLabels(out), (QStringList{"one", "two"}));
    auto written = openQpdf(out);
    int fonts = 0;
    for (QPDFObjectHandle object : written->getAllObjects())
        fonts += object.isDictionaryOfType("/Font") ? 1 : 0;
    QCOMPARE(fonts, 1);
    const QPDFObjGen kept = written->getRoot().getKey("/Fonts").getArrayItem(0).getObjGen();
    QVERIFY(written->getObject(kept).getKey("/Edited").isBool()
            && written->getObject(kept).getKey("/Edited").getBoolValue());
    for (QPDFObjectHandle page : written->getAllPages())
        QCOMPARE(page.getKey("/Resources").getKey("/Font").getKey("/F1").getObjGen(), kept);
}

// qpdf gives stream data with its crypt filter applied; the stream is
// written without it.
void TestWriter::cryptFilterLeftOut()
{
    const QString source = path("crypt.pdf");
    writeBytes(source,
               classicPdf({{"1 0", "<< /Type /Catalog /Pages 2 0 R >>"},
                           {"2 0", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {"3 0",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                            " /Resources << /Font << /F1 5 0 R >> >> >>"},
                           {"4 0",
                            "<< /Filter [/Crypt] /DecodeParms [<< /Name /Identity >>] /Length 36 >>\n"
                            "stream\nBT /F1 24 Tf 36 36 Td (open) Tj ET\n\nendstream"},
                           {"5 0", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                          "/Root 1 0 R"));
    auto pdf = openQpdf(source);
    Glue glue;
    glue.addPages(*pdf);
    const QString out = path("crypt-out.pdf");
    glue.write(out);
    QCOMPARE(TestPdf::checkProblems(out), QString());
    QCOMPARE(TestPdf::pageLabels(out), QStringList{"open"});
    QVERIFY(!readAll(out).contains("/Crypt"));
}

void TestWriter::streamDataChecked_data()
{
    QTest::addColumn<QByteArray>("filter");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("fault"); // empty when it decodes
    const QByteArray text = QByteArray("BT /F1 24 Tf 36 36 Td (checked) Tj ET\n").repeated(50);
    const QByteArray flate = qCompress(text).mid(4); // qCompress puts the length first
    QByteArray flipped = flate;
    flipped[20] = char(flipped[20] ^ 0x55);
    QTest::newRow("flate") << QByteArray("/FlateDecode") << flate << "";
    QTest::newRow("flate, bytes after its end") << QByteArray("/FlateDecode") << flate + "\r\njunk"
                                                << "";
    QTest::newRow("flate, empty") << QByteArray("/FlateDecode") << QByteArray() << "";
    QTest::newRow("flate cut short") << QByteArray("/FlateDecode") << flate.left(flate.size() / 2)
                                     << "the compressed data ends early";
    QTest::newRow("flate damaged") << QByteArray("/FlateDecode") << flipped << "the compressed data is damaged";
    QTest::newRow("flate without its header") << QByteArray("/Fl") << text << "the compressed data is damaged";
    QTest::newRow("ascii85 then flate") << QByteArray("[/ASCII85Decode /FlateDecode]")
                                        << QByteArray("GhVOJ0E`\"'!<<*\"~>") << "the compressed data is damaged";
    QTest::newRow("ascii85") << QByteArray("/A85") << QByteArray("87cURD]i,\"Ebo80~>") << "";
    QTest::newRow("ascii85, z in a group")
        << QByteArray("/A85") << QByteArray("87czURD~>") << "its ASCII85 data holds a 'z' inside a group";
    QTest::newRow("ascii85, foreign character")
        << QByteArray("/A85") << QByteArray("87c{URD~>") << "its ASCII85 data holds a character";
    QTest::newRow("hex then flate") << QByteArray("[/AHx /Fl]") << flate.toHex() + ">"
                                    << "";
    QTest::newRow("hex, foreign character")
        << QByteArray("/ASCIIHexDecode") << QByteArray("4142 4x>") << "its hexadecimal data holds a character";
    // The example of the PDF reference: 45 45 45 45 45 65 45 45 45 66.
    const QByteArray lzw = QByteArray::fromHex("800b6050220c0c8501");
    QTest::newRow("lzw") << QByteArray("/LZWDecode") << lzw << "";
    QTest::newRow("lzw, code not yet made")
        << QByteArray("/LZWDecode") << QByteArray::fromHex("ffffff") << "its LZW data holds an invalid code";
    QTest::newRow("run length then flate")
        << QByteArray("[/RunLengthDecode /FlateDecode]")
        << QByteArray(1, char(flate.size() - 1)) + flate + QByteArray(1, char(128)) << "";
    QTest::newRow("image codec left unchecked") << QByteArray("/DCTDecode") << QByteArray("not a JPEG") << "";
    QTest::newRow("checked up to the image codec")
        << QByteArray("[/FlateDecode /DCTDecode]") << flate.left(10) << "the compressed data ends early";
}

// What each filter decodes, or fails to, without keeping what it decodes to.
void TestWriter::streamDataChecked()
{
    QFETCH(QByteArray, filter);
    QFETCH(QByteArray, data);
    QFETCH(QString, fault);
    const Engine::FilterChain chain =
        Engine::checkableFilters(QPDFObjectHandle::parse(filter.toStdString()), QPDFObjectHandle::newNull());
    const QString found = QString::fromStdString(Engine::checkStreamData(data.constData(), size_t(data.size()), chain));
    if (fault.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.startsWith(fault), qPrintable(found));
}

// A damaged stream is copied as it is and told once per source, with the
// source page that first reached it, also when several writers copy it.
void TestWriter::damagedStreamsTold()
{
    const QByteArray text = "BT /F1 24 Tf 36 36 Td (shared) Tj ET\n";
    const QByteArray cut = qCompress(text.repeated(40)).mid(4, 40);
    const QByteArray font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const QString source = path("cut.pdf");
    writeBytes(
        source,
        classicPdf({{"1 0", "<< /Type /Catalog /Pages 2 0 R >>"},
                    {"2 0", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                    {"3 0",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R"
                     " /Resources << /Font << /F1 "
                         + font + " >> >> >>"},
                    {"4 0",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [5 0 R 6 0 R]"
                     " /Resources << /Font << /F1 "
                         + font + " >> >> >>"},
                    {"5 0", "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream"},
                    {"6 0",
                     "<< /Filter /FlateDecode /Length " + QByteArray::number(cut.size()) + " >>\nstream\n" + cut
                         + "\nendstream"}},
                   "/Root 1 0 R"));
    auto pdf = openQpdf(source);
    auto checked = std::make_shared<Engine::CheckedStreams>();
    QList<QPair<int, QString>> told;
    // As the parts of a split: one writer for each page, then both pages.
    for (const QList<int> &pages : {QList<int>{1}, QList<int>{0, 1}}) {
        Glue glue;
        glue.writer->addSource(*pdf);
        glue.writer->checkStreams(1, "cut.pdf", checked);
        glue.addPages(*pdf, pages);
        const QString out = path("cut-out.pdf");
        glue.write(out);
        for (const PdfWriter::StreamDamage &damage : glue.writer->takeDamage())
            told.append({int(damage.page), QString::fromStdString(damage.source + ": " + damage.what)});
        QVERIFY(glue.writer->takeDamage().empty());
        // The data is copied as it is.
        QVERIFY(readAll(out).contains(cut));
    }
    QCOMPARE(told, (QList<QPair<int, QString>>{{2, "cut.pdf: the compressed data ends early"}}));
}

// A source cut short after its pages were taken: neither writer gets to
// write a file from what is left, the save fails naming the source.
void TestWriter::engineSaveOfCutSource()
{
    const QString source = path("engine-cut.pdf");
    TestPdf::makeNumbered(source, "e", 300);
    PdfDocumentPtr opened = CoPdfReaderClass()->open(source, OpenModeImport);
    PdfDocumentPtr out = CoPdfDocument();
    for (int i = 0; i < opened->pageCount(); ++i)
        out->addPage(opened->pages()->item(i));
    QVERIFY(QFile::resize(source, QFileInfo(source).size() / 3));
    const QString target = path("engine-cut-out.pdf");
    try {
        out->save(target);
        QFAIL("a save from a source cut short succeeded");
    } catch (const EOleException &e) {
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(source))
                     && e.message().contains("changed while it was being read"),
                 qPrintable(e.message()));
    }
    QVERIFY(!QFileInfo::exists(target));
}

// Outputs go through the engine's writer, protected ones (AES-256) too.
void TestWriter::engineSaveUsesOwnWriter()
{
    TestPdf::makeNumbered(path("e1.pdf"), "e", 3);
    TestPdf::makeNumbered(path("e2.pdf"), "f", 2);
    for (bool protect : {false, true}) {
        PdfDocumentPtr a = CoPdfReaderClass()->open(path("e1.pdf"), OpenModeImport);
        PdfDocumentPtr b = CoPdfReaderClass()->open(path("e2.pdf"), OpenModeImport);
        PdfDocumentPtr out = CoPdfDocument();
        out->addPage(b->pages()->item(1));
        for (int i = 0; i < 3; ++i)
            out->addPage(a->pages()->item(i));
        out->info()->setCreator(QStringLiteral("the creator"));
        if (protect) {
            // Both, as the jobs set them: an empty owner password would open
            // the file without any.
            out->securitySettings()->setUserPassword(QStringLiteral("pw"));
            out->securitySettings()->setOwnerPassword(QStringLiteral("pw"));
        }
        const QString target = path(protect ? "engine-protected.pdf" : "engine-plain.pdf");
        out->save(target);
        const QString password = protect ? QStringLiteral("pw") : QString();
        QVERIFY(!writtenByQpdf(target));
        QCOMPARE(TestPdf::needsPassword(target), protect);
        QCOMPARE(TestPdf::pageLabels(target, password), (QStringList{"f2", "e1", "e2", "e3"}));
        QCOMPARE(TestPdf::infoEntry(target, "Creator", password), QStringLiteral("the creator"));
        QCOMPARE(TestPdf::facts(target, password).encryptionRevision, protect ? 6 : 0);
        QVERIFY(TestPdf::facts(target, password).objectStreams);
        QCOMPARE(TestPdf::checkProblems(target, password), QString());
    }
}

QTEST_GUILESS_MAIN(TestWriter)
#include "tst_writer.moc"
