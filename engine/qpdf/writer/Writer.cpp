#include "engine/qpdf/writer/Writer.h"

#include "engine/Threads.h"

#include "engine/qpdf/files/SpoolFile.h"
#include "engine/qpdf/writer/Deflate.h"
#include "engine/qpdf/writer/Encryption.h"
#include "engine/qpdf/writer/ObjGenHash.h"
#include "engine/qpdf/writer/StreamCheck.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace PdfSharp::Engine {

namespace {

// Where a reference leads: an object of a source part's numbering (part i
// source i, local numbers from 1), an object of the output document (part 0,
// whose numbers are the file's), or nowhere (local 0: written as null).
struct Referent
{
    std::uint32_t part = 0;
    std::uint32_t local = 0;
};

// What follows the number of every reference the walks write.
const char ReferenceTail[] = " 0 R";

// A reference whose number is known only once its part is numbered: its
// digits go in at offset of the part's text, before ReferenceTail.
struct Fixup
{
    size_t offset;
    std::uint32_t part;
    std::uint32_t local;
};

// One object as serialised: a slice of its part's text and fixups. A
// stream's text is its dictionary without /Length and the closing ">>".
struct Item
{
    size_t textBegin = 0;
    size_t textEnd = 0;
    size_t fixupBegin = 0;
    size_t fixupEnd = 0;
    std::int64_t data = -1; // index into Part::data for a stream
    bool plain = false;     // a stream without filter, to compress
    bool absent = false;    // a target numbered unseen that is not there
};

// The local numbers of a source part that were numbered before they were
// seen (placeholder targets) and turned out to be missing from the source,
// null, or objects no output takes: references to them are written as null
// in place. Set by the part's walk, which then sets final; read by the
// writing of any part once final. Kept across the part's writing, since
// parts written later may refer to it.
struct AbsentObjects
{
    std::vector<std::uint32_t> locals; // in increasing order
    std::atomic<bool> final{false};
    // A part written before this one was walked refers to it, with numbers:
    // its absent objects are then written, as null objects. Only touched
    // while parts are written, which is one at a time.
    bool referencedEarly = false;
};

// What the check of a source stream needs (see PdfWriter::checkStreams).
struct StreamInfo
{
    FilterChain filters;
    std::uint32_t page = 0;
};

struct Part
{
    QPDF *qpdf = nullptr;
    // Source parts: local numbers, from 1, by original object; 0 for objects
    // written as null. The output document: the file's numbers.
    std::unordered_map<QPDFObjGen, std::uint32_t, ObjGenHash> numbers;
    // The objects to walk, by local number less one (for the output
    // document, by their place in finals); handles are dropped once walked
    // (an empty one is looked up by number).
    std::vector<QPDFObjGen> order;
    std::vector<QPDFObjectHandle> handles;
    // Sources only: by local number less one, the page of the source the
    // object was first reached from (0 for none known).
    std::vector<std::uint32_t> pageOf;
    size_t walked = 0;
    // The output document only: the file's number of each item.
    std::vector<std::uint32_t> finals;
    // Sources only: what addReplacement set, in the order set, and where
    // each replacement leads once numbered.
    std::vector<std::pair<QPDFObjGen, QPDFObjGen>> replacementList;
    std::unordered_map<QPDFObjGen, QPDFObjGen, ObjGenHash> replacements;
    std::unordered_map<QPDFObjGen, Referent, ObjGenHash> replacementTargets;
    // Sources only: the placeholders that lead into this source, in the
    // order added.
    std::vector<QPDFObjGen> placeholders;
    // Sources only: entries that addOverride set, by object.
    std::unordered_map<QPDFObjGen, std::map<std::string, QPDFObjectHandle>, ObjGenHash> overrides;
    // Sources only: the clones (see addClone) by local number, with the
    // entries each holds differently; the output objects such entries name,
    // and where each leads once numbered.
    std::unordered_map<std::uint32_t, const std::map<std::string, QPDFObjectHandle> *> cloneEntries;
    std::vector<QPDFObjGen> cloneOutputs;
    std::unordered_map<QPDFObjGen, Referent, ObjGenHash> outputTargets;
    // A source written ahead whose objects this one shares.
    std::uint32_t twin = 0;
    std::shared_ptr<AbsentObjects> absent = std::make_shared<AbsentObjects>();
    // Sources only: whether and under which name its streams are checked,
    // and by index into data what the check of each needs.
    std::shared_ptr<CheckedStreams> checked;
    std::string name;
    std::vector<StreamInfo> streamInfo;

    std::string text;
    std::vector<Fixup> fixups;
    std::vector<Item> items;
    std::vector<std::string> data;
    bool serialised = false;
    bool written = false;
    bool release = false; // empty objects out of the source once serialised

    std::uint32_t add(QPDFObjGen og, QPDFObjectHandle handle, std::uint32_t page)
    {
        order.push_back(og);
        handles.push_back(std::move(handle));
        pageOf.push_back(page);
        return std::uint32_t(order.size());
    }

    // Everything serialisation made, for a source walked again from the
    // start.
    void resetSerialisation()
    {
        numbers.clear();
        order.clear();
        handles.clear();
        pageOf.clear();
        streamInfo.clear();
        walked = 0;
        replacementTargets.clear();
        cloneEntries.clear();
        outputTargets.clear();
        text.clear();
        fixups.clear();
        items.clear();
        data.clear();
        serialised = false;
        absent = std::make_shared<AbsentObjects>();
    }
};

std::string describeObject(QPDFObjGen og)
{
    return "object " + std::to_string(og.getObj()) + " " + std::to_string(og.getGen());
}

// Collects piped stream data into a string.
class StringPipeline : public Pipeline
{
public:
    explicit StringPipeline(std::string &out)
        : Pipeline("stream data", nullptr)
        , m_out(out)
    {
    }
    void write(unsigned char const *data, size_t len) override
    {
        m_out.append(reinterpret_cast<const char *>(data), len);
    }
    void finish() override {}

private:
    std::string &m_out;
};

bool isRegular(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\f':
    case '\0':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
        return false;
    default:
        return true;
    }
}

// The characters a name holds as they are; the others are written #xx.
struct NameTable
{
    NameTable()
    {
        for (int c = 33; c <= 126; ++c)
            plain[c] = c != '#' && isRegular(char(c));
    }
    bool plain[256] = {};
};

void appendNumber(std::string &out, std::uint64_t n)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr);
}

bool isCrypt(QPDFObjectHandle filter)
{
    return filter.isName() && filter.getName() == "/Crypt";
}

bool containsCrypt(QPDFObjectHandle filter)
{
    if (isCrypt(filter))
        return true;
    if (filter.isArray()) {
        const int n = filter.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            if (isCrypt(filter.getArrayItem(i)))
                return true;
        }
    }
    return false;
}

// A stream dictionary without its crypt filters: qpdf hands out stream data
// with them applied (decrypted), and the file written has its own
// encryption or none.
QPDFObjectHandle withoutCrypt(QPDFObjectHandle dict)
{
    QPDFObjectHandle copy = dict.shallowCopy();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (isCrypt(filter)) {
        copy.removeKey("/Filter");
        copy.removeKey("/DecodeParms");
        return copy;
    }
    std::vector<QPDFObjectHandle> filters;
    std::vector<QPDFObjectHandle> kept;
    const int n = filter.getArrayNItems();
    for (int i = 0; i < n; ++i) {
        if (isCrypt(filter.getArrayItem(i)))
            continue;
        filters.push_back(filter.getArrayItem(i));
        kept.push_back(parms.isArray() && i < parms.getArrayNItems() ? parms.getArrayItem(i)
                                                                     : QPDFObjectHandle::newNull());
    }
    if (filters.empty()) {
        copy.removeKey("/Filter");
        copy.removeKey("/DecodeParms");
    } else {
        copy.replaceKey("/Filter", QPDFObjectHandle::newArray(filters));
        if (parms.isArray())
            copy.replaceKey("/DecodeParms", QPDFObjectHandle::newArray(kept));
    }
    return copy;
}

