// The engine module on qpdf. The only code of the project that includes qpdf.

#include "engine/PdfSharp.h"

#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>
#include <vector>

namespace PdfSharp {

namespace {

using QpdfPtr = std::shared_ptr<QPDF>;

QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}

// Declared noreturn, so a function can end in this call without returning a value.
[[noreturn]] void fail(const QString &message, ErrorKind kind = ErrorKind::General)
{
    throw EOleException(kind, message);
}

// Runs f and turns qpdf's exceptions into the engine's errors, prefixed with
// what was being done.
template<typename F>
auto guarded(const QString &doing, F &&f) -> decltype(f())
{
    // An EngineError passes through unchanged, so its message gets no second prefix. The handler
    // for std::exception has to stay last: qpdf's own exceptions derive from it, and it would take
    // them before their message detail could be used.
    try {
        return f();
    } catch (const EngineError &) {
        throw;
    } catch (const QPDFExc &e) {
        fail(doing + QStringLiteral(": ") + fromStd(e.getMessageDetail()));
    } catch (const QPDFSystemError &e) {
        fail(doing + QStringLiteral(": ") + fromStd(e.what()));
    } catch (const std::exception &e) {
        fail(doing + QStringLiteral(": ") + fromStd(e.what()));
    }
}

class Document;

class Page : public PdfPage
{
public:
    Page(QpdfPtr owner, QPDFObjectHandle object)
        : owner(std::move(owner))
        , object(std::move(object))
    {
    }
    // Keeps the QPDF alive as long as the page: the object handle alone does not, and a page may
    // outlive the document it was taken from.
    QpdfPtr owner;
    QPDFObjectHandle object;
};

class Pages : public PdfPages
{
public:
    explicit Pages(QpdfPtr owner)
        : m_owner(std::move(owner))
    {
    }

    int count() override
    {
        return guarded(QStringLiteral("Cannot count the pages"), [&] {
            return static_cast<int>(m_owner->getAllPages().size());
        });
    }

    PdfPagePtr item(int index) override
    {
        // Indices start at 0: in a document of 3 pages, 0 to 2 are accepted, while -1 and 3 fail.
        const auto &all = m_owner->getAllPages();
        if (index < 0 || static_cast<size_t>(index) >= all.size())
            fail(QStringLiteral("Page index %1 is outside the document (%2 pages)").arg(index).arg(all.size()));
        return std::make_shared<Page>(m_owner, all[static_cast<size_t>(index)]);
    }

private:
    QpdfPtr m_owner;
};

QString pdfDate(const QDateTime &when)
{
    // Qt gives the offset in seconds, negative west of UTC. The sign is taken off before the
    // division and written separately: -12600 becomes 210 minutes and ends the date with -03'30',
    // while UTC itself gives +00'00'.
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("'D:'yyyyMMddHHmmss"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1'%2'").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

class Information : public PdfDocumentInformation
{
public:
    explicit Information(QpdfPtr owner)
        : m_owner(std::move(owner))
    {
    }
    void setCreator(const QString &creator) override { set("/Creator", creator); }
    void setCreationDate(const QDateTime &when) override { set("/CreationDate", pdfDate(when)); }
    void setModificationDate(const QDateTime &when) override { set("/ModDate", pdfDate(when)); }

private:
    void set(const char *key, const QString &value)
    {
        // A document without a usable /Info gets a new dictionary, made an indirect object because
        // the trailer has to refer to it that way. Later calls find that dictionary and add to it.
        // The value goes in as UTF-8, from which qpdf picks the string encoding of the PDF.
        QPDFObjectHandle trailer = m_owner->getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            info = m_owner->makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toStdString()));
    }
    QpdfPtr m_owner;
};

// Shared by a document and the settings objects it hands out, so that a password set through one
// of them is there when save() looks. While both are empty, save() writes without encryption.
struct Protection
{
    QString userPassword;
    QString ownerPassword;
};

class Security : public PdfSecuritySettings
{
public:
    explicit Security(std::shared_ptr<Protection> protection)
        : m_protection(std::move(protection))
    {
    }
    void setUserPassword(const QString &password) override { m_protection->userPassword = password; }
    void setOwnerPassword(const QString &password) override { m_protection->ownerPassword = password; }

private:
    std::shared_ptr<Protection> m_protection;
};

class Document : public PdfDocument
{
public:
    explicit Document(QpdfPtr qpdf)
        : m_qpdf(std::move(qpdf))
        , m_protection(std::make_shared<Protection>())
    {
    }

