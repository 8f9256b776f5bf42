#pragma once

// What an output document holds of its sources without copying it. A page
// taken from another document becomes a new page object of the output whose
// values lead into the source through placeholders (see Writer.h): its
// contents, resources, fonts and images stay in the source and are written
// from there when the output is saved. What the output changes (annotations,
// actions, structure elements, an XObject that gets a structure key) gets an
// output copy of its own, which also replaces the source object wherever the
// source refers to it, so that every path to it leads to one object. Plain
// links stay placeholders until their destinations change (see Links.h), and
// on a later copy of a page they are clones: the same link written again.
// Widgets are the exception: qpdf rebuilds them with their fields (see
// Annotations.h), and its copies replace the source's.

#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/writer/StreamCheck.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace PdfSharp::Engine {

class PdfWriter;

// The objects of one source file that an output reaches. A second opening of
// the same unchanged file shares them.
struct SourceObjects
{
    // The file on disk, as opened, and whether anything of it was changed
    // through the engine: another opening may share these objects only when
    // it is the same file, unchanged.
    std::optional<FileIdentity> identity;
    bool changed = false;
    // The opening new objects are read from; null once every opening was let
    // go.
    PdfFile *reader = nullptr;

    // An opening whose QPDF the writer reads: the first, and a second one
    // that took over once the first was let go.
    struct Opening
    {
        PdfFile *file = nullptr;
        bool written = false;                 // written ahead and let go
        int part = 0;                         // its source in the writer that wrote it ahead
        std::vector<QPDFObjGen> placeholders; // the output's, leading into it
        std::vector<std::uint32_t>
            placeholderPages;           // by placeholder: the source page it was made for, from 1; 0 for none
        std::vector<QPDFObjGen> clones; // those of them that are clones
    };
    std::vector<Opening> openings;

    // Source object -> the output's placeholder for it, and the opening it
    // was made for.
    std::map<QPDFObjGen, std::pair<QPDFObjectHandle, size_t>> placeholders;
    // Source object -> the output object that replaces it: a copy the output
    // changes, or a page's first copy. In the order made.
    std::map<QPDFObjGen, QPDFObjectHandle> copies;
    std::vector<QPDFObjGen> copyOrder;
    // Source object (a dictionary reached through a placeholder) -> entries
    // the output holds differently, as values of the source (see
    // PdfWriter::addOverride).
    std::map<QPDFObjGen, std::map<std::string, QPDFObjectHandle>> overrides;
    // Placeholders that stand for copies of their own (see clone()) ->
    // the source object, and the entries the copy holds differently.
    struct Clone
    {
        QPDFObjGen original;
        std::map<std::string, QPDFObjectHandle> entries;
    };
    std::map<QPDFObjGen, Clone> clones;
};

// What a writer needs to know of one opening (PdfWriter::addSource and the
// rest), taken from the imports at one moment, so that it can be told on
// another thread while the imports go on changing.
struct OpeningRegistration
{
    QPDF *source = nullptr;
    int twinOf = 0;
    std::vector<std::pair<QPDFObjGen, QPDFObjGen>> placeholders; // in the output, in the source
    std::vector<std::uint32_t> placeholderPages;                 // as SourceObjects::Opening's
    std::vector<std::pair<QPDFObjGen, SourceObjects::Clone>> clones;
    std::vector<std::pair<QPDFObjGen, QPDFObjGen>> replacements; // in the source, in the output
    std::vector<std::tuple<QPDFObjGen, std::string, QPDFObjectHandle>> overrides;
    // For the writer's check of the streams it copies: the file's name, and
    // what was checked of it already.
    std::string name;
    std::shared_ptr<CheckedStreams> checkedStreams;

    // Adds the opening to writer as a source; returns its number there.
    int applyTo(PdfWriter &writer) const;
};

class OutputImports
{
public:
    explicit OutputImports(QPDF &output)
        : m_output(output)
    {
    }

    // The objects of the file whose objects pages are copied from (copier),
    // made on first use.
    SourceObjects &of(PdfFile &copier);
    // The entry of another opening of copier's file (unchanged, let go after
    // it was written ahead) that copier now reads for; nothing when there is
    // none.
    SourceObjects *twinOf(const PdfFile &copier);

