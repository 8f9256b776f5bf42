#pragma once

// What an output keeps of its sources' document-level structure: the
// structure tree of tagged files (StructTree.cpp), optional content
// (Layers.cpp), the form's default resources (FormResources.cpp) and the
// catalog entries that go with them.
//
// Each part first works out, for every source separately, what that source
// contributes: from the source's own objects and the copies its kept pages
// got, never from what the output holds. One step for the whole output then
// combines the contributions and makes the output's objects.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;

// Handles are mutable here and below: qpdf's accessors are not const.
struct KeptPage
{
    mutable QPDFObjectHandle source; // the page in its source
    mutable QPDFObjectHandle copied; // the page object copied: source, or its twin in the copier
    mutable QPDFObjectHandle copy;   // the first copy of the page in the output
};

// One source as an output holds it.
struct SourceInstance
{
    PdfFile *file = nullptr;
    // The file whose objects the pages were copied from: file itself, or an
    // earlier opening of the same file, whose copies this one shares.
    PdfFile *copier = nullptr;
    QPDF *output = nullptr;
    PdfFile *outputFile = nullptr;
    std::vector<KeptPage> pages; // in the output's page order
    std::map<QPDFObjGen, QPDFObjectHandle> copyOfPage;
    bool allPages = false; // every page of the source is kept

    // What the output holds for an object that came along with a kept page
    // (a resource, a layer, a font of the form): the object the output's
    // pages reach. Other objects are taken in the same way.
    QPDFObjectHandle copyOf(QPDFObjectHandle sourceObject) const;
    // The same object as an output object of its own that the output may
    // change (an XObject that gets a structure key), which the pages then
    // reach instead.
    QPDFObjectHandle editable(QPDFObjectHandle sourceObject) const;
};

// Copies values of one source into the output. An indirect object is first
// offered to `known`, which gives the output's object for it (a null object
// to drop the reference) or nothing when it does not know it; pages it does
// not know become null. Other indirect dictionaries and arrays are copied
// once each, streams through `streams` (qpdf's copy when not given).
class ValueCopier
{
public:
    using Known = std::function<std::optional<QPDFObjectHandle>(QPDFObjectHandle)>;
    using Streams = std::function<QPDFObjectHandle(QPDFObjectHandle)>;
    ValueCopier(QPDF &output, Known known = {}, Streams streams = {});
    QPDFObjectHandle copy(QPDFObjectHandle value);

private:
    QPDFObjectHandle copy(QPDFObjectHandle value, int depth);
    QPDF &m_output;
    Known m_known;
    Streams m_streams;
    std::map<QPDFObjGen, QPDFObjectHandle> m_copies;
};

// What an output takes from the catalog of its first source: the page mode
// and layout, the language, and the viewer preferences and /MarkInfo, these
// two copied into the output. Null where the source has none.
struct FirstCatalog
{
    QPDFObjectHandle pageMode = QPDFObjectHandle::newNull();
    QPDFObjectHandle pageLayout = QPDFObjectHandle::newNull();
    QPDFObjectHandle language = QPDFObjectHandle::newNull();
    QPDFObjectHandle viewerPreferences = QPDFObjectHandle::newNull();
    QPDFObjectHandle markInfo = QPDFObjectHandle::newNull();
};
FirstCatalog readFirstCatalog(QPDF &output, QPDF &first);

// A number, name, string or boolean made anew, so that it can go into another
// file; null for anything else (arrays and dictionaries included). See
// copyWithoutReferences for a copy that keeps direct arrays.
QPDFObjectHandle scalarCopy(QPDFObjectHandle value);

// Run once when an output is saved, after its links are resolved. Never
// throws: what cannot be kept is left out, with a warning in the output's
// warnings.
void keepDocumentStructure(PdfFile &output);

} // namespace PdfSharp::Engine