    int pageCount() override { return pages()->count(); }
    // Each call makes a new, light view on the same QPDF, so pages added later show up in views
    // handed out earlier.
    PdfPagesPtr pages() override { return std::make_shared<Pages>(m_qpdf); }

    void addPage(const PdfPagePtr &page) override
    {
        // Only this module's own Page gives access to the qpdf object behind it. A null pointer
        // fails the cast too and ends in the same error.
        auto source = std::dynamic_pointer_cast<Page>(page);
        if (!source)
            fail(QStringLiteral("The page to append does not come from this engine"));
        guarded(QStringLiteral("Cannot append a page"), [&] {
            // The false argument puts the page last instead of first. A page that belongs to
            // another QPDF is imported as a copy.
            QPDFPageDocumentHelper(*m_qpdf).addPage(QPDFPageObjectHelper(source->object), false);
        });
        // qpdf copies stream data only when the document is written.
        m_sources.push_back(source->owner);
    }

    PdfDocumentInformationPtr info() override { return std::make_shared<Information>(m_qpdf); }
    PdfSecuritySettingsPtr securitySettings() override { return std::make_shared<Security>(m_protection); }

    void save(const QString &path) override
    {
        // QSaveFile writes to a temporary file and replaces the target only in commit(). If
        // anything throws before that, its destructor drops the temporary file and an existing
        // file at path stays as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            fail(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(path).absoluteFilePath(), file.errorString()));
        guarded(QStringLiteral("Cannot write %1").arg(path), [&] {
            // A short write has to become an exception, as the pipeline has no return value to
            // report it. The exception stops the writer, and guarded() adds the path to its
            // message.
            Pl_Function sink("folidex output", nullptr, [&file](unsigned char const *data, size_t len) {
                if (file.write(reinterpret_cast<const char *>(data), qint64(len)) != qint64(len))
                    throw std::runtime_error(file.errorString().toStdString());
            });
            QPDFWriter writer(*m_qpdf);
            writer.setOutputPipeline(&sink);
            // Packs objects into compressed streams, which makes the file smaller but needs PDF
            // 1.5 or later.
            writer.setObjectStreamMode(qpdf_o_generate);
            if (!m_protection->userPassword.isEmpty() || !m_protection->ownerPassword.isEmpty()) {
                // One password is enough to switch on encryption, here AES-256. All permissions
                // are granted, full printing included, and the metadata is encrypted as well. The
                // temporary strings behind the c_str() pointers live until this call returns.
                writer.setR6EncryptionParameters(m_protection->userPassword.toStdString().c_str(),
                                                 m_protection->ownerPassword.toStdString().c_str(),
                                                 true, true, true, true, true, true, qpdf_r3p_full, true);
            }
            writer.write();
        });
        // Reached only when the writer has finished without an exception, so a partly written file
        // never replaces the target.
        if (!file.commit())
            fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }

