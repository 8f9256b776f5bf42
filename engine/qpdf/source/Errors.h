#pragma once

// Turning qpdf's failures into the engine's errors.

#include "engine/PdfError.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include <QString>

#include <string>

namespace PdfSharp::Engine {

inline QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}

[[noreturn]] inline void fail(const QString &message, ErrorKind kind = ErrorKind::General)
{
    throw EOleException(kind, message);
}

// The cause of a qpdf failure in as few words as qpdf allows.
QString describe(const std::exception &e);

// A text of qpdf's (a failure's detail, a warning) with the parts that speak
// of qpdf's own workings put in plain words.
QString plainText(const std::string &text);

// Runs f and turns any exception other than the engine's own into an
// EOleException whose message is doing, ": " and the cause.
template<typename F>
auto guarded(const QString &doing, F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const EngineError &) {
        throw;
    } catch (const std::exception &e) {
        fail(doing + QStringLiteral(": ") + describe(e));
    }
}

} // namespace PdfSharp::Engine
