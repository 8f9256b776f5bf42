// Checks the language files as they are shipped, in the source tree: each
// translation must cover every key of English.ini and of the other
// translations, in well-formed UTF-8 lines the loader reads as intended.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTest>

namespace {

// The macro must expand to a string literal, since QStringLiteral takes nothing else.
const QString LanguagesFolder = QStringLiteral(FOLIDEX_LANGUAGES_SOURCE_DIR);
// The translations that must exist, and the ones each file is compared with. Other .ini files in
// the folder are checked too, but need no entry here to be found.
const QStringList Translations = {"German", "French", "Spanish", "Italian", "Portuguese"};

// Cuts code units up to 0x20 from both ends. QString::trimmed() would differ: it also cuts a
// no-break space, which stays here and so makes a value that is not empty.
QString trimmed(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    // Bounded by first, so a text of blanks alone ends with last equal to first and gives an empty
    // string.
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

struct LanguageFile
{
    QMap<QString, QString> values; // by name in lower case
    // Has the same keys as values and holds each name as the file writes it, for use in messages.
    QMap<QString, QString> spelling;
    QStringList problems;
};

// Reads a file the way the loader does: empty lines and lines that begin
// with "[" are skipped, every other line is name=value, both trimmed. Lines
// the loader would read otherwise than meant are listed as problems.
LanguageFile readLanguageFile(const QString &path)
{
    LanguageFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problems << "cannot be read: " + file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    // Checked on the bytes, because the decoder drops a leading byte-order mark and the decoded
    // text would no longer show it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        result.problems << "begins with a byte-order mark";
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // Only meaningful after the conversion to QString above, which is what runs the decoding.
    if (decoder.hasError())
        result.problems << "is not valid UTF-8";

    const QStringList lines = text.split(u'\n');
    for (qsizetype number = 1; number <= lines.size(); ++number) {
        QString line = lines.at(number - 1);
        // Without this, the blank lines of a file with CRLF line ends would hold a "\r" and be
        // reported as lines without "=".
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(u'['))
            continue;
        const QString where = QString("line %1: ").arg(number);
        // "a=b" gives two pieces. "a=b=c" gives three and is left out of the maps, so its key is
        // then reported as missing as well.
        const QStringList pieces = line.split(u'=');
        if (pieces.size() != 2) {
            result.problems << where + (pieces.size() < 2 ? "holds no \"=\"" : "holds a second \"=\", cut off");
            continue;
        }
        const QString name = trimmed(pieces.at(0));
        const QString value = trimmed(pieces.at(1));
        if (name.isEmpty())
            result.problems << where + "has no name";
        if (value.isEmpty())
            result.problems << where + name + " has an empty value";
        // Must come before the insert, which replaces the earlier value. "Name" and "NAME" count
        // as the same key.
        if (result.values.contains(name.toLower()))
            result.problems << where + name + " is given twice";
        result.values.insert(name.toLower(), value);
        result.spelling.insert(name.toLower(), name);
    }
    return result;
}

QStringList placeholders(const QString &text)
{
    QStringList found;
    static const QRegularExpression placeholder("%[1-9]");
    for (const QRegularExpressionMatch &match : placeholder.globalMatch(text))
        found << match.captured();
    // Sorted so that a translation may reorder them: "%2 of %1" matches "%1 of %2". The number of
    // uses still counts, so "%1 %1" does not match "%1".
    found.sort();
    return found;
}

} // namespace

class TestLanguageFiles : public QObject
{
    Q_OBJECT

private slots:
    void everyTranslationIsShipped();
    void translationCoversEveryKey_data();
    void translationCoversEveryKey();
};

void TestLanguageFiles::everyTranslationIsShipped()
{
    // The rows of the other test come from the files found, so a missing translation would have no
    // row and go unnoticed there.
    const QStringList files = QDir(LanguagesFolder).entryList({"*.ini"}, QDir::Files);
    QVERIFY2(files.contains("English.ini"), qPrintable(LanguagesFolder));
    for (const QString &language : Translations)
        QVERIFY2(files.contains(language + ".ini"), qPrintable(language));
}

void TestLanguageFiles::translationCoversEveryKey_data()
{
    QTest::addColumn<QString>("language");
    for (const QString &file : QDir(LanguagesFolder).entryList({"*.ini"}, QDir::Files)) {
        const QString language = file.section(u'.', 0, 0);
        if (language != "English")
            QTest::newRow(qPrintable(language)) << language;
    }
}

void TestLanguageFiles::translationCoversEveryKey()
{
    QFETCH(QString, language);
    const LanguageFile english = readLanguageFile(LanguagesFolder + "/English.ini");
    const LanguageFile translation = readLanguageFile(LanguagesFolder + "/" + language + ".ini");

    QStringList problems = translation.problems;
    for (auto it = english.values.cbegin(); it != english.values.cend(); ++it) {
        const QString name = english.spelling.value(it.key());
        if (!translation.values.contains(it.key()))
            problems << "misses " + name + ", which English.ini has";
        else if (placeholders(translation.values.value(it.key())) != placeholders(it.value()))
            problems << name + " does not keep the placeholders of English.ini";
    }
    // The translations also agree with each other.
    for (const QString &other : Translations) {
        // The list includes the tested language itself, which finds nothing missing. As every
        // translation has a row of its own, a key that only one of them has is reported for the
        // others.
        const LanguageFile otherFile = readLanguageFile(LanguagesFolder + "/" + other + ".ini");
        for (const QString &key : otherFile.values.keys()) {
            if (!translation.values.contains(key))
                problems << "misses " + otherFile.spelling.value(key) + ", which " + other + ".ini has";
        }
    }
    // Checked once at the end, so that a single run lists everything wrong with the file.
    QVERIFY2(problems.isEmpty(), qPrintable(language + ".ini: " + problems.join("; ")));
}

QTEST_GUILESS_MAIN(TestLanguageFiles)
#include "tst_languagefiles.moc"
