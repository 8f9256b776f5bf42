#pragma once

// How far the engine follows a file's nested structures. Beyond these a
// structure is taken for damage (or a loop through direct and indirect
// objects) and cut where it goes too deep, with a warning where the reader
// says so; real files stay far within each.

#include <cstddef>

namespace PdfSharp::Engine {

// Page tree levels: qpdf walks the tree (and pushes inherited attributes down
// it) by recursion, one stack frame per level; balanced trees of real files
// are a few levels deep. A deeper tree is refused (PageTree.h).
inline constexpr int MaxPageTreeDepth = 256;

// Values copied or compared from one document into another: arrays and
// dictionaries within each other, direct or through references.
inline constexpr int MaxValueDepth = 64;

// Levels of a name tree or of a number tree (named destinations, embedded
// files, page labels) and of the structure tree's parent tree.
inline constexpr int MaxTreeDepth = 64;
inline constexpr int MaxParentTreeDepth = 32;

// Bookmark levels.
inline constexpr int MaxOutlineDepth = 100;

// Form field levels: qpdf's form analysis stops at this depth, and rebuilding
// a page's fields takes time that grows with the cube of their depth.
inline constexpr int MaxFieldDepth = 100;

// Chains of actions (/Next), deep and long.
inline constexpr int MaxActionDepth = 32;
inline constexpr size_t MaxActions = 256;

// Optional content: membership dictionaries, the order's nested arrays,
// form XObjects within resources.
inline constexpr int MaxLayerDepth = 32;

// Form XObjects within form XObjects' resources that the structure tree
// looks through for marked content.
inline constexpr int MaxResourceDepth = 16;

// The text form of a value that tells whether two sources' entries mean the
// same (role and class maps).
inline constexpr int MaxDescribedDepth = 16;

} // namespace PdfSharp::Engine
