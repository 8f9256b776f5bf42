/*
 * Carries what belongs to whole documents rather than pages (destination names, bookmarks, page
 * labels, embedded files, page mode) from the sources into an output built from their pages.
 * writeNavigation lists the sources from output.origins and then handles one part after another.
 * Names come first because links and bookmarks are written with them, and the page mode comes
 * after the bookmarks and embedded files because it depends on whether these were written. What is
 * read from a source is cached in its ImportState, which readNavigation can fill beforehand.
 */
#include "engine/qpdf/Navigation.h"

#include "engine/qpdf/Attachments.h"
#include "engine/qpdf/Errors.h"
#include "engine/qpdf/Import.h"
#include "engine/qpdf/Metadata.h"
#include "engine/qpdf/Names.h"
#include "engine/qpdf/Outlines.h"
#include "engine/qpdf/PageLabels.h"
#include "engine/qpdf/PdfFile.h"

#include <QDir>
#include <QFileInfo>

#include <set>

namespace PdfSharp::Engine {

namespace {

// The parts of a file's structure, read once however many documents take
// pages from it.
const OutlineTree &outlineOf(PdfFile &file)
{
    ImportState &state = importState(file);
    // The cache is set only once reading has succeeded; if readOutline throws, nothing is kept and
    // the next call reads again.
    if (!state.outline)
        state.outline = std::make_shared<const OutlineTree>(readOutline(*file.qpdf, destinationsOf(file)));
    return *state.outline;
}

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
    ValueTaker take; // brings a value of reader into the output
};

// The title of the item that stands for a source in a merge: its document
// title, else its file name without ".pdf".
std::string sourceTitle(PdfFile &source, size_t number)
{
    QPDFObjectHandle title = source.qpdf->getTrailer().getKey("/Info").getKey("/Title");
    // A title of nothing but white space counts as missing.
    if (title.isString() && !QString::fromStdString(title.getUTF8Value()).trimmed().isEmpty())
        return title.getStringValue();
    QString name = QFileInfo(source.path).fileName();
    if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        name.chop(4);
    // "Report.PDF" gives "Report", while a file named just ".pdf" leaves nothing and becomes
    // "Document 2" as the second source.
    if (name.isEmpty())
        name = QStringLiteral("Document %1").arg(number);
    // Encoded as a PDF text string, so that both ways out of this function return the raw bytes of
    // a PDF string, not UTF-8.
    return QPDFObjectHandle::newUnicodeString(name.toStdString()).getStringValue();
}

// The first source's page mode, where what it shows is in the output.
void writePageMode(QPDF &output, PdfFile &first, bool outline, bool attachments)
{
    QPDFObjectHandle root = output.getRoot();
    QPDFObjectHandle from = first.qpdf->getRoot();
    // Removed first, so the output has neither entry unless the first source supplies one that
    // fits.
    root.removeKey("/PageMode");
    root.removeKey("/PageLayout");
    QPDFObjectHandle mode = from.getKey("/PageMode");
    if (mode.isName()) {
        const std::string name = mode.getName();
        // A mode that opens a panel is kept only if that panel has something to show. Names not
        // listed here, /UseNone among them, are left out.
        const bool shown = name == "/UseOutlines" ? outline
            : name == "/UseAttachments"           ? attachments
                                                  : name == "/UseThumbs" || name == "/FullScreen" || name == "/UseOC";
        if (shown)
            root.replaceKey("/PageMode", QPDFObjectHandle::newName(name));
    }
    QPDFObjectHandle layout = from.getKey("/PageLayout");
    if (layout.isName())
        root.replaceKey("/PageLayout", QPDFObjectHandle::newName(layout.getName()));
}

// Takes values of copier's (a source's) objects into output, as its pages
// take theirs.
ValueTaker takerFor(PdfFile &output, PdfFile &copier)
{
    // The returned function holds plain pointers into output's imports and must not outlive them.
    OutputImports *imports = &importsOf(output);
    SourceObjects *objects = &imports->of(copier);
    return [imports, objects](QPDFObjectHandle value) { return imports->convert(*objects, value); };
}

void warnAbout(PdfFile &output, const PdfFile &source, const QStringList &problems, std::set<QString> &told)
{
    for (const QString &problem : problems) {
        const QString warning = QStringLiteral("Its bookmarks, names or labels were kept in part: %1").arg(problem);
        // The page label step calls this for every page, so 300 pages of one file would repeat a
        // problem 300 times without this set. The path is part of the key, so the same problem in
        // another file is still told.
        if (told.insert(source.path + QLatin1Char('\n') + warning).second)
            output.warnAbout(source.path, warning);
    }
}

} // namespace

