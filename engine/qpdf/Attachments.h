#pragma once

// Files embedded in documents (not those of file-attachment annotations,
// which go with their pages): reading a source's, and writing every source's
// into an output under names of their own.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QStringList>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PdfSharp::Engine {

// A source's embedded files: name (bytes as stored) -> file specification.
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
    // Adds files, read from the file from.
    void addSource(QPDF &from, const AttachmentList &files);
    bool empty() const { return m_files.empty(); }
    // Copies every file into output and writes its tree, replacing any it
    // had; none when there are no files.
    void write(QPDF &output) const;

private:
    struct File
    {
        std::string name;
        QPDF *from;
        QPDFObjectHandle spec;
    };
    std::vector<File> m_files;
    std::set<std::string> m_taken;
};

} // namespace PdfSharp::Engine
