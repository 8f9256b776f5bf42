/*
 * Turns 0-based page indices into 1-based range text; the order and repeats of the input are lost.
 */
#include "viewer/PagePlan.h"

#include <QStringList>

#include <algorithm>

namespace Viewer {

QString rangeTextOf(std::vector<int> pages)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    QStringList runs;
    for (size_t i = 0; i < pages.size();) {
        size_t end = i;
        // Indices 4,2,3,3,7 become 2,3,4,7 by now; the first run ends at 4, giving "3-5,8".
        while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1)
            ++end;
        const int first = pages[i] + 1, last = pages[end] + 1;
        runs.append(first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last));
        i = end + 1;
    }
    return runs.join(QLatin1Char(','));
}

} // namespace Viewer
