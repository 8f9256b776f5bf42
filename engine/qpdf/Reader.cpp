/*
 * Opens a PDF file from disk as a document, or fails with a message fit for the user. The path is
 * checked first, so that plain causes such as a missing file or a folder get their own words. Then
 * qpdf reads the file once per candidate password until one is accepted. Only a refused password
 * leads to another attempt; other errors end the opening at once.
 */
#include "engine/qpdf/Reader.h"

#include "engine/qpdf/Document.h"
#include "engine/qpdf/Errors.h"

#include <qpdf/QUtil.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <sys/stat.h>

namespace PdfSharp::Engine {

namespace {

class Reader : public PdfReaderClass
{
public:
    PdfDocumentPtr open(const QString &path, int openMode) override { return openFile(path, nullptr, openMode); }
    PdfDocumentPtr open(const QString &path, const QString &password, int openMode) override
    {
        return openFile(path, &password, openMode);
    }

private:
    static PdfDocumentPtr openFile(const QString &path, const QString *password, int /*openMode*/)
    {
        const QString shown = QDir::toNativeSeparators(path);
        const QFileInfo info(path);
        if (!info.exists())
            fail(QStringLiteral("Cannot open %1: the file does not exist").arg(shown));
        if (info.isDir())
            fail(QStringLiteral("Cannot open %1: it is a folder, not a file").arg(shown));
        {
            // Asks the system, so the cause is its own words (permission denied...).
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly))
                fail(QStringLiteral("Cannot open %1: %2").arg(shown, probe.errorString()));
            if (probe.size() == 0)
                fail(QStringLiteral("Cannot open %1: the file is empty").arg(shown));
        }

        // Without a password the list holds one empty candidate, so the loop below still makes its
        // single attempt.
        std::vector<std::string> candidates{std::string()};
        if (password && !password->isEmpty()) {
            // Files with RC4 or AES-128 encryption take passwords in a single-byte
            // encoding; qpdf lists what a typed (UTF-8) password may have become.
            candidates = QUtil::possible_repaired_encodings(password->toStdString());
        }

        const QByteArray nativePath = QFile::encodeName(path);
        const std::string description = path.toStdString();
        for (size_t i = 0; i < candidates.size(); ++i) {
            // Each attempt starts with a new PdfFile and a new QPDF, so nothing of a refused
            // attempt carries over.
            auto file = std::make_shared<PdfFile>();
            file->path = path;
            file->qpdf = std::make_shared<QPDF>();
            file->qpdf->setSuppressWarnings(true);
            try {
                // Read like qpdf itself reads: from the file, on demand. A save
                // over this file renames a new one into place, so what is open
                // here stays readable.
                FILE *f = QUtil::safe_fopen(nativePath.constData(), "rb");
                struct stat info {};
                // Asks the open file rather than the path, so the identity fits what qpdf reads
                // even if the path is replaced meanwhile. When this fails, the identity keeps its
                // default.
                if (fstat(fileno(f), &info) == 0) {
                    file->identity = FileIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),
                                                  std::int64_t(info.st_size),
                                                  std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
                }
                // The true hands f to qpdf, which closes it; it must not be closed here as well.
                file->qpdf->processFile(description.c_str(), f, true, candidates[i].c_str());
                file->collectWarnings();
                return makeDocument(std::move(file));
            } catch (const QPDFExc &e) {
                if (e.getErrorCode() != qpdf_e_password)
                    fail(QStringLiteral("Cannot open %1: it is not a PDF file or it is damaged beyond repair (%2)")
                             .arg(shown, describe(e)));
                // An empty password counts as none given: the caller is told to ask for one, not
                // that it was wrong.
                if (!password || password->isEmpty())
                    fail(QString::fromLatin1(PasswordRequiredMessage), ErrorKind::PasswordRequired);
            } catch (const std::exception &e) {
                fail(QStringLiteral("Cannot open %1: %2").arg(shown, describe(e)));
            }
        }
        // Reached only when a password was given and every candidate encoding of it was refused.
        fail(QStringLiteral("Cannot open %1: the password is wrong").arg(shown), ErrorKind::WrongPassword);
    }
};

} // namespace

PdfReaderClassPtr makeReader()
{
    return std::make_shared<Reader>();
}

} // namespace PdfSharp::Engine