    QStringList warnings() override
    {
        // getWarnings() also empties qpdf's list: a second call returns only what has come up
        // since the first.
        QStringList list;
        for (const QPDFExc &w : m_qpdf->getWarnings())
            list.append(fromStd(w.what()));
        return list;
    }

private:
    QpdfPtr m_qpdf;
    std::shared_ptr<Protection> m_protection;
    std::vector<QpdfPtr> m_sources;
};

class Reader : public PdfReaderClass
{
public:
    // The null pointer means that no password was given, which openFile() tells apart from an
    // empty one: the first ends in PasswordRequired, the second in WrongPassword.
    PdfDocumentPtr open(const QString &path, int openMode) override { return openFile(path, nullptr, openMode); }
    PdfDocumentPtr open(const QString &path, const QString &password, int openMode) override
    {
        return openFile(path, &password, openMode);
    }

private:
    static PdfDocumentPtr openFile(const QString &path, const QString *password, int)
    {
        QFile file(path);
        if (!QFileInfo(path).isFile())
            fail(QStringLiteral("The file %1 does not exist").arg(path));
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        // The whole file is held in memory, so the file on disk can be closed or replaced while
        // the document is in use.
        auto bytes = std::make_shared<QByteArray>(file.readAll());
        const std::string name = path.toStdString();

        std::vector<std::string> candidates;
        if (password) {
            // Older encryption takes passwords in single-byte encodings, so the typed text is
            // tried in several forms. An "é" is the two bytes C3 A9 in UTF-8, but the single byte
            // E9 in Latin-1.
            candidates = QUtil::possible_repaired_encodings(password->toStdString());
            if (candidates.empty())
                candidates.push_back(password->toStdString());
        } else {
            // One attempt with the empty password opens plain files, and also encrypted ones that
            // need no password for reading.
            candidates.emplace_back();
        }

        for (size_t i = 0; i < candidates.size(); ++i) {
            // qpdf reads from the buffer without copying it. The deleter holds bytes so that the
            // buffer stays until the QPDF is gone. Each attempt gets a fresh QPDF, so nothing of a
            // failed one is carried over.
            auto qpdf = std::shared_ptr<QPDF>(new QPDF, [bytes](QPDF *p) { delete p; });
            // Keeps warnings off the error output; they are still collected for warnings().
            qpdf->setSuppressWarnings(true);
            try {
                qpdf->processMemoryFile(name.c_str(), bytes->constData(), size_t(bytes->size()),
                                        candidates[i].c_str());
                return std::make_shared<Document>(qpdf);
            } catch (const QPDFExc &e) {
                // Only a password error leads to the next candidate; any other error ends the
                // search at once.
                if (e.getErrorCode() != qpdf_e_password)
                    fail(QStringLiteral("Cannot open %1: %2").arg(path, fromStd(e.getMessageDetail())));
                if (!password)
                    fail(QString::fromLatin1(PasswordRequiredMessage), ErrorKind::PasswordRequired);
                // With 3 candidates, failures at i = 0 and 1 go on to the next one, and i = 2
                // reports the wrong password.
                if (i + 1 == candidates.size())
                    fail(QStringLiteral("The password does not open %1").arg(path), ErrorKind::WrongPassword);
            } catch (const std::exception &e) {
                fail(QStringLiteral("Cannot open %1: %2").arg(path, fromStd(e.what())));
            }
        }
        // The list is never empty and its last candidate returns or throws, so this only closes
        // the function for the compiler.
        fail(QStringLiteral("Cannot open %1").arg(path));
    }
};

class Module : public PdfSharpModule
{
public:
    PdfReaderClassPtr createReader() override { return std::make_shared<Reader>(); }
    PdfDocumentPtr createDocument() override
    {
        auto qpdf = std::make_shared<QPDF>();
        // Gives the new QPDF a valid structure without pages, which addPage() needs to build on.
        qpdf->emptyPDF();
        return std::make_shared<Document>(qpdf);
    }
    XGraphicsClassPtr createGraphicsClass() override { fail(QStringLiteral("Drawing is not available yet")); }
    XImageClassPtr createImageClass() override { fail(QStringLiteral("Pictures are not available yet")); }
};

} // namespace

} // namespace PdfSharp

// C linkage keeps the name unmangled, so that it can be looked up in the loaded library. The
// version is compared before any virtual call, since a caller built for a different interface
// would use the wrong layout; it gets null. The module is a static object, built on the first
// call: callers must not delete it.
extern "C" __attribute__((visibility("default"))) PdfSharp::PdfSharpModule *folidexPdfSharpModule(int interfaceVersion)
{
    static PdfSharp::Module module;
    return interfaceVersion == PdfSharp::ModuleInterfaceVersion ? &module : nullptr;
}
