#pragma once

#include "engine/PdfSharp.h"

#include <QString>

#include <cstdint>

namespace Jobs {

// A source of a job: its full path and the password that opens it (empty when
// it needs none).
struct SourceFile
{
    QString path;
    QString password;
};

// Opens a source for import, with its password when it has one.
PdfSharp::PdfDocumentPtr openSource(const PdfSharp::PdfReaderClassPtr &reader, const SourceFile &source);

// What a running job tells its front end. Every call is synchronous and comes
// from the thread that called the job (also when a split builds its outputs on
// several threads): the job waits until it returns, so a window running the
// job on a worker thread may block it on a modal box shown for notice().
// The default implementations do nothing.
class JobCallbacks
{
public:
    virtual ~JobCallbacks() = default;
    // Progress of the current walk, 0 to 100.
    virtual void progress(int percent);
    // A message the user must see before the run goes on (a skipped range).
    virtual void notice(const QString &message);
    // An output has been saved at path.
    virtual void fileWritten(const QString &path);
};

// done * 100 / total rounded to the nearest whole number, halves to the even
// one, kept within 0 to 100; 0 when total is not positive.
int progressPercent(std::int64_t done, std::int64_t total);

} // namespace Jobs
