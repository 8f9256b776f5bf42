/*
 * Rebuilds the document-level parts of an output from its sources: named destinations, links,
 * bookmarks, page labels, embedded files, page mode and XMP metadata. writeNavigation does this
 * for the whole output, names first, because links and bookmarks are resolved with the names the
 * output gives. A source can also be settled early: nameSettled adds its names, settleNavigation
 * then takes its bookmarks and labels, and writeNavigation uses those instead of reading the
 * source. Outlines, labels and attachments are cached in the file's import state.
 */
#include "engine/qpdf/structure/Navigation.h"

#include "engine/qpdf/copy/Import.h"
#include "engine/qpdf/save/Settle.h"
#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/structure/Attachments.h"
#include "engine/qpdf/structure/Metadata.h"
#include "engine/qpdf/structure/Names.h"
#include "engine/qpdf/structure/Outlines.h"
#include "engine/qpdf/structure/PageLabels.h"
#include "engine/qpdf/structure/Structure.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <set>

namespace PdfSharp::Engine {

namespace {

// The parts of a file's structure, read once however many documents take
// pages from it (the outline: sourceOutline).
const LabelTable &labelsOf(PdfFile &file)
{
    ImportState &state = importState(file);
    if (!state.labels)
        state.labels = std::make_shared<const LabelTable>(readPageLabels(*file.qpdf));
    return *state.labels;
}

const AttachmentList &attachmentsOf(PdfFile &file)
{
    ImportState &state = importState(file);
    if (!state.attachments)
        state.attachments = std::make_shared<const AttachmentList>(readAttachments(*file.qpdf));
    return *state.attachments;
}

// A source of the output: the opening its pages were taken from, the file
// its objects are read from (a second opening of a file reads the first
// one's, which are the same), and the copy of its first page.
struct SourcePart
{
    SourceId source;
    PdfFile *reader;
    QPDFObjectHandle firstPage;
    ValueTaker take;                      // brings a value of reader into the output; none once it was settled
    const SettledPart *settled = nullptr; // what settling it took early
};

// The title of the item that stands for a source in a merge: its document
// title, else its file name without ".pdf".
std::string sourceTitle(PdfFile &source, size_t number)
{
    QPDFObjectHandle title = source.qpdf->getTrailer().getKey("/Info").getKey("/Title");
    // A title of nothing but white space counts as none. The stored bytes are returned, not the
    // UTF-8 text used for the test.
    if (title.isString() && !QString::fromStdString(title.getUTF8Value()).trimmed().isEmpty())
        return title.getStringValue();
    QString name = QFileInfo(source.path).fileName();
    if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        name.chop(4);
    // Happens for a path without a file name, or a file called just ".pdf".
    if (name.isEmpty())
        name = QStringLiteral("Document %1").arg(number);
    // Encodes the name as the bytes of a PDF string, so both ways out return the same kind of
    // value.
    return QPDFObjectHandle::newUnicodeString(name.toStdString()).getStringValue();
}

// The first source's page mode, where what it shows is in the output.
void writePageMode(QPDF &output, FirstCatalog first, bool outline, bool attachments)
{
    QPDFObjectHandle root = output.getRoot();
    // Removed first, so an output whose first source asks for nothing, or for a panel that is not
    // there, ends up without these keys.
    root.removeKey("/PageMode");
    root.removeKey("/PageLayout");
    QPDFObjectHandle mode = first.pageMode;
    if (mode.isName()) {
        const std::string name = mode.getName();
        // A mode that opens a panel needs that panel written: /UseOutlines is dropped when no
        // bookmarks were kept. Names outside this list, /UseNone among them, are dropped too.
        const bool shown = name == "/UseOutlines" ? outline
            : name == "/UseAttachments"           ? attachments
                                                  : name == "/UseThumbs" || name == "/FullScreen" || name == "/UseOC";
        if (shown)
            root.replaceKey("/PageMode", QPDFObjectHandle::newName(name));
    }
    QPDFObjectHandle layout = first.pageLayout;
    if (layout.isName())
        root.replaceKey("/PageLayout", QPDFObjectHandle::newName(layout.getName()));
}

// Takes values of copier's (a source's) objects into output, as its pages
// take theirs.
ValueTaker takerFor(PdfFile &output, PdfFile &copier)
{
    // The taker captures plain pointers, so it must not be used once output's imports are gone.
    OutputImports *imports = &importsOf(output);
    SourceObjects *objects = &imports->of(copier);
    return [imports, objects](QPDFObjectHandle value) { return imports->convert(*objects, value); };
}

void warnAbout(PdfFile &output, const PdfFile &source, const QStringList &problems, std::set<QString> &told)
{
    for (const QString &problem : problems) {
        const QString warning = QStringLiteral("Its bookmarks, names or labels were kept in part: %1").arg(problem);
        // The path is part of the key: two files with the same problem are both told of, two
        // openings of one file once.
        if (told.insert(source.path + QLatin1Char('\n') + warning).second)
            output.warnAbout(source.path, warning);
    }
}

} // namespace

const OutlineTree &sourceOutline(PdfFile &file)
{
    ImportState &state = importState(file);
    if (!state.outline)
        state.outline = std::make_shared<const OutlineTree>(readOutline(*file.qpdf, destinationsOf(file)));
    return *state.outline;
}

void writeNavigation(PdfFile &output)
{
    if (output.identity) {
        output.links.resolve(output.firstCopies, nullptr, output.imports.get());
        return;
    }
    QPDF &qpdf = *output.qpdf;
    // Each part is kept on its own: a failure costs that part, with a warning.
    const auto attempt = [&](const char *what, const auto &keep) {
        try {
            keep();
            return true;
        } catch (const std::exception &e) {
            output.warnAbout(
                QString(),
                QStringLiteral("The %1 of the sources could not be kept: %2").arg(QLatin1String(what), describe(e)));
            return false;
        }
    };

    std::vector<SourcePart> parts;
    std::map<QPDFObjGen, const PageOrigin *> originOf;
    for (const PageOrigin &origin : output.origins) {
        originOf.emplace(origin.copy.getObjGen(), &origin);
        // One part for a source, made at its first page in the output. This order decides who
        // keeps a name unchanged and how the bookmarks follow each other.
        if (std::none_of(parts.begin(), parts.end(), [&](const SourcePart &p) { return p.source == origin.source; })) {
            const SettledPart *settled = settledPart(output, origin.source);
            parts.push_back({origin.source, origin.copier, origin.copy,
                             settled ? ValueTaker() : takerFor(output, *origin.copier), settled});
        }
    }
    // Settled sources are read no more (they may be let go, or being written
    // ahead): what they leave is in their part.
    const auto settled = [](const SourcePart &part) { return part.settled != nullptr; };
    const auto keptOf = [&](const SourcePart &part) -> const std::map<QPDFObjGen, QPDFObjectHandle> & {
        return output.firstCopies[part.source];
    };
    std::set<QString> told;

    // The names of the sources settled first are in already; a merge that
    // settled them all adds none.
    const NameMap noNames;
    const NameMap &settledNames = output.settled ? output.settled->names : noNames;
    // Being named and being settled are two things: a source can have its names in already and
    // still be read here for the rest.
    const auto named = [&](const SourcePart &part) {
        return output.settled && output.settled->named.count(part.source) != 0;
    };
    std::optional<NameMap> added;
    // Works on a copy, so the settled names stay untouched to fall back on. The copy exists
    // whenever addSource is called below, as that takes a part not yet named.
    if (!std::all_of(parts.begin(), parts.end(), named))
        added = settledNames;
    if (!attempt("named destinations", [&] {
            for (const SourcePart &part : parts) {
                if (settled(part))
                    continue;
                const DestinationIndex &destinations = destinationsOf(*part.reader);
                warnAbout(output, *part.reader, destinations.problems, told);
                if (!named(part))
                    added->addSource(part.source, destinations, keptOf(part));
            }
        })) {
        // The copy may hold half of a source's names by now, so it starts again from the settled
        // ones.
        added = settledNames;
    }
    const NameMap &names = added ? *added : settledNames;
    // Has to wait until names is final, or links could be given names that the output's tree
    // lacks.
    output.links.resolve(output.firstCopies, &names, output.imports.get());
    attempt("named destinations", [&] { names.write(qpdf); });

    bool outlineWritten = false;
    attempt("bookmarks", [&] {
        std::vector<std::pair<KeptOutlineItem, ValueTaker>> outline;
        if (output.bookmarkMode != BookmarkMode::None) {
            for (size_t k = 0; k < parts.size(); ++k) {
                const SourcePart &part = parts[k];
                // settleNavigation has already grouped these items and brought their values into
                // the output, so they go in unchanged, with the part's empty taker.
                if (part.settled) {
                    for (const KeptOutlineItem &item : part.settled->outline)
                        outline.emplace_back(item, part.take);
                    continue;
                }
                const OutlineTree &tree = sourceOutline(*part.reader);
                warnAbout(output, *part.reader, tree.problems, told);
                std::vector<KeptOutlineItem> items = keptOutline(tree, part.source, keptOf(part), names);
                // The source's own bookmarks move one level down, under an item that leads to its
                // first page. k counts settled parts too, so the third source is number 3 either
                // way.
                if (output.bookmarkMode == BookmarkMode::PerFile) {
                    KeptOutlineItem item;
                    item.title = sourceTitle(*part.reader, k + 1);
                    item.page = part.firstPage;
                    item.kids = std::move(items);
                    outline.emplace_back(std::move(item), part.take);
                } else {
                    for (KeptOutlineItem &item : items)
                        outline.emplace_back(std::move(item), part.take);
                }
            }
        }
        writeOutline(qpdf, outline);
        // Set after the write, so a failure leaves it false and writePageMode does not ask for a
        // panel without content.
        outlineWritten = !outline.empty();
    });

    attempt("page labels", [&] {
        std::vector<PageLabel> labels;
        for (QPDFObjectHandle page : qpdf.getAllPages()) {
            const auto found = originOf.find(page.getObjGen());
            if (found == originOf.end()) {
                // A page that came from no source is numbered by its place: with 4 labels before
                // it, it gets 5.
                labels.push_back({"/D", {}, static_cast<long long>(labels.size()) + 1});
                continue;
            }
            if (found->second->label) {
                labels.push_back(*found->second->label);
                continue;
            }
            const LabelTable &table = labelsOf(*found->second->copier);
            warnAbout(output, *found->second->copier, table.problems, told);
            labels.push_back(labelOf(table, found->second->sourceIndex));
        }
        writePageLabels(qpdf, labels);
    });

    bool attachmentsWritten = false;
    attempt("embedded files", [&] {
        AttachmentMap attachments;
        for (const SourcePart &part : parts) {
            if (settled(part))
                continue; // it had none
            const AttachmentList &files = attachmentsOf(*part.reader);
            warnAbout(output, *part.reader, files.problems, told);
            attachments.addSource(part.take, files);
        }
        attachments.write(qpdf);
        attachmentsWritten = !attachments.empty();
    });

    // Checked after both the names and the attachments were written, as either may use this
    // dictionary.
    QPDFObjectHandle catalogNames = qpdf.getRoot().getKey("/Names");
    if (catalogNames.isDictionary() && catalogNames.getKeys().empty())
        qpdf.getRoot().removeKey("/Names");
    // A first source settled took its page mode along.
    const FirstCatalog *settledFirst = settledFirstCatalog(output);
    // Comes after the bookmarks and attachments because it depends on whether they were really
    // written. With a settled first source that left no catalog, the page mode is not touched.
    if (!parts.empty() && (settledFirst || !settled(parts.front()))) {
        attempt("page mode", [&] {
            writePageMode(qpdf, settledFirst ? *settledFirst : readFirstCatalog(qpdf, *parts.front().reader->qpdf),
                          outlineWritten, attachmentsWritten);
        });
    }
    attempt("XMP metadata", [&] { writeMetadata(qpdf, output.metadataPacket); });
}

void nameSettled(PdfFile &output, PdfFile &source, PdfFile &reader)
{
    SettledSources &settled = *output.settled;
    settled.names.addSource(source.id, destinationsOf(reader), output.firstCopies[source.id]);
    // Without this mark writeNavigation would add the names of a source not yet settled a second
    // time, find them taken and give them suffixes.
    settled.named.insert(source.id);
}

// Needs output.settled, with the source's names already added by nameSettled, as links and
// bookmarks are resolved with them. It neither warns of problems nor takes attachments;
// navigationReadAtSave tells which sources have any.
SettledPart settleNavigation(PdfFile &output, PdfFile &source, const std::vector<size_t> &origins, size_t number)
{
    const NameMap &names = output.settled->names;
    output.links.resolve(output.firstCopies, &names, output.imports.get(), source.id);
    SettledPart part;
    const std::map<QPDFObjGen, QPDFObjectHandle> &kept = output.firstCopies[source.id];
    if (output.bookmarkMode != BookmarkMode::None) {
        std::vector<KeptOutlineItem> items = keptOutline(sourceOutline(source), source.id, kept, names);
        // Brings the values into the output now, since writeNavigation has no taker for them
        // later. The item made below needs none: its title is plain bytes and its page is already
        // the output's copy.
        takeOutline(items, takerFor(output, source));
        if (output.bookmarkMode == BookmarkMode::PerFile) {
            KeptOutlineItem item;
            item.title = sourceTitle(source, number);
            // origins holds positions in output.origins and must not be empty in this mode.
            item.page = output.origins[origins.front()].copy;
            item.kids = std::move(items);
            part.outline.push_back(std::move(item));
        } else {
            part.outline = std::move(items);
        }
    }
    const LabelTable &labels = labelsOf(source);
    for (size_t i : origins)
        output.origins[i].label = labelOf(labels, output.origins[i].sourceIndex);
    return part;
}

// True when a source has something that writeNavigation alone deals with: a problem to warn of, or
// embedded files. Asking reads and caches the parts in turn, up to the first that says yes.
bool navigationReadAtSave(PdfFile &source)
{
    return !destinationsOf(source).problems.isEmpty() || !sourceOutline(source).problems.isEmpty()
        || !labelsOf(source).problems.isEmpty() || !attachmentsOf(source).problems.isEmpty()
        || !attachmentsOf(source).files.empty();
}

// Fills the caches ahead of use and drops the results; sourceOutline asks for the destinations on
// the way.
void readNavigation(PdfFile &source)
{
    sourceOutline(source);
    labelsOf(source);
    attachmentsOf(source);
}

} // namespace PdfSharp::Engine
