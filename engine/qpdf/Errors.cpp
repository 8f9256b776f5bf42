#include "engine/qpdf/Errors.h"

#include <cstring>

namespace PdfSharp::Engine {

QString describe(const std::exception &e)
{
    if (auto *pdf = dynamic_cast<const QPDFExc *>(&e))
        return fromStd(pdf->getMessageDetail());
    if (auto *system = dynamic_cast<const QPDFSystemError *>(&e))
        return QString::fromLocal8Bit(std::strerror(system->getErrno()));
    return fromStd(e.what());
}

} // namespace PdfSharp::Engine
