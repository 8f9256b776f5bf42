/*
 * Checks how the bytes of a language file become a table of translations. Byte strings go through
 * LanguageFile::parse and then, entry by entry, into a TranslationTable, so the expected lists pin
 * down the line rules, the choice of encoding and the table's replace and delete rules together.
 * LanguageFile::read is checked separately with real files in a temporary folder, for its size
 * limits and the reason it reports. It all runs without an application object.
 */
#include "i18n/LanguageFile.h"
#include "i18n/TranslationTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The table a whole file leaves behind, as the loader fills it.
static QStringList tableAfter(const QByteArray &file)
{
    TranslationTable table;
    // File order decides the result: "a=1", "b=2", "a=" sets both names, then the empty value
    // removes a and leaves just "b=2".
    for (const LanguageFile::Entry &entry : LanguageFile::parse(file))
        table.set(entry.name, entry.value);
    return table.entries();
}

class TestLanguageFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot with the _data suffix first, then runs the slot of the same name once
    // for each row.
    void fileGivesTable_data();
    void fileGivesTable();
    void lookupIgnoresLetterCase();
    void readBoundsFileAndTexts_data();
    void readBoundsFileAndTexts();
    void windows1252CoversTheWholeCodePage();
};

void TestLanguageFile::fileGivesTable_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("header, blank lines, name given twice")
        << QByteArray("[Labels]\n\nTabSplit=Split\n\ntabsplit=Teilen\n") << QStringList{"tabsplit=Teilen"};
    // The value ends at the second "=", and the rest of the line is dropped.
    QTest::newRow("a=b=c keeps b") << QByteArray("a=b=c\n") << QStringList{"a=b"};
    QTest::newRow("empty value deletes") << QByteArray("a=1\nb=2\na=\n") << QStringList{"b=2"};
    QTest::newRow("empty value of an unknown name") << QByteArray("a=\n") << QStringList{};
    // "A=" removes a and "B=" removes b, so deleting ignores letter case just as replacing does.
    // Each name ends up in the list once, with its last value.
    QTest::newRow("deleted, then set again at the end")
        << QByteArray("a=1\nb=2\nA=\na=3\nB=\nb=4\n") << QStringList{"a=3", "b=4"};
    QTest::newRow("replacement stays in place, name as last written")
        << QByteArray("First=1\nSecond=2\nFIRST=3\n") << QStringList{"FIRST=3", "Second=2"};
    QTest::newRow("blanks and tabs around, blanks inside kept")
        << QByteArray(" \tcmd_merge = Merge  files! \t\n") << QStringList{"cmd_merge=Merge  files!"};
    // Trimming takes the leading blank but not the bracket, so the entry is named "[x]".
    QTest::newRow("blank then [ is an ordinary line") << QByteArray(" [x]=y\n") << QStringList{"[x]=y"};
    QTest::newRow("blank then [ without =") << QByteArray(" [Section]\nk=v\n") << QStringList{"k=v"};
    QTest::newRow("line without = is skipped") << QByteArray("just a note\n   \nk=v\n") << QStringList{"k=v"};
    QTest::newRow("semicolon is no comment") << QByteArray(";c=d\n") << QStringList{";c=d"};
    // A CR is dropped wherever it stands, so "x", CR, "y" joins to "xy" and does not start a new
    // line. The last line counts without a newline.
    QTest::newRow("CR LF, LF, stray CR, no final newline")
        << QByteArray("a=x\ry\r\nb=z\nc=w") << QStringList{"a=xy", "b=z", "c=w"};
    QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xEF\xBB\xBFTabSplit=Teilen \xC3\xBC\n")
                                                << QStringList{QString::fromUtf8("TabSplit=Teilen \xC3\xBC")};
    // The literal is split after \x96 because a hex escape takes in every hex digit that follows,
    // and the "ff" of "ffnen" would become part of it.
    QTest::newRow("UTF-8 without byte-order mark") << QByteArray("k=\xC3\x96"
                                                                 "ffnen \xE2\x82\xAC\n")
                                                   << QStringList{QString::fromUtf8("k=\xC3\x96"
                                                                                    "ffnen \xE2\x82\xAC")};
    // 0xD6 followed by "f" is not valid UTF-8, so the whole file is read as Windows-1252, where
    // 0x80 is the euro sign and 0x93 and 0x94 are curly quotes.
    QTest::newRow("Windows-1252") << QByteArray("k=\xD6"
                                                "ffnen \x80 \x93x\x94\n")
                                  << QStringList{QString::fromUtf8("k=\xC3\x96"
                                                                   "ffnen \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D")};
    // The mark does not settle the encoding. One invalid sequence, 0xE9 before "t", turns the
    // whole file to Windows-1252, and the three bytes of the mark become letters of the first
    // name.
    QTest::newRow("byte-order mark before invalid UTF-8 is Windows-1252")
        << QByteArray("\xEF\xBB\xBFk=\xE9t\xE9\n")
        << QStringList{QString::fromUtf8("\xC3\xAF\xC2\xBB\xC2\xBFk=\xC3\xA9t\xC3\xA9")};
    // 0xC3 needs a following byte in UTF-8. At the end of the file it has none, so it is read as
    // the single Windows-1252 letter U+00C3.
    QTest::newRow("truncated UTF-8 sequence at the end")
        << QByteArray("k=a\xC3") << QStringList{QString::fromUtf8("k=a\xC3\x83")};
}