bool hasType(QPDFObjectHandle dict, const char *type)
{
    QPDFObjectHandle value = dict.getKey("/Type");
    return value.isName() && value.getName() == type;
}

} // namespace

struct PdfWriter::State
{
    QPDF *output = nullptr;
    WriterOptions options;
    std::vector<std::unique_ptr<Part>> parts; // [0] is the output document
    // Placeholders of the output document: source and object.
    std::unordered_map<QPDFObjGen, std::pair<std::uint32_t, QPDFObjGen>, ObjGenHash> placeholders;
    // Where each placeholder that was seeded leads; the source page each
    // was made for, where one was given.
    std::unordered_map<QPDFObjGen, Referent, ObjGenHash> placeholderTargets;
    std::unordered_map<QPDFObjGen, std::uint32_t, ObjGenHash> placeholderPages;
    // Streams whose data did not decode, met while parts were written.
    std::vector<PdfWriter::StreamDamage> damage;
    // The placeholders that are clones, with the entries they hold
    // differently.
    std::unordered_map<QPDFObjGen, std::map<std::string, QPDFObjectHandle>, ObjGenHash> clones;
    // The last number given in the file. Numbers go out as they are needed:
    // to the output objects that sources written ahead refer to, to each
    // source part as it is written, to the output document's objects as
    // they are reached.
    std::uint32_t lastNumber = 0;
    // Output objects numbered before the output document was walked, in the
    // order numbered.
    std::unordered_map<QPDFObjGen, std::uint32_t, ObjGenHash> reserved;
    std::vector<QPDFObjGen> reservedOrder;
    // The first number of the output document's object streams.
    std::uint32_t outputObjectStreams = 0;
    // The trailer's entries (those that are not about the file's structure),
    // serialised in part 0's manner.
    std::string trailerText;
    std::vector<Fixup> trailerFixups;
    // The first part of the output document's /ID, which stays with the
    // document across saves; empty when it had none.
    std::string permanentId;
    bool outputSerialised = false;
    std::shared_ptr<const OutputEncryption> encryption;
    Statistics statistics;
    // See setInterruption; called from the thread doing a step.
    std::function<void()> interruption;

    void checkInterruption() const
    {
        if (interruption)
            interruption();
    }

    // What an earlier opening of the same file that part shares wrote of
    // og; part 0 for nothing.
    Referent shared(const Part &part, QPDFObjGen og) const
    {
        for (std::uint32_t t = part.twin; t != 0; t = parts[t]->twin) {
            const Part &twin = *parts[t];
            if (auto found = twin.numbers.find(og); found != twin.numbers.end())
                return found->second ? Referent{t, found->second} : Referent{};
        }
        return {};
    }

    // Sources between beginSourceAhead and their finish.
    std::map<std::uint32_t, std::unique_ptr<PdfWriter::AheadWalk>> aheadWalks;

    // How far output numbers were reserved, so that a failed walk can give
    // back what it took.
    struct Mark
    {
        std::uint32_t lastNumber;
        size_t reserved;
    };
    Mark mark() const { return {lastNumber, reservedOrder.size()}; }
    void rollBack(const Mark &to)
    {
        lastNumber = to.lastNumber;
        for (size_t i = to.reserved; i < reservedOrder.size(); ++i)
            reserved.erase(reservedOrder[i]);
        reservedOrder.resize(to.reserved);
    }
    // Forgets what walking part found, as if it had not been begun.
    void unwalk(Part &part)
    {
        for (QPDFObjGen placeholder : part.placeholders)
            placeholderTargets.erase(placeholder);
        part.resetSerialisation();
    }

    std::uint32_t reserve(QPDFObjGen og)
    {
        auto [it, added] = reserved.try_emplace(og, 0);
        if (added) {
            it->second = ++lastNumber;
            reservedOrder.push_back(og);
        }
        return it->second;
    }
};

namespace {

// Serialises the objects of one part, walking from what is already queued.
class Walker
{
public:
    Walker(PdfWriter::State &state, std::uint32_t partIndex)
        : m_state(state)
        , m_index(partIndex)
        , m_part(*state.parts[partIndex])
        , m_out(&m_part.text)
        , m_fixups(&m_part.fixups)
    {
    }

    // The output document only: the trailer's entries, and a replacement for
    // the catalog.
    void trailer(QPDFObjectHandle trailer, QPDFObjectHandle root, QPDFObjectHandle rootReplacement)
    {
        m_root = root;
        m_rootReplacement = rootReplacement;
        m_out = &m_state.trailerText;
        m_fixups = &m_state.trailerFixups;
        m_regular = false;
        for (auto &[key, value] : trailer.getDictAsMap()) {
            static const char *const structural[] = {"/Size", "/Prev",  "/XRefStm", "/Encrypt",     "/ID",     "/Type",
                                                     "/W",    "/Index", "/Filter",  "/DecodeParms", "/Length", "/DL"};
            const std::string &name = key;
            if (std::any_of(std::begin(structural), std::end(structural), [&](const char *k) { return name == k; }))
                continue;
            entry(key,
                  key == "/Root" && !value.isIndirect() && m_rootReplacement.isInitialized() ? m_rootReplacement
                                                                                             : value);
        }
        m_out = &m_part.text;
        m_fixups = &m_part.fixups;
    }

    // The output document only: queues an object of it, to be written.
    Referent queue(QPDFObjectHandle object) { return target(object); }

    // A placeholder's target, numbered in its source without looking at it.
    Referent seedPlaceholder(QPDFObjGen placeholder)
    {
        const auto &[source, og] = m_state.placeholders.at(placeholder);
        return seed(placeholder, source, og);
    }

    void run()
    {
        for (size_t i = m_part.walked; i < m_part.order.size(); ++i) {
            if (i % 1024 == 0)
                m_state.checkInterruption();
            m_page = m_part.pageOf[i];
            QPDFObjectHandle handle = std::move(m_part.handles[i]);
            m_part.handles[i] = QPDFObjectHandle();
            bool absent = false;
            if (!handle.isInitialized()) {
                handle = m_part.qpdf->getObject(m_part.order[i]);
                // A placeholder's target is numbered unseen; one that is
                // not there, or that the output may not take (a page the
                // output did not copy), is referred to as null, like such an
                // object met in a walk.
                absent = m_index != 0 && !writable(handle);
            }
            if (absent) {
                Item item;
                item.textBegin = item.textEnd = m_part.text.size();
                item.fixupBegin = item.fixupEnd = m_part.fixups.size();
                item.absent = true;
                m_part.items.push_back(item);
                m_part.absent->locals.push_back(std::uint32_t(i + 1));
            } else {
                object(handle, std::uint32_t(i + 1));
            }
            m_part.walked = i + 1;
            // A clone reads its object again, which must not be emptied
            // before then.
            if (m_part.release && m_part.cloneEntries.empty()) {
                handle = QPDFObjectHandle();
                m_part.qpdf->replaceObject(m_part.order[i], QPDFObjectHandle::newNull());
            }
        }
        if (m_part.release && !m_part.cloneEntries.empty()) {
            for (QPDFObjGen og : m_part.order)
                m_part.qpdf->replaceObject(og, QPDFObjectHandle::newNull());
        }
        m_part.handles.clear();
        m_part.handles.shrink_to_fit();
        m_part.absent->final.store(true, std::memory_order_release);
    }

private:
    // local: the object's number in its part.
    void object(QPDFObjectHandle &handle, std::uint32_t local)
    {
        Item item;
        item.textBegin = m_out->size();
        item.fixupBegin = m_fixups->size();
        m_regular = false;
        if (handle.getTypeCode() == ot_stream) {
            stream(handle, item);
        } else if (auto clone = m_index == 0 ? m_part.cloneEntries.end() : m_part.cloneEntries.find(local);
                   clone != m_part.cloneEntries.end() && handle.isDictionary()) {
            changedEntries(handle, *clone->second);
        } else if (auto changed = m_index == 0 ? m_part.overrides.end() : m_part.overrides.find(handle.getObjGen());
                   changed != m_part.overrides.end() && handle.isDictionary()) {
            changedEntries(handle, changed->second);
        } else if (m_rootReplacement.isInitialized() && handle.getObjGen() == m_root.getObjGen()) {
            value(m_rootReplacement, true);
        } else {
            value(handle, true);
        }
        item.textEnd = m_out->size();
        item.fixupEnd = m_fixups->size();
        m_part.items.push_back(item);
    }

