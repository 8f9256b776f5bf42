#pragma once

// Bookmarks: reading a source's outline, deciding which items an output
// keeps and where each leads, and writing the output's outline.

#include "engine/qpdf/copy/Links.h"
#include "engine/qpdf/structure/Names.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PdfSharp::Engine {

// One outline item of a source as read.
struct OutlineNode
{
    std::string title;            // bytes as stored
    std::optional<Target> target; // the page it leads to
    std::optional<NameKey> name;  // the named destination it goes through
    QPDFObjectHandle action;      // any other action (a web address...), in the source
    ActionChain actions;          // its /A when that leads on to further actions
    QPDFObjectHandle color;       // /C, a direct copy; null when none
    long long flags = 0;          // /F: italic, bold
    bool open = false;
    std::vector<OutlineNode> kids;
};

// A source's outline. Loops and items that are not dictionaries end the list
// they are in; problems says so.
struct OutlineTree
{
    std::vector<OutlineNode> items;
    QStringList problems;
    bool looped = false;  // an item was met again
    bool damaged = false; // an item that is no dictionary, or levels cut
};
OutlineTree readOutline(QPDF &qpdf, const DestinationIndex &destinations);

// An item an output keeps.
struct KeptOutlineItem
{
    const OutlineNode *node = nullptr; // null for an item the output makes
    std::string title;
    QPDFObjectHandle page; // the page in the output it leads to; none for an action
    std::vector<QPDFObjectHandle> view;
    const std::string *name = nullptr; // the output's named destination to use instead
    // Where the jumps of node's chain of actions lead, when it is written
    // as that chain; empty otherwise.
    std::vector<QPDFObjectHandle> jumps;
    bool open = false;
    std::vector<KeptOutlineItem> kids;
    // What node's action, colour and style come out as in the output, once
    // taken (takeOutline): the item then no longer needs its node.
    QPDFObjectHandle action;
    QPDFObjectHandle color;
    long long flags = 0;
};

// The items of source's outline that an output holding kept of its pages
// (source page -> the page in the output) keeps: those leading to a kept
// page; those leading elsewhere that have such a descendant, which then lead
// to the first one's page; items with other actions, under their nearest
// kept ancestor or at top level.
std::vector<KeptOutlineItem> keptOutline(const OutlineTree &tree, SourceId source,
                                         const std::map<QPDFObjGen, QPDFObjectHandle> &kept, const NameMap &names);

// Takes what items and their descendants need of the file they were read
// from into the output now, so that the file can be let go before the
// outline is written.
void takeOutline(std::vector<KeptOutlineItem> &items, const ValueTaker &take);

// Writes items as output's outline, replacing any it had; none when items is
// empty. Actions are taken from the file the items were read from by the
// taker given with each top-level item (for its descendants too).
void writeOutline(QPDF &output, const std::vector<std::pair<KeptOutlineItem, ValueTaker>> &items);

} // namespace PdfSharp::Engine
