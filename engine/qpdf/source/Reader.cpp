#include "engine/qpdf/source/Reader.h"

#include "engine/qpdf/files/ReadOnlyFile.h"
#include "engine/qpdf/module/Document.h"
#include "engine/qpdf/source/Errors.h"

#include <qpdf/InputSource.hh>
#include <qpdf/QUtil.hh>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace PdfSharp::Engine {

namespace {

// Opens path for reading when it is a regular file, without waiting on it
// (see ReadOnlyFile::open). Returns the descriptor and fills identity; throws
// EOleException naming the file.
int openRegularFile(const QString &path, FileIdentity &identity)
{
    const QString shown = QDir::toNativeSeparators(path);
    QString cause;
    const int fd = ReadOnlyFile::open(path, identity, cause);
    if (fd < 0)
        fail(QStringLiteral("Cannot open %1: %2").arg(shown, cause));
    if (identity.size == 0) {
        ReadOnlyFile::close(fd);
        fail(QStringLiteral("Cannot open %1: the file is empty").arg(shown));
    }
    return fd;
}

// Reads a file through a buffer. qpdf reads its input in tiny pieces
// (its tokenizer asks for 128 bytes, then seeks back to where the token ended),
// which on a plain file means hundreds of thousands of system calls per file;
// here most of them are copies out of the buffer.
class BufferedFileSource : public InputSource
{
public:
    // Takes over fd.
    BufferedFileSource(int fd, qpdf_offset_t size, std::string name)
        : m_fd(fd)
        , m_name(std::move(name))
        , m_buffer(BufferSize)
        , m_size(size)
    {
    }
    ~BufferedFileSource() override { ReadOnlyFile::close(m_fd); }
    BufferedFileSource(const BufferedFileSource &) = delete;
    BufferedFileSource &operator=(const BufferedFileSource &) = delete;

    qpdf_offset_t findAndSkipNextEOL() override
    {
        // As qpdf's own sources do: the offset of the next end of line, and
        // the position after the run of CR and LF that starts there.
        qpdf_offset_t result = -1;
        while (m_position < m_size) {
            const char *data = window(m_position);
            const size_t available = size_t(m_bufferStart + qpdf_offset_t(m_bufferLength) - m_position);
            if (available == 0) {
                m_position = m_size;
                break;
            }
            const char *end = data + available;
            if (result < 0) {
                const char *p = data;
                while (p < end && *p != '\r' && *p != '\n')
                    ++p;
                m_position += p - data;
                if (p == end)
                    continue;
                result = m_position;
                ++m_position;
                continue;
            }
            const char *p = data;
            while (p < end && (*p == '\r' || *p == '\n'))
                ++p;
            m_position += p - data;
            if (p < end)
                break;
        }
        if (result < 0) {
            m_position = m_size;
            result = m_size;
        }
        return result;
    }

    // Whether the file is still the one opened as identity, and no read of it
    // failed or found it shorter than it was.
    bool stillAsOpened(const FileIdentity &identity) const
    {
        FileIdentity now;
        return !m_readFailed && ReadOnlyFile::currentIdentity(m_fd, now) && now == identity;
    }

    const std::string &getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_position; }

    void seek(qpdf_offset_t offset, int whence) override
    {
        // Offsets come from the file, so the sum may not fit.
        const qpdf_offset_t base = whence == SEEK_CUR ? m_position : whence == SEEK_END ? m_size : 0;
        qpdf_offset_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0)
            throw std::runtime_error("an offset points outside the file");
        m_position = target;
    }

    void rewind() override { m_position = 0; }

    size_t read(char *buffer, size_t length) override
    {
        last_offset = m_position;
        size_t done = 0;
        while (done < length && m_position < m_size) {
            const size_t wanted = length - done;
            if (wanted >= DirectRead && !inBuffer(m_position)) {
                // Stream data, read in large pieces, goes straight to the
                // caller.
                const size_t n = readAt(buffer + done, wanted, m_position);
                if (n == 0)
                    break;
                done += n;
                m_position += qpdf_offset_t(n);
                continue;
            }
            const char *data = window(m_position);
            const size_t available = size_t(m_bufferStart + qpdf_offset_t(m_bufferLength) - m_position);
            if (available == 0)
                break;
            const size_t n = std::min(available, wanted);
            std::memcpy(buffer + done, data, n);
            done += n;
            m_position += qpdf_offset_t(n);
        }
        return done;
    }

    void unreadCh(char) override
    {
        if (m_position > 0)
            --m_position;
    }