    void stream(QPDFObjectHandle &handle, Item &item)
    {
        QPDFObjectHandle dict = handle.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (containsCrypt(filter)) {
            dict = withoutCrypt(dict);
            filter = dict.getKey("/Filter");
        }
        dictionary(dict, true);
        item.data = std::int64_t(m_part.data.size());
        std::string &data = m_part.data.emplace_back();
        StringPipeline pipeline(data);
        bool filtered = false;
        if (!handle.pipeStreamData(&pipeline, &filtered, 0, qpdf_dl_none, false, false))
            throw WriterUnsupported("The stream data of " + describeObject(handle.getObjGen()) + " cannot be read");
        if (m_part.checked) {
            m_part.streamInfo.resize(m_part.data.size());
            m_part.streamInfo.back() = {checkableFilters(filter, dict.getKey("/DecodeParms")), m_page};
        }
        item.plain = m_state.options.compressPlainStreams && filter.isNull() && dict.getKey("/DecodeParms").isNull()
            && !dict.hasKey("/F") && !hasType(dict, "/Metadata");
    }

    // A source dictionary's entries with changed in their place (an
    // override's or a clone's). Objects of the output among them (only a
    // clone's) lead where serialiseOutput (or writeSourceAhead) found them.
    void changedEntries(QPDFObjectHandle &handle, const std::map<std::string, QPDFObjectHandle> &changed)
    {
        std::map<std::string, QPDFObjectHandle> items = handle.getDictAsMap();
        for (const auto &[key, value] : changed)
            items[key] = value;
        put("<<", false);
        for (auto &[key, value] : items) {
            if (value.isIndirect() && value.getOwningQPDF() == m_state.output) {
                const auto to = m_part.outputTargets.find(value.getObjGen());
                if (to == m_part.outputTargets.end() || to->second.local == 0)
                    continue;
                name(key);
                reference(to->second);
            } else {
                entry(key, value);
            }
        }
        put(">>", false);
    }

    // The entries of a dictionary; a stream's without /Length and ">>".
    void dictionary(QPDFObjectHandle &dict, bool ofStream)
    {
        put("<<", false);
        for (auto &[key, value] : dict.getDictAsMap()) {
            if (ofStream && key == "/Length")
                continue;
            entry(key, value);
        }
        if (!ofStream)
            put(">>", false);
    }

    // A dictionary entry; entries whose value is null are left out, as
    // PDF reads a missing key and a null value alike.
    void entry(const std::string &key, QPDFObjectHandle value)
    {
        if (value.isIndirect()) {
            const Referent to = target(value);
            if (to.local == 0)
                return;
            name(key);
            reference(to);
        } else {
            if (value.isNull())
                return;
            name(key);
            this->value(value, false);
        }
    }

    void value(QPDFObjectHandle &handle, bool top)
    {
        if (!top && handle.isIndirect()) {
            reference(target(handle));
            return;
        }
        switch (handle.getTypeCode()) {
        case ot_null:
            token("null");
            break;
        case ot_boolean:
            token(handle.getBoolValue() ? "true" : "false");
            break;
        case ot_integer: {
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, handle.getIntValue());
            token(std::string_view(buffer, size_t(result.ptr - buffer)));
            break;
        }
        case ot_real:
            token(handle.getRealValue());
            break;
        case ot_name:
            name(handle.getName());
            break;
        case ot_string:
            // unparse() gives an indirect string's reference, not the string.
            put(handle.unparseResolved(), false);
            break;
        case ot_array: {
            put("[", false);
            const int n = handle.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle item = handle.getArrayItem(i);
                value(item, false);
            }
            put("]", false);
            break;
        }
        case ot_dictionary:
            dictionary(handle, false);
            break;
        default:
            throw WriterUnsupported("Cannot write " + describeObject(handle.getObjGen()) + " of type "
                                    + handle.getTypeName());
        }
    }

    Referent target(QPDFObjectHandle &reference)
    {
        const QPDFObjGen og = reference.getObjGen();
        if (m_index == 0) {
            auto placeholder = m_state.placeholders.find(og);
            if (placeholder != m_state.placeholders.end())
                return seed(placeholder->first, placeholder->second.first, placeholder->second.second);
        } else if (!m_part.replacementTargets.empty()) {
            auto replaced = m_part.replacementTargets.find(og);
            if (replaced != m_part.replacementTargets.end())
                return replaced->second;
        }
        auto found = m_part.numbers.find(og);
        if (found != m_part.numbers.end())
            return {m_index, found->second};
        if (const Referent shared = m_state.shared(m_part, og); shared.part != 0)
            return shared;
        std::uint32_t number = 0;
        if (writable(reference)) {
            if (m_index == 0) {
                auto reserved = m_state.reserved.find(og);
                number = reserved != m_state.reserved.end() ? reserved->second : ++m_state.lastNumber;
                m_part.add(og, reference, 0);
                m_part.finals.push_back(number);
            } else {
                number = m_part.add(og, reference, m_page);
            }
        }
        m_part.numbers.emplace(og, number);
        return {m_index, number};
    }

    // A placeholder's target, numbered in its source without looking at it:
    // the output's walk must not touch the sources. A target that the
    // source replaces leads to its replacement.
    Referent seed(QPDFObjGen placeholder, std::uint32_t source, QPDFObjGen og)
    {
        if (auto known = m_state.placeholderTargets.find(placeholder); known != m_state.placeholderTargets.end())
            return known->second;
        Part &part = *m_state.parts[source];
        if (part.written)
            throw std::logic_error("PdfWriter: a placeholder into a source written ahead was added too late");
        const auto pageOf = m_state.placeholderPages.find(placeholder);
        const std::uint32_t page = pageOf == m_state.placeholderPages.end() ? 0 : pageOf->second;
        Referent to;
        if (auto clone = m_state.clones.find(placeholder); clone != m_state.clones.end()) {
            const std::uint32_t number = part.add(og, QPDFObjectHandle(), page);
            part.cloneEntries.emplace(number, &clone->second);
            to = {source, number};
        } else if (auto replaced = part.replacements.find(og); replaced != part.replacements.end()) {
            to = replacementTarget(replaced->second);
        } else if (auto found = part.numbers.find(og); found != part.numbers.end()) {
            to = {source, found->second};
        } else if (const Referent shared = m_state.shared(part, og); shared.part != 0) {
            to = shared;
        } else {
            const std::uint32_t number = part.add(og, QPDFObjectHandle(), page);
            part.numbers.emplace(og, number);
            to = {source, number};
        }
        m_state.placeholderTargets.emplace(placeholder, to);
        return to;
    }

public:
    // Where a replacement leads: an object of the output document, numbered
    // now (reserved when the output is not walked yet), or what a
    // placeholder leads to.
    Referent replacementTarget(QPDFObjGen inOutput)
    {
        if (m_state.placeholders.count(inOutput))
            return seedPlaceholder(inOutput);
        if (m_state.outputSerialised || m_index == 0) {
            Part &out = *m_state.parts[0];
            if (auto found = out.numbers.find(inOutput); found != out.numbers.end())
                return {0, found->second};
            if (m_index != 0)
                return {}; // the output was walked without reaching it
            QPDFObjectHandle object = m_state.output->getObject(inOutput);
            return target(object);
        }
        return {0, m_state.reserve(inOutput)};
    }

