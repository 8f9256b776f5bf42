/*
 * Merges the form resources of the sources into the output's /AcroForm. keepFormResources reads
 * what each source offers into a FormPlan, then goes through the plans in the order of instances.
 * Each merge yields the renames for that source, which are applied to its default appearance if
 * the output takes that one. The order therefore decides which source keeps its names on a clash
 * and whose appearance is used. An output without an /AcroForm dictionary is left as it is.
 */
#include "engine/qpdf/copy/FormResources.h"

#include "engine/qpdf/source/PdfFile.h"
#include "engine/qpdf/structure/Names.h"
#include "engine/qpdf/structure/Structure.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <set>

namespace PdfSharp::Engine {

namespace {

using Renames = std::map<std::string, std::map<std::string, std::string>>; // category -> old -> new

// What one source gives the output's form.
struct FormPlan
{
    const SourceInstance *instance = nullptr;
    // Mutable because mergeResources takes the plan as const, while ditems() is not a const member
    // of QPDFObjectHandle. Without a form in the source it stays uninitialised, isDictionary() is
    // false and the merge adds nothing.
    mutable QPDFObjectHandle resources; // the source's /DR
    std::string appearance;             // its /DA, empty when none
    bool needAppearances = false;
};

// Looks at the copied pages, not at the source's own, so a widget on a page that was not kept does
// not count.
bool hasWidgets(const SourceInstance &instance)
{
    for (const KeptPage &page : instance.pages) {
        QPDFObjectHandle annots = page.copied.getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget"))
                return true;
        }
    }
    return false;
}

FormPlan planFor(const SourceInstance &instance)
{
    FormPlan plan;
    plan.instance = &instance;
    QPDFObjectHandle form = instance.file->qpdf->getRoot().getKey("/AcroForm");
    if (!form.isDictionary())
        return plan;
    plan.resources = form.getKey("/DR");
    if (form.getKey("/DA").isString())
        plan.appearance = form.getKey("/DA").getStringValue();
    // The source's wish counts only if one of its widgets reached the output; otherwise a form
    // nobody sees would make viewers rebuild the appearances of the others' fields.
    plan.needAppearances = form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue()
        && hasWidgets(instance);
    return plan;
}

// Puts the resources of one source into the output's: an object already
// there (qpdf put it there with the source's fields) keeps the name it got,
// a name taken by another object gets a new one.
Renames mergeResources(QPDFObjectHandle into, const FormPlan &plan)
{
    Renames renames;
    if (!plan.resources.isDictionary())
        return renames;
    for (auto &[category, entries] : plan.resources.ditems()) {
        // Passes over /ProcSet, an array of names with nothing to rename.
        if (!entries.isDictionary())
            continue;
        QPDFObjectHandle target = into.getKey(category);
        if (!target.isDictionary()) {
            target = QPDFObjectHandle::newDictionary();
            into.replaceKey(category, target);
        }
        for (auto &[name, object] : entries.ditems()) {
            if (!object.isIndirect())
                continue;
            QPDFObjectHandle copy = plan.instance->copyOf(object);
            std::string placed;
            // Compares by object, not by name: a font that already sits in the output as /F2 is
            // reused under that name, and the source's /F1 for it is noted as renamed to /F2.
            for (auto &[existing, value] : target.ditems()) {
                if (value.isSameObjectAs(copy))
                    placed = existing;
            }
            if (placed.empty()) {
                NameSuffix how;
                how.separator = '_';
                how.first = 1;
                placed = freeName(
                    name, [&](const std::string &candidate) { return target.hasKey(candidate); }, how);
                target.replaceKey(placed, copy);
            }
            if (placed != name)
                renames[category][name] = placed;
        }
    }
    return renames;
}

// A default appearance with its resource names as renamed.
std::string renamedAppearance(const std::string &appearance, const Renames &renames)
{
    const auto fonts = renames.find("/Font");
    if (fonts == renames.end())
        return appearance;
    auto input = std::make_shared<BufferInputSource>("default appearance", appearance);
    QPDFTokenizer tokenizer;
    // Spaces and comments have to come back as tokens too, or "/Helv 12 Tf" would be joined into
    // "/Helv12Tf".
    tokenizer.includeIgnorable();
    std::string result;
    while (true) {
        QPDFTokenizer::Token token = tokenizer.readToken(input, "default appearance", true);
        if (token.getType() == QPDFTokenizer::tt_eof)
            break;
        // Text that cannot be split into tokens is given back whole and unchanged rather than half
        // renamed.
        if (token.getType() == QPDFTokenizer::tt_bad)
            return appearance;
        if (token.getType() == QPDFTokenizer::tt_name) {
            const auto found = fonts->second.find(token.getValue());
            if (found != fonts->second.end()) {
                // With /F1 renamed to /F2, "/F1 12 Tf 0 g" becomes "/F2 12 Tf 0 g". unparse()
                // escapes again what the token's value holds decoded.
                result += QPDFObjectHandle::newName(found->second).unparse();
                continue;
            }
        }
        result += token.getRawValue();
    }
    return result;
}

} // namespace

void keepFormResources(PdfFile &output, const std::vector<SourceInstance> &instances)
{
    QPDF &out = *output.qpdf;
    QPDFObjectHandle form = out.getRoot().getKey("/AcroForm");
    if (!form.isDictionary())
        return; // no field was kept
    std::vector<FormPlan> plans;
    for (const SourceInstance &instance : instances)
        plans.push_back(planFor(instance));

    QPDFObjectHandle resources = form.getKey("/DR");
    if (!resources.isDictionary()) {
        resources = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        form.replaceKey("/DR", resources);
    }
    bool appearanceSet = form.getKey("/DA").isString();
    bool needAppearances = false;
    for (const FormPlan &plan : plans) {
        // Has to come before the appearance is set, which needs the names this merge settled on.
        const Renames renames = mergeResources(resources, plan);
        if (!appearanceSet && !plan.appearance.empty()) {
            form.replaceKey("/DA", QPDFObjectHandle::newString(renamedAppearance(plan.appearance, renames)));
            appearanceSet = true;
        }
        needAppearances = needAppearances || plan.needAppearances;
    }
    // Also takes out the empty dictionary made above when no source had anything to put into it.
    if (resources.getKeys().empty())
        form.removeKey("/DR");
    if (needAppearances)
        form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
}

} // namespace PdfSharp::Engine