void TestLanguageFile::fileGivesTable()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, entries);
    QCOMPARE(tableAfter(file), entries);
}

void TestLanguageFile::lookupIgnoresLetterCase()
{
    TranslationTable table;
    table.set("MsgMixDone", "Mixed");
    QCOMPARE(table.get("msgmixdone"), QString("Mixed"));
    QCOMPARE(table.get("MSGMIXDONE"), QString("Mixed"));
    QCOMPARE(table.get("MsgMergeDone"), QString());
    table.set("msgMIXdone", "");
    QCOMPARE(table.get("MsgMixDone"), QString());
    // get() gives an empty string for a deleted name and an unknown one alike, so the list itself
    // has to show that no entry with an empty text remains.
    QVERIFY(table.entries().isEmpty());
}

void TestLanguageFile::readBoundsFileAndTexts_data()
{
    using LanguageFile::MaxFileBytes;
    using LanguageFile::MaxTextLength;
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem"); // empty: read

    // A line without "=" pads a file to a size without adding entries.
    const auto padded = [](const QByteArray &lines, qint64 size) {
        // One byte is held back for the newline: 4 bytes of lines padded to 100 give 95 "#" and
        // the newline. The size must be larger than the lines.
        return lines + QByteArray(size - lines.size() - 1, '#') + '\n';
    };
    // The limits are written out as digits here, so changing MaxFileBytes or MaxTextLength means
    // changing these two texts as well.
    const QString tooLarge = "the file is larger than 1048576 bytes";
    const QString tooLong = "it holds a text longer than 16384 characters";
    QTest::newRow("file at the limit") << padded("k=v\n", MaxFileBytes) << QString();
    QTest::newRow("file a byte over") << padded("k=v\n", MaxFileBytes + 1) << tooLarge;
    // This value is over the text limit too, but the file size is the reason expected.
    QTest::newRow("one line of 50 MB") << "k=" + QByteArray(50 * 1024 * 1024, 'x') << tooLarge;
    QTest::newRow("value at the limit") << "k=" + QByteArray(MaxTextLength, 'x') + "\n" << QString();
    QTest::newRow("value a character over") << "k=" + QByteArray(MaxTextLength + 1, 'x') + "\n" << tooLong;
    QTest::newRow("name a character over") << QByteArray(MaxTextLength + 1, 'n') + "=v\n" << tooLong;
    // The limit counts decoded characters, not bytes: this value has MaxTextLength letters in
    // twice as many bytes.
    QTest::newRow("two-byte letters at the limit")
        << "k=" + QByteArray("\xC3\xA9").repeated(MaxTextLength) << QString();
    // The second line would delete k from a table, yet the length is judged on each entry of the
    // file.
    QTest::newRow("long value deleted later still counts") << "k=" + QByteArray(MaxTextLength + 1, 'x') + "\nk=\n"
                                                           << tooLong;
}

// Files and texts over the bounds are refused whole, with the reason.
void TestLanguageFile::readBoundsFileAndTexts()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath("Huge.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    // Closing writes out buffered bytes, so that read() finds the full content under the path.
    file.close();

    // The starting text shows that read() sets the reason itself, also to empty when it succeeds.
    QString got = "unset";
    const std::optional<QList<LanguageFile::Entry>> entries = LanguageFile::read(path, got);
    QCOMPARE(got, problem);
    QCOMPARE(entries.has_value(), problem.isEmpty());
    if (entries) {
        // Each row that can be read holds a single entry named k, and the padding must not add
        // another.
        QCOMPARE(entries->size(), 1);
        QCOMPARE(entries->first().name, QString("k"));
    }

    // Missing files and folders are no language files, with nothing to add.
    got = "unset";
    // No entries together with an empty reason sets this case apart from a file refused for its
    // size.
    QVERIFY(!LanguageFile::read(dir.filePath("Missing.ini"), got));
    QCOMPARE(got, QString());
    QVERIFY(QDir().mkpath(dir.filePath("Folder.ini")));
    QVERIFY(!LanguageFile::read(dir.filePath("Folder.ini"), got));
    QCOMPARE(got, QString());
}

void TestLanguageFile::windows1252CoversTheWholeCodePage()
{
    QByteArray all;
    // The counter is an int because a one-byte type could not reach 256 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte)
        all.append(char(byte));
    const QString text = LanguageFile::fromWindows1252(all);
    // One character for each byte lets the checks below use the byte value as the index.
    QCOMPARE(text.size(), 256);
    QCOMPARE(text.at(0x41), QChar(u'A'));
    QCOMPARE(text.at(0x80), QChar(u'\u20AC'));
    QCOMPARE(text.at(0x81), QChar(u'\u0081')); // undefined in the code page
    QCOMPARE(text.at(0x9F), QChar(u'\u0178'));
    QCOMPARE(text.at(0xA0), QChar(u'\u00A0'));
    QCOMPARE(text.at(0xFF), QChar(u'\u00FF'));
}

QTEST_APPLESS_MAIN(TestLanguageFile)
#include "tst_languagefile.moc"