private:
    // Whether a newly met object is written, rather than null.
    bool writable(QPDFObjectHandle &object)
    {
        switch (object.getTypeCode()) {
        case ot_null:
            return false;
        case ot_dictionary:
            // Inside a source, pages and page tree nodes belong to the
            // source's page tree, which no output takes.
            return m_index == 0 || !(hasType(object, "/Page") || hasType(object, "/Pages"));
        case ot_boolean:
        case ot_integer:
        case ot_real:
        case ot_string:
        case ot_name:
        case ot_array:
        case ot_stream:
            return true;
        default:
            throw WriterUnsupported("Cannot write " + describeObject(object.getObjGen()) + " of type "
                                    + object.getTypeName());
        }
    }

    void reference(Referent to)
    {
        if (to.local == 0) {
            token("null");
            return;
        }
        if (m_regular)
            m_out->push_back(' ');
        if (to.part == 0) {
            appendNumber(*m_out, to.local); // the output's numbers are the file's
        } else {
            m_fixups->push_back({m_out->size(), to.part, to.local});
        }
        m_out->append(ReferenceTail);
        m_regular = true;
    }

    // A token that starts and ends with regular characters.
    void token(std::string_view text)
    {
        if (m_regular)
            m_out->push_back(' ');
        m_out->append(text);
        m_regular = true;
    }

    // Text that starts with a delimiter; regular says how it ends.
    void put(std::string_view text, bool regular)
    {
        m_out->append(text);
        m_regular = regular;
    }

    // A name as PDF writes it: characters outside the printable range, the
    // delimiters and '#' as #xx. qpdf keeps an invalid '#' of the source as
    // a NUL, which goes back out as '#'.
    void name(const std::string &text)
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string &out = *m_out;
        m_regular = true;
        static const NameTable table;
        auto plain = [](unsigned char c) { return table.plain[c]; };
        if (text.empty()) {
            out.push_back('/');
            return;
        }
        size_t run = 1;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run])))
            ++run;
        if (run == text.size()) {
            out.append(text);
            return;
        }
        out.push_back(text[0]);
        for (size_t i = 1; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == 0) {
                out.push_back('#');
            } else if (!plain(c)) {
                out.push_back('#');
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(char(c));
            }
        }
    }

    PdfWriter::State &m_state;
    const std::uint32_t m_index;
    Part &m_part;
    std::string *m_out;
    std::vector<Fixup> *m_fixups;
    bool m_regular = false;
    std::uint32_t m_page = 0; // of the object being walked, see Part::pageOf
    QPDFObjectHandle m_root;
    QPDFObjectHandle m_rootReplacement;
};

// The catalog with /Extensions raised to the extension level, as qpdf
// records it; an uninitialised handle when the catalog already says so.
QPDFObjectHandle catalogWithExtensions(QPDFObjectHandle root, const PDFVersion &version)
{
    const int level = version.getExtensionLevel();
    if (level <= 0 || !root.isDictionary())
        return {};
    QPDFObjectHandle extensions = root.getKey("/Extensions");
    QPDFObjectHandle adbe = extensions.isDictionary() ? extensions.getKey("/ADBE") : QPDFObjectHandle::newNull();
    if (adbe.isDictionary() && adbe.getKey("/ExtensionLevel").isInteger()
        && adbe.getKey("/ExtensionLevel").getIntValue() >= level)
        return {};
    QPDFObjectHandle copy = root.shallowCopy();
    QPDFObjectHandle newExtensions =
        extensions.isDictionary() ? extensions.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle newAdbe = QPDFObjectHandle::newDictionary();
    std::string base = "/";
    base += std::to_string(version.getMajor());
    base += '.';
    base += std::to_string(version.getMinor());
    newAdbe.replaceKey("/BaseVersion", QPDFObjectHandle::newName(base));
    newAdbe.replaceKey("/ExtensionLevel", QPDFObjectHandle::newInteger(level));
    newExtensions.replaceKey("/ADBE", newAdbe);
    copy.replaceKey("/Extensions", newExtensions);
    return copy;
}

int bytesFor(std::uint64_t n)
{
    int bytes = 1;
    while (n >>= 8)
        ++bytes;
    return bytes;
}

// Whether an item goes into an object stream: not a stream, and written at
// all (an absent object is, as null, only when referred to by number).
bool packed(const Part &part, const Item &item)
{
    return item.data < 0 && (!item.absent || part.absent->referencedEarly);
}

size_t objectStreamsOf(const Part &part, size_t perStream)
{
    size_t objects = 0;
    for (const Item &item : part.items)
        objects += packed(part, item) ? 1 : 0;
    return (objects + perStream - 1) / perStream;
}

} // namespace

PdfWriter::PdfWriter(QPDF &output, WriterOptions options)
    : m(std::make_unique<State>())
{
    m->output = &output;
    m->options = options;
    auto part = std::make_unique<Part>();
    part->qpdf = &output;
    m->parts.push_back(std::move(part));
}

int PdfWriter::addSource(QPDF &source, int twinOf)
{
    for (size_t i = 1; i < m->parts.size(); ++i) {
        if (m->parts[i]->qpdf == &source)
            return int(i);
    }
    if (twinOf != 0 && (twinOf < 1 || size_t(twinOf) >= m->parts.size() || !m->parts[size_t(twinOf)]->written))
        throw std::logic_error("PdfWriter::addSource: a twin must be a source written ahead");
    auto part = std::make_unique<Part>();
    part->qpdf = &source;
    part->twin = std::uint32_t(twinOf);
    m->parts.push_back(std::move(part));
    return int(m->parts.size() - 1);
}

void PdfWriter::releaseWhileWalking(int source)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::releaseWhileWalking: no such source");
    m->parts[size_t(source)]->release = true;
}

void PdfWriter::checkStreams(int source, std::string name, std::shared_ptr<CheckedStreams> checked)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::checkStreams: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.written || part.serialised)
        throw std::logic_error("PdfWriter::checkStreams: the source is walked already");
    part.name = std::move(name);
    part.checked = std::move(checked);
}

std::vector<PdfWriter::StreamDamage> PdfWriter::takeDamage()
{
    return std::exchange(m->damage, {});
}

void PdfWriter::addPlaceholder(QPDFObjGen inOutput, int source, QPDFObjGen inSource, std::uint32_t page)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::addPlaceholder: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.written || part.serialised)
        throw std::logic_error("PdfWriter::addPlaceholder: the source is walked already");
    if (m->placeholders.emplace(inOutput, std::make_pair(std::uint32_t(source), inSource)).second) {
        part.placeholders.push_back(inOutput);
        if (page != 0)
            m->placeholderPages.emplace(inOutput, page);
    }
}

void PdfWriter::addClone(QPDFObjGen inOutput, int source, QPDFObjGen inSource)
{
    if (m->placeholders.count(inOutput))
        throw std::logic_error("PdfWriter::addClone: already a placeholder");
    addPlaceholder(inOutput, source, inSource);
    m->clones[inOutput];
}

void PdfWriter::addCloneEntry(QPDFObjGen inOutput, const std::string &key, QPDFObjectHandle value)
{
    const auto clone = m->clones.find(inOutput);
    if (clone == m->clones.end())
        throw std::logic_error("PdfWriter::addCloneEntry: not a clone");
    Part &part = *m->parts[m->placeholders.at(inOutput).first];
    if (part.written || part.serialised)
        throw std::logic_error("PdfWriter::addCloneEntry: the source is walked already");
    if (value.isIndirect()) {
        if (value.getOwningQPDF() != m->output || m->placeholders.count(value.getObjGen()))
            throw std::logic_error("PdfWriter::addCloneEntry: an indirect value must be an object of the output");
        part.cloneOutputs.push_back(value.getObjGen());
    }
    clone->second[key] = value;
}

