#include "engine/qpdf/Errors.h"

#include <QRegularExpression>

#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace PdfSharp::Engine {

namespace {

const QString OutOfRange = QStringLiteral("a number in the file is out of range");

} // namespace

QString plainText(const std::string &text)
{
    QString plain = fromStd(text);
    // QIntC's text, also when qpdf quotes it in a warning or a failure.
    static const QRegularExpression conversion(
        QStringLiteral("integer out of range converting \\S+ from an? \\d+-byte (un)?signed type to an? \\d+-byte "
                       "(un)?signed type"));
    plain.replace(conversion, OutOfRange);
    static const QRegularExpression clamped(QStringLiteral(
        "requested value of integer is too (big|small); returning \\S+|unsigned value request for negative number; "
        "returning \\S+|overflow/underflow converting \\S+ to \\S+ integer"));
    plain.replace(clamped, OutOfRange);
    plain.replace(QStringLiteral("getStreamData called on unfilterable stream"),
                  QStringLiteral("the data of a stream cannot be decoded"));
    // qpdf's objects report a use that does not fit their type this way.
    static const QRegularExpression wrongType(
        QStringLiteral("operation for (\\w+) attempted on object of type (\\w+)(: .*)?$"));
    plain.replace(wrongType, QStringLiteral("a \\2 stands where a \\1 belongs"));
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
