/*
 * Gathers the embedded files of source documents and writes them into an output under unique
 * names. readAttachments gives one source's list and its problems. addSource settles names at
 * once, so the order of its calls decides who keeps a name, while write copies the entries later,
 * running each through the Taker of its source.
 */
#include "engine/qpdf/structure/Attachments.h"

#include "engine/qpdf/structure/Names.h"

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
    for (auto &[name, entry] : entries.names) {
        if (!entry.isDictionary()) {
            entries.damaged = true;
            continue;
        }
        // The first entry of a name wins; a later one is dropped without counting as damage.
        if (seen.insert(name).second)
            list.files.emplace_back(name, entry);
    }
    if (entries.damaged)
        list.problems.append(QStringLiteral("its embedded files are damaged; those that could be read were kept"));
    return list;
}

void AttachmentMap::addSource(Taker take, const AttachmentList &files)
{
    // One Taker serves all files of the source, so state it holds is shared among them.
    auto shared = std::make_shared<Taker>(std::move(take));
    for (const auto &[name, entry] : files.files) {
        NameSuffix how;
        how.beforeExtension = true;
        const std::string unique = freeName(
            name, [&](const std::string &candidate) { return m_taken.count(candidate) != 0; }, how);
        m_taken.insert(unique);
        m_files.push_back({unique, shared, entry});
    }
}

void AttachmentMap::write(QPDF &output) const
{
    QPDFObjectHandle root = output.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    // With no files, a tree already in the output is removed, and no /Names is created.
    if (m_files.empty()) {
        if (names.isDictionary())
            names.removeKey("/EmbeddedFiles");
        return;
    }
    // A name tree needs its keys in order, which the map provides.
    std::map<std::string, QPDFObjectHandle> sorted;
    for (const File &file : m_files)
        sorted.emplace(file.name, (*file.take)(file.entry));
    if (!names.isDictionary()) {
        names = QPDFObjectHandle::newDictionary();
        root.replaceKey("/Names", names);
    }
    names.replaceKey(
        "/EmbeddedFiles",
        makeNameTree(output, std::vector<std::pair<std::string, QPDFObjectHandle>>(sorted.begin(), sorted.end())));
}

} // namespace PdfSharp::Engine