void PdfWriter::addReplacement(int source, QPDFObjGen inSource, QPDFObjGen inOutput)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::addReplacement: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.written || part.serialised)
        throw std::logic_error("PdfWriter::addReplacement: the source is walked already");
    auto [it, added] = part.replacements.insert_or_assign(inSource, inOutput);
    if (added)
        part.replacementList.emplace_back(inSource, inOutput);
    else
        for (auto &entry : part.replacementList)
            if (entry.first == inSource)
                entry.second = inOutput;
}

void PdfWriter::addOverride(int source, QPDFObjGen inSource, const std::string &key, QPDFObjectHandle value)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::addOverride: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.written || part.serialised)
        throw std::logic_error("PdfWriter::addOverride: the source is walked already");
    if (value.isIndirect())
        throw std::logic_error("PdfWriter::addOverride: the value must be direct");
    part.overrides[inSource][key] = value;
}

void PdfWriter::encrypt(const std::string &userPassword, const std::string &ownerPassword)
{
    if (m->outputSerialised)
        throw std::logic_error("PdfWriter::encrypt after serialiseOutput");
    m->encryption = std::make_shared<const OutputEncryption>(userPassword, ownerPassword);
    // AES-256 needs PDF 1.7 with Adobe's extension level 8.
    m->options.minimumVersion.updateIfGreater(PDFVersion(1, 7, 8));
}

bool PdfWriter::wroteAhead() const
{
    return m_file != nullptr;
}

bool PdfWriter::writtenAhead(int source) const
{
    return source >= 1 && size_t(source) < m->parts.size() && m->parts[size_t(source)]->written;
}

int PdfWriter::sourceCount() const
{
    return int(m->parts.size()) - 1;
}

void PdfWriter::serialiseOutput()
{
    if (m->outputSerialised)
        throw std::logic_error("PdfWriter::serialiseOutput called twice");
    QPDF &output = *m->output;
    if (output.isEncrypted())
        throw WriterUnsupported("The document is encrypted");
    QPDFObjectHandle trailer = output.getTrailer();
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (!root.isDictionary())
        throw WriterUnsupported("The document has no catalog");

    QPDFObjectHandle id = trailer.getKey("/ID");
    if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString())
        m->permanentId = id.getArrayItem(0).getStringValue();

    Part &out = *m->parts[0];
    Walker walker(*m, 0);
    walker.trailer(trailer, root, catalogWithExtensions(root, m->options.minimumVersion));
    // Output objects that sources written ahead refer to are written, and so
    // are those that the sources still to walk will refer to, so that their
    // walks need not touch the output's numbering.
    for (QPDFObjGen og : m->reservedOrder)
        walker.queue(output.getObject(og));
    for (size_t i = 1; i < m->parts.size(); ++i) {
        Part &part = *m->parts[i];
        if (part.written)
            continue;
        for (const auto &[inSource, inOutput] : part.replacementList)
            part.replacementTargets.emplace(inSource, walker.replacementTarget(inOutput));
        for (QPDFObjGen inOutput : part.cloneOutputs)
            part.outputTargets.emplace(inOutput, walker.replacementTarget(inOutput));
    }
    walker.run();
    out.serialised = true;
    m->outputSerialised = true;
    const size_t perStream = size_t(std::max(1, m->options.objectsPerStream));
    m->outputObjectStreams = m->lastNumber + 1;
    m->lastNumber += std::uint32_t(objectStreamsOf(out, perStream));
}

void PdfWriter::serialiseSource(int source)
{
    if (!m->outputSerialised)
        throw std::logic_error("PdfWriter::serialiseSource before serialiseOutput");
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::serialiseSource: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.serialised || part.written)
        return;
    Walker walker(*m, std::uint32_t(source));
    walker.run();
    part.serialised = true;
}

void PdfWriter::setInterruption(std::function<void()> check)
{
    m->interruption = std::move(check);
}

void PdfWriter::setThreads(int threads)
{
    m->options.threads = threads;
}

void PdfWriter::setMinimumVersion(const PDFVersion &version)
{
    if (m->outputSerialised)
        throw std::logic_error("PdfWriter::setMinimumVersion after serialiseOutput");
    m->options.minimumVersion = version;
}

PdfWriter::Statistics PdfWriter::statistics() const
{
    return m->statistics;
}

namespace {

// Where the file's bytes go: the spool while sources are written ahead,
// the file itself from beginWrite on. Offsets count from the end of the
// header, which is written last, when the whole file's version is known.
class FileOutput
{
public:
    void attach(FILE *file)
    {
        m_file = file;
        m_spool = nullptr;
    }
    void attach(SpoolFile *spool)
    {
        m_spool = spool;
        m_file = nullptr;
    }
    FILE *file() const { return m_file; }
    void write(const char *data, size_t size)
    {
        if (m_spool)
            m_spool->append(data, size);
        else if (size > 0 && std::fwrite(data, 1, size, m_file) != size)
            fail();
        m_offset += size;
    }
    void write(const std::string &text) { write(text.data(), text.size()); }
    void flush()
    {
        if (std::fflush(m_file) != 0 || std::ferror(m_file))
            fail();
    }
    std::uint64_t offset() const { return m_offset; }
    void setOffset(std::uint64_t offset) { m_offset = offset; }

    [[noreturn]] static void fail()
    {
        const int error = errno ? errno : EIO;
        throw std::runtime_error(std::string("cannot write the file: ") + std::strerror(error));
    }

private:
    FILE *m_file = nullptr;
    SpoolFile *m_spool = nullptr;
    std::uint64_t m_offset = 0;
};

// How the references of the part being written become the file's: each
// part's first number less one, and, for parts walked by then, the objects
// that references to are written as null.
struct Numbering
{
    const std::vector<std::uint64_t> &bases;
    std::vector<const std::vector<std::uint32_t> *> absent; // by part; null when none or not known
};

// Text with its fixups filled in.
void appendFixed(std::string &out, const std::string &text, const std::vector<Fixup> &fixups, size_t begin, size_t end,
                 size_t fixupBegin, size_t fixupEnd, const Numbering &numbering)
{
    size_t position = begin;
    for (size_t f = fixupBegin; f < fixupEnd; ++f) {
        const Fixup &fixup = fixups[f];
        out.append(text, position, fixup.offset - position);
        position = fixup.offset;
        const std::vector<std::uint32_t> *absent =
            fixup.part < numbering.absent.size() ? numbering.absent[fixup.part] : nullptr;
        if (absent && std::binary_search(absent->begin(), absent->end(), fixup.local)) {
            out.append("null");
            position += sizeof ReferenceTail - 1; // the reference's " 0 R"
        } else {
            appendNumber(out, numbering.bases[fixup.part] + fixup.local);
        }
    }
    out.append(text, position, end - position);
}

void appendFixed(std::string &out, const Part &part, const Item &item, const Numbering &numbering)
{
    appendFixed(out, part.text, part.fixups, item.textBegin, item.textEnd, item.fixupBegin, item.fixupEnd, numbering);
}

// One piece of the file, an object stream or a stream object, made ready
// for writing by any thread.
struct Task
{
    std::uint64_t number = 0;         // the object's number in the file
    std::vector<std::uint32_t> items; // local numbers: an object stream's objects, or the stream
    bool objectStream = false;

