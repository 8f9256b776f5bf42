#include "engine/qpdf/source/Errors.h"

#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace PdfSharp::Engine {

namespace {

const QString OutOfRange = QStringLiteral("a number in the file is out of range");

// A piece of one of the texts below: one of a few words (the longest first
// where one begins another), or a run of one or more characters of a class,
// taken whole: what follows a run never begins with a character of its class,
// so the matching never goes back. (QRegularExpression is not used: with
// MinGW, a thread whose match needed PCRE2's JIT stack crashes as it ends.)
struct Piece
{
    QStringList words;
    bool (*inRun)(QChar) = nullptr;
};

// The classes of the regular expressions these were: ASCII only.
bool notSpace(QChar c)
{
    return !(c == u' ' || (c >= u'\t' && c <= u'\r'));
}

bool digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool wordCharacter(QChar c)
{
    return digit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

Piece words(std::initializer_list<const char *> texts)
{
    Piece piece;
    for (const char *text : texts)
        piece.words.append(QString::fromLatin1(text));
    return piece;
}

Piece run(bool (*inRun)(QChar))
{
    Piece piece;
    piece.inRun = inRun;
    return piece;
}

// The end of pieces matched at from in text, or -1; the runs go to runs.
qsizetype matchAt(const QString &text, qsizetype from, const std::vector<Piece> &pieces, QStringList *runs = nullptr)
{
    qsizetype at = from;
    for (const Piece &piece : pieces) {
        if (piece.inRun) {
            const qsizetype start = at;
            while (at < text.size() && piece.inRun(text[at]))
                ++at;
            if (at == start)
                return -1;
            if (runs)
                runs->append(text.mid(start, at - start));
            continue;
        }
        const auto word = std::find_if(piece.words.cbegin(), piece.words.cend(),
                                       [&](const QString &w) { return QStringView(text).mid(at).startsWith(w); });
        if (word == piece.words.cend())
            return -1;
        at += word->size();
    }
    return at;
}

// Replaces every match of pieces by by, left to right.
void replaceAll(QString &text, const std::vector<Piece> &pieces, const QString &by)
{
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = matchAt(text, at, pieces);
        if (end < 0) {
            ++at;
            continue;
        }
        text.replace(at, end - at, by);
        at += by.size();
    }
}

} // namespace

QString plainText(const std::string &text)
{
    QString plain = fromStd(text);
    // QIntC's text, also when qpdf quotes it in a warning or a failure.
    replaceAll(plain,
               {words({"integer out of range converting "}), run(notSpace), words({" from an ", " from a "}),
                run(digit),
                words({"-byte unsigned type to an ", "-byte unsigned type to a ", "-byte signed type to an ",
                       "-byte signed type to a "}),
                run(digit), words({"-byte unsigned type", "-byte signed type"})},
               OutOfRange);
    replaceAll(plain,
               {words({"requested value of integer is too big; returning ",
                       "requested value of integer is too small; returning "}),
                run(notSpace)},
               OutOfRange);
    replaceAll(plain, {words({"unsigned value request for negative number; returning "}), run(notSpace)}, OutOfRange);
    replaceAll(
        plain,
        {words({"overflow/underflow converting "}), run(notSpace), words({" to "}), run(notSpace), words({" integer"})},
        OutOfRange);
    plain.replace(QStringLiteral("getStreamData called on unfilterable stream"),
                  QStringLiteral("the data of a stream cannot be decoded"));
    // qpdf's objects report a use that does not fit their type this way, at
    // the end of the text or followed by ": " and the rest of it (one line).
    const std::vector<Piece> wrongType{words({"operation for "}), run(wordCharacter),
                                       words({" attempted on object of type "}), run(wordCharacter)};
    for (qsizetype at = 0; at < plain.size(); ++at) {
        QStringList runs;
        const qsizetype end = matchAt(plain, at, wrongType, &runs);
        if (end < 0)
            continue;
        qsizetype last = plain.size();
        if (plain.endsWith(u'\n'))
            --last;
        const QStringView rest = QStringView(plain).mid(end, last - end);
        if (!rest.isEmpty() && (!rest.startsWith(u": ") || rest.contains(u'\n')))
            continue;
        plain.replace(at, last - at, QStringLiteral("a %1 stands where a %2 belongs").arg(runs[1], runs[0]));
        break;
    }
    return plain;
}

QString describe(const std::exception &e)
{
    if (auto *pdf = dynamic_cast<const QPDFExc *>(&e))
        return plainText(pdf->getMessageDetail());
    if (auto *system = dynamic_cast<const QPDFSystemError *>(&e))
        return QString::fromLocal8Bit(std::strerror(system->getErrno()));
    if (auto *system = dynamic_cast<const std::system_error *>(&e))
        return QString::fromLocal8Bit(system->code().message().c_str());
    // qpdf checks its conversions between integer types (QIntC) and throws
    // with the numbers and types involved: a value in the file that does not
    // fit where it is used.
    if (dynamic_cast<const std::range_error *>(&e) || dynamic_cast<const std::overflow_error *>(&e)
        || dynamic_cast<const std::underflow_error *>(&e) || dynamic_cast<const std::out_of_range *>(&e))
        return OutOfRange;
    if (dynamic_cast<const std::length_error *>(&e) || dynamic_cast<const std::bad_alloc *>(&e))
        return QStringLiteral("the file describes more data than can be held in memory");
    // Any other failure inside qpdf is one of its own consistency checks,
    // whose text names qpdf's functions rather than the file's fault.
    if (dynamic_cast<const std::logic_error *>(&e))
        return QStringLiteral("the file is damaged in a way that cannot be repaired");
    return plainText(e.what());
}

} // namespace PdfSharp::Engine