    // What the output holds for an indirect object of the source: its copy,
    // or a placeholder standing for it.
    QPDFObjectHandle reference(SourceObjects &objects, QPDFObjectHandle sourceObject);
    // A value of the source made fit for the output: direct arrays and
    // dictionaries rebuilt, indirect objects through reference().
    QPDFObjectHandle convert(SourceObjects &objects, QPDFObjectHandle value);
    // An output object holding what object (a dictionary, array or stream of
    // the source) holds, converted, which replaces it from now on; the same
    // copy when asked again. A stream copy holds the source's data as
    // stored.
    QPDFObjectHandle copy(SourceObjects &objects, QPDFObjectHandle object);
    // Like convert, but every dictionary and array reached is copied too
    // (for actions and file specifications the output may change); streams
    // and pages are referenced.
    QPDFObjectHandle copyDeep(SourceObjects &objects, QPDFObjectHandle value);
    // A placeholder standing for a copy of its own of sourceObject (an
    // indirect dictionary of the source): the writer writes it from the
    // source under a number of its own, with the entries overrideEntry sets,
    // while references to sourceObject still lead to the object itself (or
    // what replaces it). For a link on a later copy of a page, which needs
    // only a /P of its own: many fewer objects than a copy made here.
    QPDFObjectHandle clone(SourceObjects &objects, QPDFObjectHandle sourceObject);
    // Notes that the output object copy replaces sourceObject from now on
    // (a page's first copy, an annotation's), unless something replaces it
    // already: references to it lead there.
    void replacedBy(SourceObjects &objects, QPDFObjectHandle sourceObject, QPDFObjectHandle copy);
    // Like replacedBy, but copy also takes the place of an earlier
    // replacement: a widget rebuilt with its field after the page was added.
    void replaceCopy(SourceObjects &objects, QPDFObjectHandle sourceObject, QPDFObjectHandle copy);

    // The output writes the dictionary placeholder stands for with key
    // holding value (a direct value of its source) instead: a change that
    // needs no copy of the dictionary. A copy made later (copy(), editable())
    // holds the change too. For a clone the change is its own, and value may
    // also be an object of the output (not a placeholder). The source's lock
    // is held.
    void overrideEntry(QPDFObjectHandle placeholder, const std::string &key, QPDFObjectHandle value);
    // Gives every dictionary with entries overridden a copy of its own that
    // holds them, and every clone becomes the copy it stands for, for a
    // writer that knows neither (QPDFWriter).
    void copyOverridden();

    // The source object a placeholder of the output stands for, with the
    // file to read it from (the caller holds its lock); nothing for an
    // object of the output's own, or for one whose source was let go.
    std::optional<std::pair<PdfFile *, QPDFObjectHandle>> sourceOf(QPDFObjectHandle outputObject) const;
    // Whether object is a placeholder.
    bool isPlaceholder(QPDFObjectHandle outputObject) const;

    // While one lives, the placeholders made are noted as made for page (from
    // 1) of the source whose page is being copied: what a writer reaches
    // through them belongs to that page.
    class PageScope
    {
    public:
        PageScope(OutputImports &imports, int page)
            : m_imports(imports)
            , m_before(std::exchange(imports.m_page, std::uint32_t(page)))
        {
        }
        ~PageScope() { m_imports.m_page = m_before; }
        PageScope(const PageScope &) = delete;
        PageScope &operator=(const PageScope &) = delete;

    private:
        OutputImports &m_imports;
        std::uint32_t m_before;
    };
    // Whether object is a placeholder whose source was let go.
    bool isGone(QPDFObjectHandle outputObject) const;
    // value itself, or for a placeholder an output copy of its source object
    // (see copy()) that the output may change. Throws std::runtime_error for
    // a placeholder whose source was let go.
    QPDFObjectHandle editable(QPDFObjectHandle value);

    // Tells writer what it needs to write the output: every opening not
    // written ahead as a source, with its placeholders and replacements.
    // Openings written ahead are passed over.
    void prepareWriter(PdfWriter &writer) const;
    // What a writer needs to know to write opening, one of objects'.
    OpeningRegistration registration(const SourceObjects &objects, const PdfFile &opening) const;
    // Notes that opening was written ahead as source part of a writer,
    // which then writes the whole output: no placeholder leads into it any
    // more.
    void wroteAhead(SourceObjects &objects, PdfFile &opening, int part);

    const std::vector<std::unique_ptr<SourceObjects>> &all() const { return m_sources; }

private:
    // Turns the clone placeholder into the output dictionary it stands for,
    // which it then is; placeholder then leads into no source.
    void materialise(SourceObjects &objects, QPDFObjectHandle placeholder);
    // The entries of a dictionary of the source, converted.
    std::map<std::string, QPDFObjectHandle> convertedItems(SourceObjects &objects, QPDFObjectHandle dict);
    QPDFObjectHandle placeholder(SourceObjects &objects, QPDFObjectHandle sourceObject);
    QPDFObjectHandle copyDeep(SourceObjects &objects, QPDFObjectHandle value, int depth);
    static size_t openingOf(const SourceObjects &objects, const PdfFile &file);

    QPDF &m_output;
    std::vector<std::unique_ptr<SourceObjects>> m_sources;
    std::map<const PdfFile *, SourceObjects *> m_byFile;
    // Output placeholder -> its entry and source object.
    std::map<QPDFObjGen, std::pair<SourceObjects *, QPDFObjGen>> m_targets;
    std::uint32_t m_page = 0; // see PageScope
};

// The imports of output, made on first use.
OutputImports &importsOf(PdfFile &output);

} // namespace PdfSharp::Engine