    std::string head;                  // "N 0 obj ... stream\n"
    std::string dict;                  // a stream's dictionary less /Length and ">>"
    std::string body;                  // data compressed or encrypted here
    const std::string *data = nullptr; // what follows head: body or the stream's own data
    std::uint32_t crc = 0;
    bool done = false;
    std::exception_ptr error;
    std::string damage; // what is wrong with the stream's data
};

const char StreamTail[] = "\nendstream\nendobj\n";

// The head of a stream object: "N 0 obj\n" and its dictionary with /Length.
std::string streamHead(std::uint64_t number, const std::string &dict, size_t length)
{
    std::string head;
    head.reserve(dict.size() + 40);
    appendNumber(head, number);
    head.append(" 0 obj\n");
    head.append(dict);
    head.append("/Length ");
    appendNumber(head, length);
    head.append(">>\nstream\n");
    return head;
}

void runTask(Task &task, const Part &part, const Numbering &bases,
             const std::function<std::uint64_t(std::uint32_t)> &numberOf, Deflater &deflater,
             const OutputEncryption *encryption)
{
    std::string &dict = task.dict;
    if (task.objectStream) {
        std::string objects;
        std::string index;
        for (std::uint32_t local : task.items) {
            appendNumber(index, numberOf(local));
            index.push_back(' ');
            appendNumber(index, objects.size());
            index.push_back(' ');
            appendFixed(objects, part, part.items[local - 1], bases);
            objects.push_back('\n');
        }
        const size_t first = index.size();
        index.append(objects);
        objects = std::string();
        deflater.compress(index.data(), index.size(), task.body);
        dict.append("<</Type/ObjStm/N ");
        appendNumber(dict, task.items.size());
        dict.append("/First ");
        appendNumber(dict, first);
        dict.append("/Filter/FlateDecode");
        task.data = &task.body;
    } else {
        const std::uint32_t local = task.items.front();
        const Item &item = part.items[local - 1];
        const std::string &data = part.data[size_t(item.data)];
        if (part.checked && size_t(item.data) < part.streamInfo.size()) {
            const StreamInfo &info = part.streamInfo[size_t(item.data)];
            if (!info.filters.empty() && part.checked->claim(part.order[local - 1]))
                task.damage = checkStreamData(data.data(), data.size(), info.filters);
        }
        appendFixed(dict, part, item, bases);
        task.data = &data;
        if (item.plain && data.size() > 32) {
            deflater.compress(data.data(), data.size(), task.body);
            if (task.body.size() + 20 < data.size()) {
                task.data = &task.body;
                dict.append("/Filter/FlateDecode");
            } else {
                task.body = std::string();
            }
        }
    }
    if (encryption) {
        std::string encrypted;
        encryption->encrypt(task.data->data(), task.data->size(), encrypted);
        task.body = std::move(encrypted);
        task.data = &task.body;
        if (!task.objectStream)
            dict = encryption->encryptStrings(dict);
    }
    task.head = streamHead(task.number, dict, task.data->size());
    const std::uint32_t crc = crc32Of(0, task.head.data(), task.head.size());
    task.crc = crc32Of(crc, task.data->data(), task.data->size());
}

// Cross-reference stream entries.
struct XrefEntry
{
    std::uint8_t type = 0;
    std::uint64_t field2 = 0;
    std::uint32_t field3 = 0;
};

// A piece written to the spool: one written before encryption was asked for
// is encrypted when the file is put together.
struct SpooledPiece
{
    std::uint64_t number = 0;
    std::uint64_t offset = 0; // of its head, in the spool
    std::uint64_t headSize = 0;
    std::uint64_t dataSize = 0;
    bool objectStream = false;
    bool encrypted = false;
    std::string dict; // when not encrypted: its dictionary less /Length and ">>"
};

} // namespace

struct PdfWriter::FileState
{
    FileOutput out;
    std::unique_ptr<SpoolFile> spool; // what was written ahead
    std::vector<SpooledPiece> pieces;
    std::shared_ptr<QPDFCryptoImpl> md5;
    std::vector<XrefEntry> xref = std::vector<XrefEntry>(1); // object 0 is free
    std::vector<std::uint64_t> bases;                        // by part
    std::uint32_t maxIndex = 0;
    std::uint64_t headerSize = 0;
    bool begun = false; // beginWrite was called
    bool ahead = false; // a source is being written ahead
    int threads = 1;
};

struct PdfWriter::AheadWalk
{
    AheadWalk(State &state, std::uint32_t source)
        : walker(state, source)
        , part(*state.parts[source])
    {
    }
    Walker walker;
    Part &part;
};

PdfWriter::AheadWalk *PdfWriter::beginSourceAhead(int source)
{
    if (m->outputSerialised)
        throw std::logic_error("PdfWriter::writeSourceAhead after serialiseOutput");
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::writeSourceAhead: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.written || m->aheadWalks.count(std::uint32_t(source)))
        throw std::logic_error("PdfWriter::writeSourceAhead: the source is written already");

    const State::Mark mark = m->mark();
    auto walk = std::make_unique<AheadWalk>(*m, std::uint32_t(source));
    try {
        Walker &walker = walk->walker;
        for (const auto &[inSource, inOutput] : part.replacementList) {
            if (const auto p = m->placeholders.find(inOutput); p != m->placeholders.end()
                && p->second.first != std::uint32_t(source) && !m->parts[p->second.first]->written)
                throw std::logic_error(
                    "PdfWriter::writeSourceAhead: a replacement leads into a source not written yet");
            part.replacementTargets.emplace(inSource, walker.replacementTarget(inOutput));
        }
        for (QPDFObjGen inOutput : part.cloneOutputs)
            part.outputTargets.emplace(inOutput, walker.replacementTarget(inOutput));
        for (QPDFObjGen placeholder : part.placeholders)
            walker.seedPlaceholder(placeholder);
    } catch (...) {
        m->rollBack(mark);
        m->unwalk(part);
        throw;
    }
    AheadWalk *begun = walk.get();
    m->aheadWalks.emplace(std::uint32_t(source), std::move(walk));
    return begun;
}

void PdfWriter::walkAhead(AheadWalk *walk)
{
    walk->walker.run();
    walk->part.serialised = true;
}

void PdfWriter::abandonSourceAhead(int source)
{
    if (m->aheadWalks.erase(std::uint32_t(source)) == 0)
        throw std::logic_error("PdfWriter::abandonSourceAhead: not begun");
    m->unwalk(*m->parts[size_t(source)]);
}

void PdfWriter::finishSourceAhead(int source)
{
    const auto walk = m->aheadWalks.find(std::uint32_t(source));
    if (walk == m->aheadWalks.end() || !walk->second->part.serialised)
        throw std::logic_error("PdfWriter::finishSourceAhead: not walked");
    m->aheadWalks.erase(walk);
    if (!m_file)
        startFile();
    m_file->ahead = true;
    try {
        writeSource(source);
    } catch (...) {
        m_file->ahead = false;
        throw;
    }
    m_file->ahead = false;
}

void PdfWriter::writeSourceAhead(int source)
{
    // A failed walk gives back all the setup took.
    const State::Mark mark = m->mark();
    AheadWalk *walk = beginSourceAhead(source);
    try {
        walkAhead(walk);
    } catch (...) {
        abandonSourceAhead(source);
        m->rollBack(mark);
        throw;
    }
    finishSourceAhead(source);
}

void PdfWriter::startFile()
{
    m_file = std::make_unique<FileState>();
    FileState &file = *m_file;
    file.threads = std::min(m->options.threads > 0 ? m->options.threads : availableCores(), 16);
    file.md5 = QPDFCryptoProvider::getImpl();
    file.md5->MD5_init();
    file.bases.assign(m->parts.size(), 0);
}

namespace {

// The numbering of text with fixups, written now: references to parts that
// are walked already and do not hold their targets become null; a part not
// walked yet is told that it is referred to by number.
Numbering numberingOf(const std::vector<std::unique_ptr<Part>> &parts, const std::vector<std::uint64_t> &bases,
                      const std::vector<Fixup> &fixups)
{
    Numbering numbering{bases, std::vector<const std::vector<std::uint32_t> *>(parts.size(), nullptr)};
    for (const Fixup &fixup : fixups) {
        if (numbering.absent[fixup.part] || fixup.part == 0)
            continue;
        AbsentObjects &absent = *parts[fixup.part]->absent;
        if (absent.final.load(std::memory_order_acquire)) {
            if (!absent.locals.empty())
                numbering.absent[fixup.part] = &absent.locals;
        } else {
            absent.referencedEarly = true;
        }
    }
    return numbering;
}

} // namespace

