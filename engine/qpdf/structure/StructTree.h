#pragma once

// The structure tree of tagged sources in an output. Each source gives the
// elements that have content on its kept pages (marked content, annotations
// and XObjects), with their ancestors; a source whose pages are all kept
// gives its whole tree. The output's tree holds them in the order the sources
// come, its parent tree made anew from the elements, so that every kept
// page's /StructParents and annotation's /StructParent find their elements.
// Role and class names that two sources give different meanings are renamed
// in the later source.

#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <vector>

namespace PdfSharp::Engine {

struct PdfFile;
struct SourceInstance;
struct FirstCatalog;

// A source's tree as read once, for all outputs that take its pages.
struct StructTreeIndex;
std::shared_ptr<const StructTreeIndex> readStructTree(PdfFile &source);

// others: the output's pages that are no first copy of a source page; they
// take no part in the tree. With ownFile, the output's own tree stays as it
// is and the sources' are left out. first: the catalog entries of the
// output's first source, which is firstInstance unless it was settled.
void keepStructTree(PdfFile &output, const std::vector<SourceInstance> &instances,
                    const std::vector<QPDFObjectHandle> &others, bool ownFile, const FirstCatalog &first,
                    const SourceInstance *firstInstance);

// What is left when the tree cannot be kept: no tree of the sources, and no
// page or annotation of theirs pointing into one.
void dropStructTree(PdfFile &output, const std::vector<SourceInstance> &instances,
                    const std::vector<QPDFObjectHandle> &others, bool ownFile);

} // namespace PdfSharp::Engine
