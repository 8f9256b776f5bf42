#pragma once

#include "engine/PdfSharp.h"

#include <QString>

namespace Jobs {

// A source of a job: its full path and the password that opens it (empty when
// it needs none).
struct SourceFile
{
    QString path;
    QString password;
    // The source as a front end opened it (for import) just before the run,
    // to check it: the job takes it rather than open the file again. Null
    // when the job is to open it.
    PdfSharp::PdfDocumentPtr opened = nullptr;
};

// Opens a source for import, with its password when it has one; a source
// opened already is taken as it is.
PdfSharp::PdfDocumentPtr openSource(const PdfSharp::PdfReaderClassPtr &reader, const SourceFile &source);

} // namespace Jobs
