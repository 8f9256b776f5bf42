#pragma once

// Files embedded in documents (not those of file-attachment annotations,
// which go with their pages): reading a source's, and writing every source's
// into an output under names of their own.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QStringList>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PdfSharp::Engine {

// A source's embedded files: name (bytes as stored) -> the dictionary that
// describes the file and holds it.
struct AttachmentList
{
    std::vector<std::pair<std::string, QPDFObjectHandle>> files;
    QStringList problems;
};
AttachmentList readAttachments(QPDF &qpdf);

// The embedded files of an output, added source by source in the output's
// order: a name already taken gets a suffix before its extension.
class AttachmentMap
{
public:
    // Takes a value of a source into the output.
    using Taker = std::function<QPDFObjectHandle(QPDFObjectHandle)>;
    // Adds files of a source, which take brings into the output.
    void addSource(Taker take, const AttachmentList &files);
    bool empty() const { return m_files.empty(); }
    // Takes every file into output and writes its tree, replacing any it
    // had; none when there are no files.
    void write(QPDF &output) const;

private:
    struct File
    {
        std::string name;
        std::shared_ptr<Taker> take;
        QPDFObjectHandle entry;
    };
    std::vector<File> m_files;
    std::set<std::string> m_taken;
};

} // namespace PdfSharp::Engine