private:
    // The tokenizer's small reads go through the buffer; larger reads (stream
    // data) bypass it. Objects are read at scattered places and each refill
    // copies the whole buffer, so it stays small: at 8 kB a split reads about
    // as many bytes as through stdio, a 128 kB buffer read ten times more.
    static constexpr size_t BufferSize = 8 * 1024;
    static constexpr size_t DirectRead = 4 * 1024;

    bool inBuffer(qpdf_offset_t offset) const
    {
        return offset >= m_bufferStart && offset < m_bufferStart + qpdf_offset_t(m_bufferLength);
    }

    // The buffered bytes from offset on (offset must lie before the end of
    // the file), filling the buffer when it does not hold that offset.
    const char *window(qpdf_offset_t offset)
    {
        if (!inBuffer(offset)) {
            m_bufferStart = offset;
            m_bufferLength = 0;
            m_bufferLength = readAt(m_buffer.data(), m_buffer.size(), offset);
        }
        return m_buffer.data() + (offset - m_bufferStart);
    }

    size_t readAt(char *into, size_t length, qpdf_offset_t offset)
    {
        size_t n = 0;
        try {
            n = ReadOnlyFile::readAt(m_fd, into, length, offset, m_name);
        } catch (...) {
            m_readFailed = true;
            throw;
        }
        if (n == 0 && offset < m_size)
            m_readFailed = true;
        return n;
    }

    int m_fd;
    std::string m_name;
    std::vector<char> m_buffer;
    qpdf_offset_t m_size = 0;
    qpdf_offset_t m_position = 0;
    qpdf_offset_t m_bufferStart = 0;
    size_t m_bufferLength = 0;
    std::atomic<bool> m_readFailed = false;
};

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
        std::vector<std::string> candidates{std::string()};
        if (password && !password->isEmpty()) {
            // Files with RC4 or AES-128 encryption take passwords in a single-byte
            // encoding; qpdf lists what a typed (UTF-8) password may have become.
            candidates = QUtil::possible_repaired_encodings(password->toStdString());
        }

        const std::string description = path.toStdString();
        for (size_t i = 0; i < candidates.size(); ++i) {
            auto file = std::make_shared<PdfFile>();
            file->path = path;
            file->qpdf = std::make_shared<QPDF>();
            file->qpdf->setSuppressWarnings(true);
            // Read from the file, on demand, through a buffer. A save over
            // this file renames a new one into place, so what is open here
            // stays readable.
            FileIdentity identity;
            const int fd = openRegularFile(path, identity);
            file->identity = identity;
            auto source = std::make_shared<BufferedFileSource>(fd, qpdf_offset_t(identity.size), description);
            file->stillAsOpened = [source, identity] { return source->stillAsOpened(identity); };
            try {
                file->qpdf->processInputSource(source, candidates[i].c_str());
                file->collectWarnings();
                return makeDocument(std::move(file));
            } catch (const QPDFExc &e) {
                if (e.getErrorCode() != qpdf_e_password)
                    fail(QStringLiteral("Cannot open %1: it is not a PDF file or it is damaged beyond repair (%2)")
                             .arg(shown, describe(e)));
                if (!password || password->isEmpty())
                    fail(QString::fromLatin1(PasswordRequiredMessage), ErrorKind::PasswordRequired);
            } catch (const std::exception &e) {
                fail(QStringLiteral("Cannot open %1: %2").arg(shown, describe(e)));
            }
        }
        fail(QStringLiteral("Cannot open %1: the password is wrong").arg(shown), ErrorKind::WrongPassword);
    }
};

} // namespace

PdfReaderClassPtr makeReader()
{
    return std::make_shared<Reader>();
}

} // namespace PdfSharp::Engine
