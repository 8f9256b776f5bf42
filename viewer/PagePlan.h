#pragma once

#include <QString>

#include <vector>

namespace Viewer {

// What a job would write, as the Pages window shows it: each output with
// the pages it takes of the document shown (0-based, in output order), how
// many pages other documents add to it, and a note on where they come from.
struct PlannedOutput
{
    QString name;  // the output's file name
    QString title; // a chapter's title, when the output is one
    std::vector<int> pages;
    int otherPages = 0;
    QString note;
    int source = 0; // whose pages: the window's sources by index
};

// A fault of the range text, at its place: offset and length in text.
struct PlanFault
{
    qsizetype offset = 0;
    qsizetype length = 0;
    QString message;
};

// No outputs and no faults: the pages are shown in their order, ungrouped.
struct PagePlan
{
    std::vector<PlannedOutput> outputs;
    QString text; // the range text the faults point into
    std::vector<PlanFault> faults;
    // A message that stands for the whole plan (no output at all...).
    QString message;
    // Whether the first source's pages that no output takes are shown after
    // the outputs (a merge's preview shows a few pages of each source only).
    bool restShown = true;
};

// Pages as range text: ascending, runs joined ("4-12,15"). Empty for none.
QString rangeTextOf(std::vector<int> pages);

} // namespace Viewer
