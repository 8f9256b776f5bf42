/*
 * Returns a source's document, reusing one opened earlier and otherwise opening the path for
 * import, with a password only if set.
 */
#include "mergemix/SourceFile.h"

namespace Jobs {

PdfSharp::PdfDocumentPtr openSource(const PdfSharp::PdfReaderClassPtr &reader, const SourceFile &source)
{
    if (source.opened)
        return source.opened;
    if (source.password.isEmpty())
        return reader->open(source.path, PdfSharp::OpenModeImport);
    return reader->open(source.path, source.password, PdfSharp::OpenModeImport);
}

} // namespace Jobs