void PdfWriter::writePart(std::uint32_t p)
{
    FileState &file = *m_file;
    Part &part = *m->parts[p];
    if (file.bases.size() < m->parts.size())
        file.bases.resize(m->parts.size(), 0);
    const Numbering bases = numberingOf(m->parts, file.bases, part.fixups);
    const size_t perStream = size_t(std::max(1, m->options.objectsPerStream));
    const bool spooling = !file.begun;
    const OutputEncryption *encryption = m->encryption.get();

    // The part's numbers: the output's are known, a source's follow the last
    // number given, then its object streams.
    std::uint64_t nextStream = 0;
    std::function<std::uint64_t(std::uint32_t)> numberOf;
    if (p == 0) {
        nextStream = m->outputObjectStreams;
        numberOf = [&part](std::uint32_t local) { return std::uint64_t(part.finals[local - 1]); };
    } else {
        file.bases[p] = m->lastNumber;
        m->lastNumber += std::uint32_t(part.items.size());
        nextStream = m->lastNumber + 1;
        m->lastNumber += std::uint32_t(objectStreamsOf(part, perStream));
        const std::uint64_t base = file.bases[p];
        numberOf = [base](std::uint32_t local) { return base + local; };
    }

    // The part's object streams, then its streams.
    std::vector<Task> tasks;
    Task current;
    auto xrefEntry = [&](std::uint64_t number) -> XrefEntry & {
        if (file.xref.size() <= number)
            file.xref.resize(size_t(number) + 1);
        return file.xref[size_t(number)];
    };
    size_t objectStreams = 0;
    auto flush = [&] {
        if (current.items.empty())
            return;
        current.objectStream = true;
        current.number = nextStream++;
        ++objectStreams;
        for (size_t k = 0; k < current.items.size(); ++k) {
            XrefEntry &entry = xrefEntry(numberOf(current.items[k]));
            entry.type = 2;
            entry.field2 = current.number;
            entry.field3 = std::uint32_t(k);
            file.maxIndex = std::max(file.maxIndex, std::uint32_t(k));
        }
        tasks.push_back(std::move(current));
        current = Task();
    };
    for (std::uint32_t local = 1; local <= part.items.size(); ++local) {
        if (!packed(part, part.items[local - 1]))
            continue;
        current.items.push_back(local);
        if (current.items.size() == perStream)
            flush();
    }
    flush();
    for (std::uint32_t local = 1; local <= part.items.size(); ++local) {
        if (part.items[local - 1].data < 0)
            continue;
        Task task;
        task.number = numberOf(local);
        task.items.push_back(local);
        tasks.push_back(std::move(task));
        ++m->statistics.streams;
    }
    m->statistics.objects += part.items.size();
    m->statistics.objectStreams += objectStreams;

    // Worker threads make the pieces ready in order while this thread writes
    // them, and makes pieces ready itself rather than wait.
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<size_t> nextTask{0};
    std::atomic<bool> stop{false};
    auto work = [&](Deflater &deflater) {
        const size_t t = nextTask.fetch_add(1);
        if (t >= tasks.size() || stop)
            return false;
        Task &task = tasks[t];
        std::exception_ptr error;
        try {
            runTask(task, part, bases, numberOf, deflater, encryption);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            task.error = error;
            task.done = true;
        }
        ready.notify_all();
        return true;
    };
    int threads = file.threads;
    size_t workBytes = part.text.size();
    for (const Item &item : part.items) {
        const bool checked = part.checked && item.data >= 0 && size_t(item.data) < part.streamInfo.size()
            && !part.streamInfo[size_t(item.data)].filters.empty();
        if (item.plain || (encryption && item.data >= 0) || checked)
            workBytes += part.data[size_t(item.data)].size();
    }
    // Small parts are not worth a thread.
    if (tasks.size() < 4 || workBytes < 256 * 1024)
        threads = 1;
    // The workers are told to stop (a piece failed) before they are joined.
    ThreadGroup workers;
    struct StopFirst
    {
        std::atomic<bool> &stop;
        ~StopFirst() { stop = true; }
    } stopFirst{stop};
    workers.start(threads - 1, [&] {
        // A worker that cannot start leaves its share to the others.
        std::unique_ptr<Deflater> deflater;
        try {
            deflater = std::make_unique<Deflater>(m->options.compressionLevel);
        } catch (...) {
            return;
        }
        while (work(*deflater)) {}
    });

    Deflater deflater(m->options.compressionLevel);
    for (Task &task : tasks) {
        m->checkInterruption();
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (task.done)
                    break;
                if (nextTask.load() >= tasks.size()) {
                    ready.wait(lock, [&] { return task.done; });
                    break;
                }
            }
            work(deflater);
        }
        if (task.error)
            std::rethrow_exception(task.error);
        if (!task.damage.empty()) {
            const std::uint32_t local = task.items.front();
            m->damage.push_back({part.name, part.pageOf[local - 1], std::move(task.damage)});
        }
        XrefEntry &entry = xrefEntry(task.number);
        entry.type = 1;
        entry.field2 = file.out.offset();
        file.out.write(task.head);
        if (spooling) {
            file.pieces.push_back({task.number, entry.field2, task.head.size(), task.data->size(), task.objectStream,
                                   encryption != nullptr, encryption ? std::string() : std::move(task.dict)});
        }
        file.out.write(*task.data);
        file.out.write(StreamTail, sizeof StreamTail - 1);
        unsigned char digest[8];
        const std::uint64_t size = task.head.size() + task.data->size();
        for (int i = 0; i < 4; ++i)
            digest[i] = static_cast<unsigned char>(task.crc >> (8 * i));
        for (int i = 0; i < 4; ++i)
            digest[4 + i] = static_cast<unsigned char>(size >> (8 * i));
        file.md5->MD5_update(digest, sizeof digest);
        // Written data is let go at once.
        task.head = std::string();
        task.dict = std::string();
        task.body = std::string();
        if (!task.objectStream)
            part.data[size_t(part.items[task.items.front() - 1].data)] = std::string();
        task.data = nullptr;
    }
}

void PdfWriter::beginWrite(FILE *out)
{
    if (m_file && m_file->begun)
        throw std::logic_error("PdfWriter::beginWrite called twice");
    if (!m->outputSerialised)
        throw std::logic_error("PdfWriter::beginWrite before serialiseOutput");
    if (!m_file)
        startFile();
    FileState &file = *m_file;
    file.begun = true;

    std::string version;
    int extension = 0;
    PDFVersion headerVersion = m->options.minimumVersion;
    headerVersion.updateIfGreater(PDFVersion(1, 5));
    headerVersion.getVersion(version, extension);
    const std::string header = "%PDF-" + version + "\n%\xbf\xf7\xa2\xfe\n";
    file.out.attach(out);
    file.headerSize = header.size();
    const std::uint64_t spooled = file.out.offset();
    file.out.setOffset(0);
    file.out.write(header);
    file.out.setOffset(0);
    if (!file.spool)
        return;

    // What was written ahead comes first, as it is or encrypted now.
    SpoolFile &spool = *file.spool;
    std::vector<char> buffer(1 << 20);
    auto copy = [&](std::uint64_t from, std::uint64_t size) {
        while (size > 0) {
            m->checkInterruption();
            const size_t n = size_t(std::min<std::uint64_t>(size, buffer.size()));
            spool.read(from, buffer.data(), n);
            file.out.write(buffer.data(), n);
            from += n;
            size -= n;
        }
    };
    const OutputEncryption *encryption = m->encryption.get();
    const bool anyPlain =
        std::any_of(file.pieces.begin(), file.pieces.end(), [](const SpooledPiece &piece) { return !piece.encrypted; });
    if (!encryption || !anyPlain) {
        copy(0, spooled);
    } else {
        // Pieces written before encryption was asked for are encrypted now;
        // they move, and their entries with them.
        std::string data;
        std::string encrypted;
        for (const SpooledPiece &piece : file.pieces) {
            XrefEntry &entry = file.xref[size_t(piece.number)];
            entry.field2 = file.out.offset();
            if (piece.encrypted) {
                copy(piece.offset, piece.headSize + piece.dataSize + sizeof StreamTail - 1);
                continue;
            }
            data.resize(size_t(piece.dataSize));
            spool.read(piece.offset + piece.headSize, data.data(), data.size());
            encryption->encrypt(data.data(), data.size(), encrypted);
            const std::string dict = piece.objectStream ? piece.dict : encryption->encryptStrings(piece.dict);
            file.out.write(streamHead(piece.number, dict, encrypted.size()));
            file.out.write(encrypted);
            file.out.write(StreamTail, sizeof StreamTail - 1);
        }
    }
    file.spool.reset();
    file.pieces.clear();
}

