/*
 * Gathers embedded files from the name trees of sources and writes them as one tree.
 * readAttachments() yields a list for a source, addSource() gives its entries unique names, and
 * write() copies them into the output. Sources are kept as plain pointers, so each must stay alive
 * until write() is done.
 */
#include "engine/qpdf/Attachments.h"

#include "engine/qpdf/Names.h"

#include <map>

namespace PdfSharp::Engine {

AttachmentList readAttachments(QPDF &qpdf)
{
    AttachmentList list;
    QPDFObjectHandle names = qpdf.getRoot().getKey("/Names");
    if (!names.isDictionary() || !names.hasKey("/EmbeddedFiles"))
        return list;
    TreeEntries entries = readNameTree(names.getKey("/EmbeddedFiles"));
    std::set<std::string> seen;
    for (auto &[name, spec] : entries.names) {
        if (!spec.isDictionary()) {
            entries.damaged = true;
            continue;
        }
        // The first of several entries with the same name wins; later ones are dropped without a
        // problem being reported.
        if (seen.insert(name).second)
            list.files.emplace_back(name, spec);
    }
    if (entries.damaged)
        list.problems.append(QStringLiteral("its embedded files are damaged; those that could be read were kept"));
    return list;
}

void AttachmentMap::addSource(QPDF &from, const AttachmentList &files)
{
    for (const auto &[name, spec] : files.files) {
        std::string unique = name;
        // With the name and its form for 2 both taken, n goes on to 3.
        for (int n = 2; m_taken.count(unique); ++n)
            unique = withSuffix(name, n, true);
        m_taken.insert(unique);
        m_files.push_back({unique, &from, spec});
    }
}

void AttachmentMap::write(QPDF &output) const
{
    QPDFObjectHandle root = output.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    if (m_files.empty()) {
        if (names.isDictionary())
            names.removeKey("/EmbeddedFiles");
        return;
    }
    // A name tree needs its keys in order, which the map's byte order gives. addSource() made the
    // names unique, so emplace() drops none.
    std::map<std::string, QPDFObjectHandle> sorted;
    for (const File &file : m_files) {
        // qpdf copies indirect objects only.
        QPDFObjectHandle spec = file.spec.isIndirect() ? file.spec : file.from->makeIndirectObject(file.spec);
        sorted.emplace(file.name, output.copyForeignObject(spec));
    }
    if (!names.isDictionary()) {
        names = QPDFObjectHandle::newDictionary();
        root.replaceKey("/Names", names);
    }
    names.replaceKey("/EmbeddedFiles",
                     makeNameTree(output, std::vector<std::pair<std::string, QPDFObjectHandle>>(sorted.begin(), sorted.end())));
}

} // namespace PdfSharp::Engine
