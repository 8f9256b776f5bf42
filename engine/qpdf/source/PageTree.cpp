#include "engine/qpdf/source/PageTree.h"

#include "engine/qpdf/source/Errors.h"
#include "engine/qpdf/writer/ObjGenHash.h"

#include <QDir>

#include <cstdint>
#include <set>
#include <unordered_set>

namespace PdfSharp::Engine {

namespace {

// What a page tree entry that is not a dictionary is, in a warning.
QString entryKind(QPDFObjectHandle kid)
{
    if (kid.isNull())
        return kid.isIndirect() ? QStringLiteral("a reference to an object the file does not hold")
                                : QStringLiteral("null");
    if (kid.isStream())
        return QStringLiteral("a stream");
    if (kid.isArray())
        return QStringLiteral("an array");
    if (kid.isInteger() || kid.isReal())
        return QStringLiteral("a number");
    if (kid.isString())
        return QStringLiteral("a string");
    if (kid.isName())
        return QStringLiteral("a name");
    if (kid.isBool())
        return QStringLiteral("a boolean");
    return QStringLiteral("an object of another type");
}

// Throws when the tree under top cannot be handed to qpdf. A node is what
// qpdf takes for one: a dictionary with /Kids. Entries of /Kids that are not
// dictionaries (which qpdf would take for pages) are removed from the tree,
// each with a warning: readers show the pages that are there.
void checkTree(QPDFObjectHandle top, QStringList &warnings)
{
    struct Level
    {
        QPDFObjectHandle kids;
        int next = 0;
        QPDFObjGen node;
    };
    std::vector<Level> path;
    std::set<QPDFObjGen> onPath;
    std::set<QPDFObjGen> expanded;
    const auto enter = [&](QPDFObjectHandle node) {
        if (!node.isDictionary() || !node.hasKey("/Kids"))
            return;
        const QPDFObjGen og = node.isIndirect() ? node.getObjGen() : QPDFObjGen();
        if (node.isIndirect()) {
            if (onPath.count(og))
                fail(QStringLiteral("its page tree contains itself"));
            // A part listed twice would be walked twice, and doubled at
            // every level that repeats it.
            if (!expanded.insert(og).second)
                fail(QStringLiteral("its page tree lists a part of itself more than once"));
            onPath.insert(og);
        }
        if (path.size() >= size_t(MaxPageTreeDepth))
            fail(QStringLiteral("its page tree is nested more than %1 levels deep").arg(MaxPageTreeDepth));
        path.push_back({node.getKey("/Kids"), 0, og});
    };
    enter(top);
    while (!path.empty()) {
        Level &level = path.back();
        if (!level.kids.isArray() || level.next >= level.kids.getArrayNItems()) {
            onPath.erase(level.node);
            path.pop_back();
            continue;
        }
        QPDFObjectHandle kid = level.kids.getArrayItem(level.next);
        if (!kid.isDictionary()) {
            warnings.append(
                QStringLiteral("its page tree lists %1 among its pages; it was left out").arg(entryKind(kid)));
            level.kids.eraseItem(level.next);
            continue;
        }
        ++level.next;
        enter(kid);
    }
}

// Where qpdf's walk starts: a catalog whose /Pages names a page or an inner
// node is followed up the /Parent links, as qpdf does.
QPDFObjectHandle treeTop(QPDF &qpdf)
{
    QPDFObjectHandle pages = qpdf.getRoot().getKey("/Pages");
    std::set<QPDFObjGen> seen;
    while (pages.isDictionary() && pages.hasKey("/Parent")) {
        if (pages.isIndirect() && !seen.insert(pages.getObjGen()).second)
            break;
        pages = pages.getKey("/Parent");
    }
    return pages;
}

} // namespace

const std::vector<QPDFObjectHandle> &allPages(PdfFile &file)
{
    if (!file.pagesFailure.isEmpty())
        fail(file.pagesFailure);
    if (file.pagesChecked)
        return file.qpdf->getAllPages();
    const QString doing = file.path.isEmpty()
        ? QStringLiteral("Cannot read the pages")
        : QStringLiteral("Cannot read the pages of %1").arg(QDir::toNativeSeparators(file.path));
    QStringList warnings;
    try {
        guarded(doing, [&] {
            QPDFObjectHandle top = treeTop(*file.qpdf);
            try {
                checkTree(top, warnings);
            } catch (const EngineError &e) {
                fail(doing + QStringLiteral(": ") + e.message());
            }
            const size_t pages = file.qpdf->getAllPages().size();
            QPDFObjectHandle count = top.isDictionary() ? top.getKey("/Count") : QPDFObjectHandle::newNull();
            if (count.isInteger() && (count.getIntValue() < 0 || std::uint64_t(count.getIntValue()) != pages)) {
                const long long claimed = count.getIntValue();
                warnings.append(QStringLiteral("its page tree claims %1 %2 but holds %3")
                                    .arg(claimed)
                                    .arg(claimed == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
                                    .arg(pages));
            }
        });
    } catch (const EngineError &e) {
        failIfChanged({&file});
        file.pagesFailure = e.message();
        throw;
    }
    file.pagesChecked = true;
    file.warnings.append(warnings);
    return file.qpdf->getAllPages();
}

void forEachReached(std::vector<QPDFObjectHandle> pending, const std::function<void(QPDFObjectHandle)> &visit)
{
    std::unordered_set<QPDFObjGen, ObjGenHash> seen;
    while (!pending.empty()) {
        QPDFObjectHandle value = std::move(pending.back());
        pending.pop_back();
        if (value.isIndirect()) {
            if (!seen.insert(value.getObjGen()).second || value.isPageObject() || value.isPagesObject())
                continue;
            if (value.isDictionary() || value.isArray() || value.isStream())
                visit(value);
        }
        QPDFObjectHandle node = value.isStream() ? value.getDict() : value;
        if (node.isDictionary()) {
            for (auto &[key, item] : node.getDictAsMap())
                pending.push_back(item);
        } else if (node.isArray()) {
            const int n = node.getArrayNItems();
            for (int k = 0; k < n; ++k)
                pending.push_back(node.getArrayItem(k));
        }
    }
}

} // namespace PdfSharp::Engine