void writeNavigation(PdfFile &output)
{
    // Only links are settled here. Without a name map, those that need rewriting get explicit
    // destinations.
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
            output.warnAbout(QString(), QStringLiteral("The %1 of the sources could not be kept: %2")
                                            .arg(QLatin1String(what), describe(e)));
            return false;
        }
    };

    std::vector<SourcePart> parts;
    // The pointers lead into output.origins, which must not change while this map is in use.
    std::map<QPDFObjGen, const PageOrigin *> originOf;
    for (const PageOrigin &origin : output.origins) {
        originOf.emplace(origin.copy.getObjGen(), &origin);
        // Sources are listed in the order they first appear: pages from A, B, A give the parts A
        // and B, with A's first copy as its firstPage. The page mode later relies on the front
        // one.
        if (std::none_of(parts.begin(), parts.end(), [&](const SourcePart &p) { return p.source == origin.source; }))
            parts.push_back({origin.source, origin.copier, origin.copy, takerFor(output, *origin.copier)});
    }
    // The return type is spelled out because a plain lambda would return a copy of the map.
    const auto keptOf = [&](const SourcePart &part) -> const std::map<QPDFObjGen, QPDFObjectHandle> & {
        return output.firstCopies[part.source];
    };
    std::set<QString> told;

    NameMap names;
    if (!attempt("named destinations", [&] {
            for (const SourcePart &part : parts) {
                const DestinationIndex &destinations = destinationsOf(*part.reader);
                warnAbout(output, *part.reader, destinations.problems, told);
                names.addSource(part.source, destinations, keptOf(part));
            }
        })) {
        // The failure may have come after some sources were added, so the half-filled map is
        // dropped before links and bookmarks use it.
        names = NameMap();
    }
    // This runs outside attempt, so an exception here leaves writeNavigation.
    output.links.resolve(output.firstCopies, &names, output.imports.get());
    attempt("named destinations", [&] { names.write(qpdf); });

    bool outlineWritten = false;
    attempt("bookmarks", [&] {
        std::vector<std::pair<KeptOutlineItem, ValueTaker>> outline;
        if (output.bookmarkMode != BookmarkMode::None) {
            for (size_t k = 0; k < parts.size(); ++k) {
                const SourcePart &part = parts[k];
                const OutlineTree &tree = outlineOf(*part.reader);
                warnAbout(output, *part.reader, tree.problems, told);
                std::vector<KeptOutlineItem> items = keptOutline(tree, part.source, keptOf(part), names);
                // PerFile gives each source one top item, even a source without bookmarks: files
                // with 3 and 0 bookmarks give 2 top items, otherwise 3.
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
        // Set after writeOutline has returned, so a failure leaves it false and the page mode does
        // not ask for bookmarks.
        outlineWritten = !outline.empty();
    });

    attempt("page labels", [&] {
        std::vector<PageLabel> labels;
        for (QPDFObjectHandle page : qpdf.getAllPages()) {
            const auto found = originOf.find(page.getObjGen());
            if (found == originOf.end()) {
                // A page without an origin is numbered by its position: with 4 labels already in
                // the list it gets 4 + 1 = 5.
                labels.push_back({"/D", {}, static_cast<long long>(labels.size()) + 1});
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
            const AttachmentList &files = attachmentsOf(*part.reader);
            warnAbout(output, *part.reader, files.problems, told);
            attachments.addSource(part.take, files);
        }
        attachments.write(qpdf);
        attachmentsWritten = !attachments.empty();
    });

    // Checked only now because destination names and embedded files both belong under /Names in a
    // PDF catalog.
    QPDFObjectHandle catalogNames = qpdf.getRoot().getKey("/Names");
    if (catalogNames.isDictionary() && catalogNames.getKeys().empty())
        qpdf.getRoot().removeKey("/Names");
    if (!parts.empty())
        attempt("page mode", [&] { writePageMode(qpdf, *parts.front().reader, outlineWritten, attachmentsWritten); });
    attempt("XMP metadata", [&] { writeMetadata(qpdf, output.metadataPacket); });
}

void readNavigation(PdfFile &source)
{
    // Called just to fill the caches. Nothing is caught here, so a reader's exception reaches the
    // caller.
    outlineOf(source);
    labelsOf(source);
    attachmentsOf(source);
}

} // namespace PdfSharp::Engine
