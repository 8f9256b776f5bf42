#pragma once

// Named destinations: reading them from a source, deciding which an output
// keeps and under which name, and writing the output's tree. Also the name
// and number trees the other parts of the document structure are kept in.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PdfSharp::Engine {

// Tells the documents an output takes pages from apart: every opened or new
// document gets its own, never given again.
using SourceId = std::uint64_t;

// The entries of a name tree (keys as stored, in bytes) or a number tree, in
// the order they are found. A tree that loops, or nodes that are not what
// they should be, are passed over; damaged is then set.
struct TreeEntries
{
    std::vector<std::pair<std::string, QPDFObjectHandle>> names;
    std::vector<std::pair<long long, QPDFObjectHandle>> numbers;
    bool damaged = false;
};
TreeEntries readNameTree(QPDFObjectHandle root);
TreeEntries readNumberTree(QPDFObjectHandle root);

// A balanced tree of the given entries, which must be sorted (name trees by
// their bytes, number trees by their numbers) and unique.
QPDFObjectHandle makeNameTree(QPDF &qpdf, const std::vector<std::pair<std::string, QPDFObjectHandle>> &entries);
QPDFObjectHandle makeNumberTree(QPDF &qpdf, const std::vector<std::pair<long long, QPDFObjectHandle>> &entries);

// How a name taken is told apart: "name-2", "name-3"... by default; for
// file names the number goes before the extension ("data-2.csv").
struct NameSuffix
{
    char separator = '-';
    int first = 2;
    bool beforeExtension = false;
};

// name with the suffix numbered n, in the encoding of the name (UTF-16
// names get a UTF-16 suffix).
std::string withSuffix(const std::string &name, int n, const NameSuffix &how = {});

// The one way of making a name unique: name itself when isTaken says it is
// free, else the first free one of its suffixed forms, from how.first on.
std::string freeName(const std::string &name, const std::function<bool(const std::string &)> &isTaken,
                     const NameSuffix &how = {});

// Where a destination leads: a page of the source and the view after it.
struct Target
{
    QPDFObjGen page;       // (0, 0) when it names no page
    QPDFObjectHandle dest; // the explicit destination in the source
    // Direct copies of what follows the page, fit for any file; made when
    // needed, as a manual holds tens of thousands of destinations.
    std::vector<QPDFObjectHandle> view() const;
};

// A named destination of a source: by a string, through the /Names /Dests
// tree, or by a PDF name, through the catalog's older /Dests dictionary.
struct NameKey
{
    bool dictionary = false;
    std::string name; // bytes as stored; without the slash for a PDF name
    auto operator<=>(const NameKey &) const = default;
};

// The named destinations of one file, read once.
struct DestinationIndex
{
    // In the order they are kept: the tree's, then the dictionary's.
    std::vector<std::pair<NameKey, Target>> entries;
    std::map<NameKey, size_t> byKey;
    std::map<QPDFObjGen, std::vector<size_t>> byPage; // entries leading to each page
    QStringList problems;

    // The view of each entry, by entry, when read ahead for a merge (which
    // keeps them all); empty otherwise.
    std::vector<std::vector<QPDFObjectHandle>> views;

    DestinationIndex() = default;
    explicit DestinationIndex(QPDF &qpdf);
    // Fills views (left empty when a view cannot be read).
    void readViews();
    // The view of entries[entry]: the one read ahead, or one made now.
    std::vector<QPDFObjectHandle> viewOf(size_t entry) const;
    const Target *find(const NameKey &key) const;
    // Follows a destination (an array, a name or string, a << /D ... >>
    // dictionary) to its target; the name it goes through is set when it
    // goes through one. Nothing for a destination that leads nowhere, or to
    // a page number (meant for another file).
    std::optional<Target> resolve(QPDFObjectHandle dest, std::optional<NameKey> *through = nullptr) const;
};

// The named destinations of each source that an output keeps, under the name
// each gets in the output.
class NameMap
{
public:
    // Keeps those names of source whose target is one of its kept pages
    // (source page -> the page in the output). Sources are added in the
    // output's order: the first keeps its names as they are, a later one's
    // name already taken gets a suffix.
    void addSource(SourceId source, const DestinationIndex &index, const std::map<QPDFObjGen, QPDFObjectHandle> &kept);

    // The output's name for a name of source; nothing when it is not kept.
    const std::string *find(SourceId source, const NameKey &key) const;

    // Writes the tree of every kept name into output's catalog (none when no
    // name is kept), replacing any tree it had.
    void write(QPDF &output) const;

private:
    std::map<std::pair<SourceId, NameKey>, std::string> m_names;
    std::map<std::string, QPDFObjectHandle> m_destinations; // by output name
    std::map<std::string, int> m_lastSuffix;                // by the name it was added to
};

// A direct copy of item made from its text, direct arrays and dictionaries
// included, for values that hold no references (a destination's view); null
// for an indirect item. See scalarCopy for scalars alone.
QPDFObjectHandle copyWithoutReferences(QPDFObjectHandle item);

} // namespace PdfSharp::Engine