void PdfWriter::writeSource(int source)
{
    if (!m_file || (!m_file->begun && !m_file->ahead))
        throw std::logic_error("PdfWriter::writeSource before beginWrite");
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::writeSource: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.written)
        throw std::logic_error("PdfWriter::writeSource: the source is written already");
    if (!part.serialised)
        throw std::logic_error("PdfWriter::writeSource before serialiseSource");
    if (!m_file->begun && !m_file->spool) {
        m_file->spool = std::make_unique<SpoolFile>();
        m_file->out.attach(m_file->spool.get());
    }
    writePart(std::uint32_t(source));
    // The source's share is written: all of it goes but its numbering, which
    // a twin shares.
    Part empty;
    empty.qpdf = part.qpdf;
    empty.serialised = true;
    empty.written = true;
    empty.release = part.release;
    empty.twin = part.twin;
    empty.absent = part.absent;
    empty.numbers = std::move(part.numbers);
    std::swap(part, empty);
}

void PdfWriter::finishWrite()
{
    if (!m_file || !m_file->begun)
        throw std::logic_error("PdfWriter::finishWrite before beginWrite");
    FileState &file = *m_file;
    for (size_t i = 1; i < m->parts.size(); ++i) {
        if (!m->parts[i]->written)
            throw std::logic_error("PdfWriter::finishWrite before every source was written");
    }
    writePart(0);

    const OutputEncryption *encryption = m->encryption.get();
    std::uint64_t encryptNumber = 0;
    if (encryption) {
        // The encryption dictionary, outside object streams, as it must be.
        encryptNumber = ++m->lastNumber;
        if (file.xref.size() <= encryptNumber)
            file.xref.resize(size_t(encryptNumber) + 1);
        file.xref[size_t(encryptNumber)] = {1, file.out.offset(), 0};
        std::string text;
        appendNumber(text, encryptNumber);
        text.append(" 0 obj\n");
        text.append(encryption->dictionary());
        text.append("\nendobj\n");
        file.out.write(text);
    }

    std::string trailer;
    appendFixed(trailer, m->trailerText, m->trailerFixups, 0, m->trailerText.size(), 0, m->trailerFixups.size(),
                numberingOf(m->parts, file.bases, m->trailerFixups));
    if (encryption) {
        trailer.append("/Encrypt ");
        appendNumber(trailer, encryptNumber);
        trailer.append(" 0 R");
    }
    // The file's header goes in last: pieces written ahead came before it.
    std::string version;
    int extension = 0;
    PDFVersion headerVersion = m->options.minimumVersion;
    headerVersion.updateIfGreater(PDFVersion(1, 5));
    headerVersion.getVersion(version, extension);
    file.md5->MD5_update(reinterpret_cast<const unsigned char *>(version.data()), version.size());
    file.md5->MD5_update(reinterpret_cast<const unsigned char *>(trailer.data()), trailer.size());
    file.md5->MD5_finalize();
    unsigned char id[16];
    file.md5->MD5_digest(id);
    auto hexOf = [](const unsigned char *bytes, size_t size) {
        static const char hex[] = "0123456789abcdef";
        std::string text;
        for (size_t i = 0; i < size; ++i) {
            text.push_back(hex[bytes[i] >> 4]);
            text.push_back(hex[bytes[i] & 15]);
        }
        return text;
    };
    const std::string idText = hexOf(id, sizeof id);
    const std::string &permanent = m->permanentId;
    const std::string firstId =
        permanent.empty() ? idText : hexOf(reinterpret_cast<const unsigned char *>(permanent.data()), permanent.size());

    // The cross-reference stream, the last object. Offsets so far count from
    // the end of the header.
    const std::uint64_t xrefNumber = ++m->lastNumber;
    const std::uint64_t xrefOffset = file.out.offset();
    file.xref.resize(size_t(xrefNumber) + 1);
    file.xref[size_t(xrefNumber)] = {1, xrefOffset, 0};
    for (XrefEntry &entry : file.xref) {
        if (entry.type == 1)
            entry.field2 += file.headerSize;
    }
    std::uint64_t maxField2 = 0;
    for (const XrefEntry &entry : file.xref)
        maxField2 = std::max(maxField2, entry.field2);
    const int w2 = bytesFor(maxField2);
    const int w3 = bytesFor(file.maxIndex);
    const size_t columns = size_t(1 + w2 + w3);
    std::string rows;
    rows.reserve(file.xref.size() * (columns + 1));
    std::vector<unsigned char> previous(columns, 0), row(columns, 0);
    for (const XrefEntry &entry : file.xref) {
        row[0] = entry.type;
        for (int i = 0; i < w2; ++i)
            row[size_t(1 + i)] = static_cast<unsigned char>(entry.field2 >> (8 * (w2 - 1 - i)));
        for (int i = 0; i < w3; ++i)
            row[size_t(1 + w2 + i)] = static_cast<unsigned char>(entry.field3 >> (8 * (w3 - 1 - i)));
        rows.push_back('\x02'); // PNG "Up": each byte less the one above it
        for (size_t i = 0; i < columns; ++i)
            rows.push_back(char(static_cast<unsigned char>(row[i] - previous[i])));
        std::swap(previous, row);
    }
    std::string packed;
    Deflater(m->options.compressionLevel).compress(rows.data(), rows.size(), packed);

    std::string dict;
    appendNumber(dict, xrefNumber);
    dict.append(" 0 obj\n<</Type/XRef/Size ");
    appendNumber(dict, file.xref.size());
    dict.append("/W[1 ");
    appendNumber(dict, std::uint64_t(w2));
    dict.push_back(' ');
    appendNumber(dict, std::uint64_t(w3));
    dict.append("]");
    dict.append(trailer);
    dict.append("/ID[<" + firstId + "><" + idText + ">]/Filter/FlateDecode/DecodeParms<</Columns ");
    appendNumber(dict, columns);
    dict.append("/Predictor 12>>/Length ");
    appendNumber(dict, packed.size());
    dict.append(">>\nstream\n");
    file.out.write(dict);
    file.out.write(packed);
    file.out.write(StreamTail, sizeof StreamTail - 1);
    std::string end = "startxref\n";
    appendNumber(end, xrefOffset + file.headerSize);
    end.append("\n%%EOF\n");
    file.out.write(end);
    file.out.flush();
    m->statistics.bytes = size_t(file.out.offset() + file.headerSize);
    m_file.reset();
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::write(FILE *out)
{
    beginWrite(out);
    for (size_t i = 1; i < m->parts.size(); ++i) {
        if (!m->parts[i]->written)
            writeSource(int(i));
    }
    finishWrite();
}

void PdfWriter::writeAll(FILE *out)
{
    serialiseOutput();
    for (size_t i = 1; i < m->parts.size(); ++i)
        serialiseSource(int(i));
    write(out);
}

} // namespace PdfSharp::Engine
