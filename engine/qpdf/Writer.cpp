/*
 * Writes a PDF file from one output document and objects of source documents, each a part with its
 * own local numbering. A walk turns a part's objects into text, leaving gaps for numbers of
 * sources that are not yet settled; writing gives each source a base number, fills the gaps,
 * compresses and puts the pieces out. Sources, placeholders and replacements are registered first;
 * then come serialising the output, serialising the sources, beginning, writing the sources by
 * index, and finishing. The output's objects have the lowest numbers but are written last, once
 * the sources' bases are known.
 */
#include "engine/qpdf/Writer.h"

#include "engine/qpdf/Deflate.h"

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
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace PdfSharp::Engine {

namespace {

struct ObjGenHash
{
    size_t operator()(const QPDFObjGen &og) const noexcept
    {
        // The object number is shifted clear of the generation: 5 0 gives 327680 and 5 1 gives
        // 327681 before hashing, so generations below 65536 do not mix with object numbers.
        return std::hash<std::uint64_t>()((std::uint64_t(std::uint32_t(og.getObj())) << 16) ^ std::uint32_t(og.getGen()));
    }
};

// Where a reference leads: an object of one part's numbering (part 0 the
// output document, part i source i), or nowhere (local 0: written as null).
struct Target
{
    // The defaults mean nowhere, so a Target left untouched is written as null.
    std::uint32_t part = 0;
    std::uint32_t local = 0;
};

// A reference whose number is known only once every part is numbered: its
// digits go in at offset of the part's text.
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
};

// One document's share of the file. Entry n - 1 of order, and of items once walked, belongs to
// local number n; writing relies on this to turn a position into an object number.
struct Part
{
    QPDF *qpdf = nullptr;
    // Local numbers, from 1, by original object; 0 for objects written as null.
    std::unordered_map<QPDFObjGen, std::uint32_t, ObjGenHash> numbers;
    // The objects to walk, by local number less one; handles are dropped once
    // walked (an empty one is looked up by number).
    std::vector<QPDFObjGen> order;
    std::vector<QPDFObjectHandle> handles;
    // Sources only: what addReplacement set, and where each replacement
    // leads once the output is walked.
    std::unordered_map<QPDFObjGen, QPDFObjGen, ObjGenHash> replacements;
    std::unordered_map<QPDFObjGen, Target, ObjGenHash> replacementTargets;

    std::string text;
    std::vector<Fixup> fixups;
    std::vector<Item> items;
    // One string per stream, indexed by Item::data; each is emptied as soon as its stream is in
    // the file.
    std::vector<std::string> data;
    bool serialised = false;
    bool release = false; // empty objects out of the source once serialised

    // Queues an object for the walk and returns its local number, which is the new queue length:
    // the first object gets 1. The caller enters it in numbers; without that a second reference
    // would queue the object again.
    std::uint32_t add(QPDFObjGen og, QPDFObjectHandle handle)
    {
        order.push_back(og);
        handles.push_back(std::move(handle));
        return std::uint32_t(order.size());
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
    // Keeps a reference to out, which must outlive the pipeline and stay where it is while data is
    // piped.
    explicit StringPipeline(std::string &out)
        : Pipeline("stream data", nullptr)
        , m_out(out)
    {
    }
    void write(unsigned char const *data, size_t len) override { m_out.append(reinterpret_cast<const char *>(data), len); }
    void finish() override {}

private:
    std::string &m_out;
};

// False for PDF's white space and delimiters, which end a token by themselves. Two regular
// characters in a row would run together, so the walker parts tokens with a space only there.
bool isRegular(char c)
{
    switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '\f': case '\0':
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
        return false;
    default:
        return true;
    }
}

// The characters a name holds as they are; the others are written #xx.
struct NameTable
{
    // Covers the printable range without '#' and the delimiters: 'A' is plain, while a space, '/'
    // and bytes from 127 up are not.
    NameTable()
    {
        for (int c = 33; c <= 126; ++c)
            plain[c] = c != '#' && isRegular(char(c));
    }
    bool plain[256] = {};
};

void appendNumber(std::string &out, std::uint64_t n)
{
    // The largest 64-bit number has 20 digits, so the conversion cannot run out of room. It
    // ignores the locale, which could otherwise put separators into the file.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr);
}

bool containsCrypt(QPDFObjectHandle filter)
{
    // /Filter is either one name or an array of names applied in turn, so both forms are searched.
    if (filter.isName())
        return filter.getName() == "/Crypt";
    if (filter.isArray()) {
        const int n = filter.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle item = filter.getArrayItem(i);
            if (item.isName() && item.getName() == "/Crypt")
                return true;
        }
    }
    return false;
}

bool hasType(QPDFObjectHandle dict, const char *type)
{
    // A missing key gives a null handle, so a dictionary without /Type answers false.
    QPDFObjectHandle value = dict.getKey("/Type");
    return value.isName() && value.getName() == type;
}

} // namespace

// What the walks leave behind for the writing, shared by the walkers of all parts.
struct PdfWriter::State
{
    QPDF *output = nullptr;
    WriterOptions options;
    std::vector<std::unique_ptr<Part>> parts; // [0] is the output document
    // Placeholders of the output document: source and object.
    std::unordered_map<QPDFObjGen, std::pair<std::uint32_t, QPDFObjGen>, ObjGenHash> placeholders;
    // Where each placeholder the output reached leads.
    std::unordered_map<QPDFObjGen, Target, ObjGenHash> placeholderTargets;
    // The trailer's entries (those that are not about the file's structure),
    // serialised in part 0's manner.
    std::string trailerText;
    // The offsets count within trailerText, not within part 0's text.
    std::vector<Fixup> trailerFixups;
    // The first part of the output document's /ID, which stays with the
    // document across saves; empty when it had none.
    std::string permanentId;
    // Guards the order of calls: sources can be serialised, and writing can begin, only once this
    // is set.
    bool outputSerialised = false;
    Statistics statistics;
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
        // Kept for the walk that follows: an indirect catalog is swapped for its replacement when
        // run() comes to it.
        m_root = root;
        m_rootReplacement = rootReplacement;
        // Only the text goes to the trailer's own buffers. Objects referred to from here are still
        // queued in their parts, and those in part 0 are what run() starts from.
        m_out = &m_state.trailerText;
        m_fixups = &m_state.trailerFixups;
        m_regular = false;
        for (auto &[key, value] : trailer.getDictAsMap()) {
            // These describe how the file read was laid out. finishWrite writes its own values for
            // the ones it needs, so copying them would give wrong or duplicate keys.
            static const char *const structural[] = {"/Size", "/Prev", "/XRefStm", "/Encrypt", "/ID", "/Type", "/W",
                                                     "/Index", "/Filter", "/DecodeParms", "/Length", "/DL"};
            const std::string &name = key;
            if (std::any_of(std::begin(structural), std::end(structural), [&](const char *k) { return name == k; }))
                continue;
            // A catalog that stands directly in the trailer has no object of its own to swap, so
            // its replacement is written in place.
            entry(key, key == "/Root" && !value.isIndirect() && m_rootReplacement.isInitialized() ? m_rootReplacement
                                                                                                 : value);
        }
        m_out = &m_part.text;
        m_fixups = &m_part.fixups;
    }

    void run()
    {
        // The queue grows while it is walked, as objects name others, so the end is tested afresh
        // each time and elements are reached by index: growth may move them. Queuing instead of
        // descending keeps long chains of references off the call stack.
        for (size_t i = 0; i < m_part.order.size(); ++i) {
            QPDFObjectHandle handle = std::move(m_part.handles[i]);
            m_part.handles[i] = QPDFObjectHandle();
            // Objects queued through a placeholder came without a handle and are fetched only now,
            // from this part's own document.
            if (!handle.isInitialized())
                handle = m_part.qpdf->getObject(m_part.order[i]);
            object(handle);
            if (m_part.release) {
                // The handle goes first, so that replacing the object with null can free its
                // memory. Later references still find its number, because target() looks there
                // before it looks at the object.
                handle = QPDFObjectHandle();
                m_part.qpdf->replaceObject(m_part.order[i], QPDFObjectHandle::newNull());
            }
        }
        m_part.handles.clear();
        m_part.handles.shrink_to_fit();
    }

private:
    void object(QPDFObjectHandle &handle)
    {
        Item item;
        item.textBegin = m_out->size();
        item.fixupBegin = m_fixups->size();
        // An object's text follows a line break or its "obj" line in the file, so it needs no
        // space in front.
        m_regular = false;
        if (handle.getTypeCode() == ot_stream) {
            stream(handle, item);
        } else if (m_rootReplacement.isInitialized() && handle.getObjGen() == m_root.getObjGen()) {
            // The flag marks the object's own value. Without it an indirect object would be
            // written as a reference to itself.
            value(m_rootReplacement, true);
        } else {
            value(handle, true);
        }
        item.textEnd = m_out->size();
        item.fixupEnd = m_fixups->size();
        // Exactly one item is added per queued object, which keeps items in step with the local
        // numbers.
        m_part.items.push_back(item);
    }

    void stream(QPDFObjectHandle &handle, Item &item)
    {
        QPDFObjectHandle dict = handle.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        // The data is copied as stored, and a crypt filter would tie it to the encryption of the
        // file it came from.
        if (containsCrypt(filter))
            throw WriterUnsupported("The stream data of " + describeObject(handle.getObjGen()) + " uses a crypt filter");
        dictionary(dict, true);
        item.data = std::int64_t(m_part.data.size());
        std::string &data = m_part.data.emplace_back();
        StringPipeline pipeline(data);
        bool filtered = false;
        // Asks for the data with its filters left in place, so that the dictionary's /Filter still
        // describes it.
        if (!handle.pipeStreamData(&pipeline, &filtered, 0, qpdf_dl_none, false, false))
            throw WriterUnsupported("The stream data of " + describeObject(handle.getObjGen()) + " cannot be read");
        // Compressing adds a /Filter entry to the text already written, so only streams without
        // one qualify. With /F the data lies in another file, and metadata streams stay
        // uncompressed.
        item.plain = m_state.options.compressPlainStreams && filter.isNull() && dict.getKey("/DecodeParms").isNull()
            && !dict.hasKey("/F") && !hasType(dict, "/Metadata");
    }

    // The entries of a dictionary; a stream's without /Length and ">>".
    void dictionary(QPDFObjectHandle &dict, bool ofStream)
    {
        put("<<", false);
        for (auto &[key, value] : dict.getDictAsMap()) {
            // The length is known only after compression; runTask adds it and closes the
            // dictionary.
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
            // The target is settled before the key is written, so that the whole entry can be
            // dropped. In a source, /P 7 0 R leaves nothing behind when object 7 is a page without
            // a replacement.
            const Target to = target(value);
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
        // Inside another value an indirect object becomes a reference; its content is written
        // where it is queued.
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
            // Takes the number's own text, so no digits are lost in a conversion.
            token(handle.getRealValue());
            break;
        case ot_name:
            name(handle.getName());
            break;
        case ot_string:
            // A string starts and ends with a delimiter, in brackets or as hex, so it needs no
            // space on either side.
            put(handle.unparse(), false);
            break;
        case ot_array: {
            put("[", false);
            const int n = handle.getArrayNItems();
            // Unlike dictionary entries, null items are written out, as leaving one out would
            // shift those after it.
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

    // Finds where a reference leads, numbering the object on first sight. Substitutes come first:
    // placeholders in the output, replacements in a source. Since the number is noted before the
    // object is walked, a cycle of references comes to an end.
    Target target(QPDFObjectHandle &reference)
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
        // Number 0 is remembered as well, so an object once found unfit is written as null at
        // every later reference.
        const std::uint32_t number = writable(reference) ? m_part.add(og, reference) : 0;
        m_part.numbers.emplace(og, number);
        return {m_index, number};
    }

    // A placeholder's target, numbered in its source without looking at it:
    // the output's walk must not touch the sources.
    Target seed(QPDFObjGen placeholder, std::uint32_t source, QPDFObjGen og)
    {
        // Numbering without a look also means that writable() is not asked: a page a placeholder
        // names is written, although the source's own references to pages are not followed.
        Part &part = *m_state.parts[source];
        auto [it, inserted] = part.numbers.try_emplace(og, 0);
        // Several placeholders may name the same source object; only the first queues it, and the
        // others share its number.
        if (inserted)
            it->second = part.add(og, QPDFObjectHandle());
        const Target to{source, it->second};
        m_state.placeholderTargets.emplace(placeholder, to);
        return to;
    }

    // Whether a newly met object is written, rather than null.
    bool writable(QPDFObjectHandle &object)
    {
        switch (object.getTypeCode()) {
        case ot_null:
            // References to a null object become null themselves, so the object needs no number.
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

    void reference(Target to)
    {
        if (to.local == 0) {
            token("null");
            return;
        }
        // After a regular character a space is needed: /Parent and 5 0 R would join into /Parent5
        // 0 R. After "[" none is.
        if (m_regular)
            m_out->push_back(' ');
        if (to.part == 0) {
            appendNumber(*m_out, to.local); // the output's numbers are final
        } else {
            // Notes the place after any space and writes no digits, so the text holds only " 0 R"
            // until appendFixed puts the number in front.
            m_fixups->push_back({m_out->size(), to.part, to.local});
        }
        // Objects are renumbered with generation 0, whatever generation they had before.
        m_out->append(" 0 R");
        m_regular = true;
    }

    // A token that starts and ends with regular characters.
    void token(std::string_view text)
    {
        if (m_regular)
            m_out->push_back(' ');
        // Two numbers in an array come out as "1 2", while the first one after "[" follows it
        // directly.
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
        // A name needs no space before it, since '/' is a delimiter, but its end is taken as
        // regular so that the next token keeps apart.
        m_regular = true;
        static const NameTable table;
        auto plain = [](unsigned char c) { return table.plain[c]; };
        if (text.empty()) {
            out.push_back('/');
            return;
        }
        // Most of the work is a scan: when nothing after the slash needs escaping, the name is
        // copied in one piece.
        size_t run = 1;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run])))
            ++run;
        if (run == text.size()) {
            out.append(text);
            return;
        }
        // The leading slash is part of the stored text and is not escaped; a slash further on is.
        out.push_back(text[0]);
        for (size_t i = 1; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == 0) {
                out.push_back('#');
            } else if (!plain(c)) {
                out.push_back('#');
                // The high half of the byte comes first: a space, 0x20, makes "/A B" into
                // "/A#20B".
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
    // Points to the part's text and fixups except while trailer() runs, which switches both
    // together, as offsets in one count within the other.
    std::string *m_out;
    std::vector<Fixup> *m_fixups;
    // Whether the text so far ends in a regular character, so that a following token needs a
    // space.
    bool m_regular = false;
    QPDFObjectHandle m_root;
    // Uninitialised when the catalog is to be written as it stands.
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
    // A level as high as the one asked for, or higher, is kept; the catalog is never lowered.
    if (adbe.isDictionary() && adbe.getKey("/ExtensionLevel").isInteger()
        && adbe.getKey("/ExtensionLevel").getIntValue() >= level)
        return {};
    // The changes go into shallow copies, so the document in memory keeps its catalog. Extensions
    // under other names are carried over, while /ADBE is replaced as a whole.
    QPDFObjectHandle copy = root.shallowCopy();
    QPDFObjectHandle newExtensions =
        extensions.isDictionary() ? extensions.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle newAdbe = QPDFObjectHandle::newDictionary();
    // Version 1.7 with level 8 gives /BaseVersion /1.7 and /ExtensionLevel 8.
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

int availableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    // Counts the cores this process may run on, which can be fewer than the machine has. If the
    // call fails, the general count below is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    // The library may answer 0 when it does not know; one thread is then assumed.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// The bytes a value needs in a cross-reference row, at least one: 0 and 255 take 1, 256 takes 2,
// 65536 takes 3.
int bytesFor(std::uint64_t n)
{
    int bytes = 1;
    while (n >>= 8)
        ++bytes;
    return bytes;
}

} // namespace

PdfWriter::PdfWriter(QPDF &output, WriterOptions options)
    : m(std::make_unique<State>())
{
    m->output = &output;
    m->options = options;
    // The output document is always part 0, so the sources count from 1.
    auto part = std::make_unique<Part>();
    part->qpdf = &output;
    m->parts.push_back(std::move(part));
}

int PdfWriter::addSource(QPDF &source)
{
    // A source added twice keeps its first index, so its objects are numbered and written once.
    for (size_t i = 1; i < m->parts.size(); ++i) {
        if (m->parts[i]->qpdf == &source)
            return int(i);
    }
    auto part = std::make_unique<Part>();
    part->qpdf = &source;
    m->parts.push_back(std::move(part));
    return int(m->parts.size() - 1);
}

// Trades the source for memory: its walk replaces each object with null once serialised, so the
// source cannot be used for anything else afterwards.
void PdfWriter::releaseWhileWalking(int source)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::releaseWhileWalking: no such source");
    m->parts[size_t(source)]->release = true;
}

// Makes references to inOutput lead to an object of a source. It must come before serialiseOutput,
// whose walk looks the placeholders up; a second call for the same object replaces the first.
void PdfWriter::addPlaceholder(QPDFObjGen inOutput, int source, QPDFObjGen inSource)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::addPlaceholder: no such source");
    m->placeholders[inOutput] = {std::uint32_t(source), inSource};
}

// Makes references to inSource, met while walking that source, lead to an object of the output.
// serialiseOutput works out the targets, so later additions have no effect.
void PdfWriter::addReplacement(int source, QPDFObjGen inSource, QPDFObjGen inOutput)
{
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::addReplacement: no such source");
    m->parts[size_t(source)]->replacements[inSource] = inOutput;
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
    // Other shapes of /ID are passed over, and finishWrite then uses the new identifier for both
    // halves.
    if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString())
        m->permanentId = id.getArrayItem(0).getStringValue();

    Walker walker(*m, 0);
    walker.trailer(trailer, root, catalogWithExtensions(root, m->options.minimumVersion));
    walker.run();
    m->parts[0]->serialised = true;
    m->outputSerialised = true;

    // Where the replacements lead, now that the output is numbered.
    const Part &out = *m->parts[0];
    for (size_t i = 1; i < m->parts.size(); ++i) {
        Part &part = *m->parts[i];
        for (const auto &[inSource, inOutput] : part.replacements) {
            // Stays at null unless the output's walk reached the object. Nothing is queued here,
            // since the output's numbers are final by now.
            Target to;
            auto placeholder = m->placeholderTargets.find(inOutput);
            if (placeholder != m->placeholderTargets.end()) {
                // The replacement is itself a placeholder, so the reference goes straight to the
                // source object behind it.
                to = placeholder->second;
            } else if (m->placeholders.count(inOutput) == 0) {
                auto found = out.numbers.find(inOutput);
                if (found != out.numbers.end())
                    to = {0, found->second};
            }
            part.replacementTargets.emplace(inSource, to);
        }
    }
}

// Walks one source from the objects the output asked for. It changes only that source's part; a
// repeated call does nothing.
void PdfWriter::serialiseSource(int source)
{
    if (!m->outputSerialised)
        throw std::logic_error("PdfWriter::serialiseSource before serialiseOutput");
    if (source < 1 || size_t(source) >= m->parts.size())
        throw std::logic_error("PdfWriter::serialiseSource: no such source");
    Part &part = *m->parts[size_t(source)];
    if (part.serialised)
        return;
    Walker walker(*m, std::uint32_t(source));
    // Objects were queued by the output's placeholders; a source none of them reached yields an
    // empty part.
    walker.run();
    part.serialised = true;
}

// Read when writing begins, so a call after beginWrite does not change that write. Zero or less
// means one thread for each available core, up to the limit there.
void PdfWriter::setThreads(int threads)
{
    m->options.threads = threads;
}

// The whole run in one call. It holds the text and stream data of every source at once;
// serialising and writing source by source needs less memory.
void PdfWriter::writeAll(FILE *out)
{
    serialiseOutput();
    for (size_t i = 1; i < m->parts.size(); ++i)
        serialiseSource(int(i));
    write(out);
}

PdfWriter::Statistics PdfWriter::statistics() const
{
    return m->statistics;
}

namespace {

// Writes to the file and counts the bytes itself. Cross-reference offsets come from this count, so
// the PDF must begin at the start of the file.
class FileOutput
{
public:
    explicit FileOutput(FILE *file)
        : m_file(file)
    {
    }
    void write(const char *data, size_t size)
    {
        if (size > 0 && std::fwrite(data, 1, size, m_file) != size)
            fail();
        m_offset += size;
    }
    void write(const std::string &text) { write(text.data(), text.size()); }
    void flush()
    {
        // Data the C library still held may fail only here, so a full disk can show up this late.
        if (std::fflush(m_file) != 0 || std::ferror(m_file))
            fail();
    }
    std::uint64_t offset() const { return m_offset; }

private:
    [[noreturn]] void fail()
    {
        // A failure that left no errno is reported as a general input/output error.
        const int error = errno ? errno : EIO;
        throw std::runtime_error(std::string("cannot write the file: ") + std::strerror(error));
    }
    FILE *m_file;
    std::uint64_t m_offset = 0;
};

// Text with its fixups filled in.
void appendFixed(std::string &out, const std::string &text, const std::vector<Fixup> &fixups, size_t begin,
                 size_t end, size_t fixupBegin, size_t fixupEnd, const std::vector<std::uint64_t> &bases)
{
    size_t position = begin;
    // Fixups lie in ascending order with offsets into the whole text. With "/A " before the gap, "
    // 0 R" after it, base 100 and local 7, the result is "/A 107 0 R".
    for (size_t f = fixupBegin; f < fixupEnd; ++f) {
        const Fixup &fixup = fixups[f];
        out.append(text, position, fixup.offset - position);
        appendNumber(out, bases[fixup.part] + fixup.local);
        // Nothing is skipped, as the gap has no width in the text.
        position = fixup.offset;
    }
    out.append(text, position, end - position);
}

void appendFixed(std::string &out, const Part &part, const Item &item, const std::vector<std::uint64_t> &bases)
{
    appendFixed(out, part.text, part.fixups, item.textBegin, item.textEnd, item.fixupBegin, item.fixupEnd, bases);
}

// One piece of the file, an object stream or a stream object, made ready
// for writing by any thread.
struct Task
{
    std::uint64_t number = 0;         // the object's number in the file
    std::vector<std::uint32_t> items; // local numbers: an object stream's objects, or the stream
    bool objectStream = false;

    std::string head;                  // "N 0 obj ... stream\n"
    std::string body;                  // data compressed here
    // It may point at this task's own body, so a task must not be moved once runTask has filled
    // it.
    const std::string *data = nullptr; // what follows head: body or the stream's own data
    std::uint32_t crc = 0;
    // Set under writePart's mutex after the other results, so whoever sees it true there may read
    // them all.
    bool done = false;
    std::exception_ptr error;
};

// The line break before endstream is not part of the data and does not count in /Length.
const char StreamTail[] = "\nendstream\nendobj\n";

// Makes one piece ready: an object stream packed from many items, or a single stream. It writes
// only to the task and reads the part, so several threads can work on one part with a Deflater
// each.
void runTask(Task &task, const Part &part, const std::vector<std::uint64_t> &bases, std::uint64_t base,
             Deflater &deflater)
{
    std::string head;
    head.reserve(96);
    appendNumber(head, task.number);
    head.append(" 0 obj\n");
    if (task.objectStream) {
        std::string objects;
        std::string index;
        for (std::uint32_t local : task.items) {
            // An object stream opens with pairs of number and offset. Objects 11 and 12, the first
            // 9 bytes long, give "11 0 12 10 ": the second offset counts the line break too.
            appendNumber(index, base + local);
            index.push_back(' ');
            appendNumber(index, objects.size());
            index.push_back(' ');
            appendFixed(objects, part, part.items[local - 1], bases);
            objects.push_back('\n');
        }
        // The offsets count from the first object, so /First gives the length of the pairs, 11 in
        // that example.
        const size_t first = index.size();
        index.append(objects);
        // Frees the copy before compressing, which needs memory of its own.
        objects = std::string();
        deflater.compress(index.data(), index.size(), task.body);
        head.append("<</Type/ObjStm/N ");
        appendNumber(head, task.items.size());
        head.append("/First ");
        appendNumber(head, first);
        head.append("/Filter/FlateDecode/Length ");
        appendNumber(head, task.body.size());
        head.append(">>\nstream\n");
        task.data = &task.body;
    } else {
        const Item &item = part.items[task.items.front() - 1];
        const std::string &data = part.data[size_t(item.data)];
        // The item's dictionary text is still open here, so the keys below can be added before
        // ">>".
        appendFixed(head, part, item, bases);
        task.data = &data;
        if (item.plain && data.size() > 32) {
            deflater.compress(data.data(), data.size(), task.body);
            // Compression must save more than the 19 characters of the /Filter entry: 100 bytes
            // packed to 79 are taken, packed to 80 they stay plain.
            if (task.body.size() + 20 < data.size()) {
                task.data = &task.body;
                head.append("/Filter/FlateDecode");
            } else {
                task.body = std::string();
            }
        }
        head.append("/Length ");
        appendNumber(head, task.data->size());
        head.append(">>\nstream\n");
    }
    task.head = std::move(head);
    // Covers head and data in one running checksum; writePart feeds it to the file's identifier in
    // place of the bytes themselves.
    const std::uint32_t crc = crc32Of(0, task.head.data(), task.head.size());
    task.crc = crc32Of(crc, task.data->data(), task.data->size());
}

// Cross-reference stream entries.
struct XrefEntry
{
    // Type 0 is free, type 1 has the file offset in field2, and type 2 has the object stream's
    // number in field2 and the place within it in field3. Numbers never filled in stay free.
    std::uint8_t type = 0;
    std::uint64_t field2 = 0;
    std::uint32_t field3 = 0;
};

std::uint64_t objectStreamsOf(const Part &part, size_t perStream)
{
    size_t objects = 0;
    for (const Item &item : part.items)
        objects += item.data < 0 ? 1 : 0;
    // Rounds up: 250 objects at 100 per stream make 3, and none make 0. The result must match what
    // writePart produces, because that many numbers are set aside before it runs.
    return (objects + perStream - 1) / perStream;
}

} // namespace

// The state of one write, from beginWrite to finishWrite.
struct PdfWriter::FileState
{
    explicit FileState(FILE *file)
        : out(file)
    {
    }
    FileOutput out;
    std::shared_ptr<QPDFCryptoImpl> md5;
    std::vector<XrefEntry> xref = std::vector<XrefEntry>(1); // object 0 is free
    // An object's number in the file is its part's base plus its local number. The output's base
    // is 0; a source's is set when its turn comes.
    std::vector<std::uint64_t> bases;                        // by part
    std::uint64_t end = 0;                                   // the highest number given so far
    // The highest place within an object stream, which sets the width of the last cross-reference
    // column.
    std::uint32_t maxIndex = 0;
    size_t nextSource = 1;
    int threads = 1;
};

// Writes one part, its object streams first. Objects other than streams are grouped, and worker
// threads may prepare the pieces, but this thread alone writes, in the order of tasks, so the
// layout does not depend on which thread finishes first.
void PdfWriter::writePart(std::uint32_t p, std::uint64_t firstObjectStream)
{
    FileState &file = *m_file;
    Part &part = *m->parts[p];
    const std::vector<std::uint64_t> &bases = file.bases;
    const std::uint64_t base = bases[p];
    const size_t perStream = size_t(std::max(1, m->options.objectsPerStream));

    // The part's object streams, then its streams.
    std::vector<Task> tasks;
    Task current;
    std::uint64_t nextStream = firstObjectStream;
    // Grows the table as needed, since numbers do not arrive in order. The reference holds only
    // until the next call, which may move the entries.
    auto xrefEntry = [&](std::uint64_t number) -> XrefEntry & {
        if (file.xref.size() <= number)
            file.xref.resize(size_t(number) + 1);
        return file.xref[size_t(number)];
    };
    auto flush = [&] {
        // Keeps a part with no such objects, or with an exact multiple of perStream, from ending
        // in an empty object stream.
        if (current.items.empty())
            return;
        current.objectStream = true;
        current.number = nextStream++;
        for (size_t k = 0; k < current.items.size(); ++k) {
            XrefEntry &entry = xrefEntry(base + current.items[k]);
            // The entry can be filled now, as it names the object stream and not a place in the
            // file.
            entry.type = 2;
            entry.field2 = current.number;
            entry.field3 = std::uint32_t(k);
            file.maxIndex = std::max(file.maxIndex, std::uint32_t(k));
        }
        tasks.push_back(std::move(current));
        current = Task();
    };
    for (std::uint32_t local = 1; local <= part.items.size(); ++local) {
        // Streams may not lie inside object streams, so they are left for the second loop.
        if (part.items[local - 1].data >= 0)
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
        task.number = base + local;
        task.items.push_back(local);
        tasks.push_back(std::move(task));
        ++m->statistics.streams;
    }
    m->statistics.objects += part.items.size();
    m->statistics.objectStreams += size_t(nextStream - firstObjectStream);

    // Worker threads make the pieces ready in order while this thread writes
    // them, and makes pieces ready itself rather than wait.
    std::mutex mutex;
    std::condition_variable ready;
    // Hands each index out once. It runs past the end when threads ask for more, so it is compared
    // with the size and not expected to stop there.
    std::atomic<size_t> nextTask{0};
    std::atomic<bool> stop{false};
    auto work = [&](Deflater &deflater) {
        const size_t t = nextTask.fetch_add(1);
        if (t >= tasks.size() || stop)
            return false;
        Task &task = tasks[t];
        std::exception_ptr error;
        try {
            runTask(task, part, bases, base, deflater);
        } catch (...) {
            // An exception leaving a worker thread would end the process, so it is kept for the
            // writing thread to throw.
            error = std::current_exception();
        }
        {
            // The mutex makes the finished piece visible to the writing thread and keeps its wait
            // from missing the notice.
            std::lock_guard lock(mutex);
            task.error = error;
            task.done = true;
        }
        ready.notify_all();
        return true;
    };
    int threads = file.threads;
    // Estimates what is to be compressed: the text of the objects and the plain streams. Data
    // already filtered is only copied.
    size_t workBytes = part.text.size();
    for (const Item &item : part.items) {
        if (item.plain)
            workBytes += part.data[size_t(item.data)].size();
    }
    // Small parts are not worth a thread.
    if (tasks.size() < 4 || workBytes < 256 * 1024)
        threads = 1;
    std::vector<std::thread> workers;
    // Stops and joins the workers on every way out, exceptions included. It is declared after what
    // they use, so they have ended before the tasks and the mutex go; destroying a thread not yet
    // joined would end the process.
    struct Joiner
    {
        std::atomic<bool> &stop;
        std::vector<std::thread> &workers;
        ~Joiner()
        {
            stop = true;
            for (std::thread &worker : workers)
                worker.join();
        }
    } joiner{stop, workers};
    // Starts at 1 because the writing thread counts as one of them.
    for (int i = 1; i < threads; ++i) {
        try {
            workers.emplace_back([&] {
                // A worker that cannot start leaves its share to the others.
                std::unique_ptr<Deflater> deflater;
                try {
                    deflater = std::make_unique<Deflater>(m->options.compressionLevel);
                } catch (...) {
                    return;
                }
                while (work(*deflater)) {
                }
            });
        } catch (const std::system_error &) {
            break; // no more threads to be had: fewer do the work
        }
    }

    Deflater deflater(m->options.compressionLevel);
    for (Task &task : tasks) {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (task.done)
                    break;
                // All pieces are handed out, so another thread is busy with this one and waiting
                // for it will end.
                if (nextTask.load() >= tasks.size()) {
                    ready.wait(lock, [&] { return task.done; });
                    break;
                }
            }
            // Makes the next free piece ready, which may be a later one than the piece waited for;
            // then looks again.
            work(deflater);
        }
        // Errors surface in file order, once the pieces before this one have been written.
        if (task.error)
            std::rethrow_exception(task.error);
        XrefEntry &entry = xrefEntry(task.number);
        entry.type = 1;
        // The offset is taken just before the first byte of "N 0 obj" goes out; that is where a
        // reader looks for the object.
        entry.field2 = file.out.offset();
        file.out.write(task.head);
        file.out.write(*task.data);
        file.out.write(StreamTail, sizeof StreamTail - 1);
        unsigned char digest[8];
        const std::uint64_t size = task.head.size() + task.data->size();
        // Puts checksum and size low byte first, whatever the machine's own order: 0x11223344
        // becomes 44 33 22 11.
        for (int i = 0; i < 4; ++i)
            digest[i] = static_cast<unsigned char>(task.crc >> (8 * i));
        for (int i = 0; i < 4; ++i)
            digest[4 + i] = static_cast<unsigned char>(size >> (8 * i));
        // Runs on the writing thread in file order, so the identifier does not vary with the
        // timing of the workers.
        file.md5->MD5_update(digest, sizeof digest);
        // Written data is let go at once.
        task.head = std::string();
        task.body = std::string();
        // The part's own copy goes too; an object stream has none, its data being the body.
        if (!task.objectStream)
            part.data[size_t(part.items[task.items.front() - 1].data)] = std::string();
        task.data = nullptr;
    }
}

// Starts a write: sets up the numbering and puts out the header. The sources must all be added by
// now, since the bases are laid out for the parts known here. The caller keeps out open and closes
// it.
void PdfWriter::beginWrite(FILE *out)
{
    if (m_file)
        throw std::logic_error("PdfWriter::beginWrite called twice");
    if (!m->outputSerialised)
        throw std::logic_error("PdfWriter::beginWrite before serialiseOutput");
    m_file = std::make_unique<FileState>(out);
    FileState &file = *m_file;
    // Chooses the given number or the available cores, but at most 16.
    file.threads = std::min(m->options.threads > 0 ? m->options.threads : availableCores(), 16);
    file.md5 = QPDFCryptoProvider::getImpl();
    file.md5->MD5_init();
    file.bases.assign(m->parts.size(), 0);
    // The output document's objects come first, then its object streams.
    const size_t perStream = size_t(std::max(1, m->options.objectsPerStream));
    // Sets the output's numbers aside although its objects are written last, so the sources are
    // numbered after them.
    file.end = m->parts[0]->items.size() + objectStreamsOf(*m->parts[0], perStream);

    std::string version;
    int extension = 0;
    PDFVersion headerVersion = m->options.minimumVersion;
    // Object streams and cross-reference streams came with PDF 1.5, so the header never claims
    // less.
    headerVersion.updateIfGreater(PDFVersion(1, 5));
    headerVersion.getVersion(version, extension);
    // The second line is a comment of bytes above 127, which lets transfer tools see that the file
    // is binary.
    const std::string header = "%PDF-" + version + "\n%\xbf\xf7\xa2\xfe\n";
    file.out.write(header);
    file.md5->MD5_update(reinterpret_cast<const unsigned char *>(header.data()), header.size());
}

void PdfWriter::writeSource(int source)
{
    if (!m_file)
        throw std::logic_error("PdfWriter::writeSource before beginWrite");
    FileState &file = *m_file;
    // Bases follow on from one another, so the order of writing decides the numbers; skipping a
    // source would also leave finishWrite waiting for it.
    if (source < 1 || size_t(source) != file.nextSource)
        throw std::logic_error("PdfWriter::writeSource: sources must be written in order");
    Part &part = *m->parts[size_t(source)];
    if (!part.serialised)
        throw std::logic_error("PdfWriter::writeSource before serialiseSource");
    const size_t perStream = size_t(std::max(1, m->options.objectsPerStream));
    // With 10 output objects and 1 object stream, end is 11: a source of 5 objects gets 12 to 16
    // and its object stream 17.
    file.bases[size_t(source)] = file.end;
    file.end += part.items.size();
    const std::uint64_t firstObjectStream = file.end + 1;
    file.end += objectStreamsOf(part, perStream);
    writePart(std::uint32_t(source), firstObjectStream);
    ++file.nextSource;
    // The source's share is written: all of it goes.
    Part empty;
    empty.qpdf = part.qpdf;
    // Still marked as serialised, so that a later serialiseSource does not walk the source again.
    empty.serialised = true;
    empty.release = part.release;
    std::swap(part, empty);
}

void PdfWriter::finishWrite()
{
    if (!m_file)
        throw std::logic_error("PdfWriter::finishWrite before beginWrite");
    FileState &file = *m_file;
    // The output's references and the trailer need the base of every source, which exists only
    // once it was written.
    if (file.nextSource != m->parts.size())
        throw std::logic_error("PdfWriter::finishWrite before every source was written");
    Part &output = *m->parts[0];
    // Takes up the numbers beginWrite set aside right behind the output's own objects.
    writePart(0, output.items.size() + 1);

    std::string trailer;
    appendFixed(trailer, m->trailerText, m->trailerFixups, 0, m->trailerText.size(), 0, m->trailerFixups.size(),
                file.bases);
    // The identifier thus depends on the header, the pieces and the trailer; the same content
    // gives the same one.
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
    // The first half names the document across saves and is carried over; the second changes with
    // the content.
    const std::string firstId = permanent.empty()
        ? idText
        : hexOf(reinterpret_cast<const unsigned char *>(permanent.data()), permanent.size());

    // The cross-reference stream, the last object.
    const std::uint64_t xrefNumber = file.end + 1;
    const std::uint64_t xrefOffset = file.out.offset();
    // One entry per number from 0 to the stream's own, which lists itself, so the table's size is
    // also the value of /Size.
    file.xref.resize(size_t(xrefNumber) + 1);
    file.xref[size_t(xrefNumber)] = {1, xrefOffset, 0};
    std::uint64_t maxField2 = 0;
    for (const XrefEntry &entry : file.xref)
        maxField2 = std::max(maxField2, entry.field2);
    // Columns are only as wide as the largest value needs: offset 70000 takes 3 bytes and place 99
    // takes 1, so with the type byte a row has 5.
    const int w2 = bytesFor(maxField2);
    const int w3 = bytesFor(file.maxIndex);
    const size_t columns = size_t(1 + w2 + w3);
    std::string rows;
    rows.reserve(file.xref.size() * (columns + 1));
    // The row above the first one counts as all zero.
    std::vector<unsigned char> previous(columns, 0), row(columns, 0);
    for (const XrefEntry &entry : file.xref) {
        row[0] = entry.type;
        // Fields are stored high byte first.
        for (int i = 0; i < w2; ++i)
            row[size_t(1 + i)] = static_cast<unsigned char>(entry.field2 >> (8 * (w2 - 1 - i)));
        for (int i = 0; i < w3; ++i)
            row[size_t(1 + w2 + i)] = static_cast<unsigned char>(entry.field3 >> (8 * (w3 - 1 - i)));
        rows.push_back('\x02'); // PNG "Up": each byte less the one above it
        // Neighbouring entries differ little, so the differences pack better than the values. They
        // wrap within a byte: 0x01 below 0xFF gives 0x02.
        for (size_t i = 0; i < columns; ++i)
            rows.push_back(char(static_cast<unsigned char>(row[i] - previous[i])));
        // What is left in row does not matter, as each pass fills it completely.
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
    // The trailer's text begins with a name, so it can follow the bracket without a space.
    dict.append(trailer);
    dict.append("/ID[<" + firstId + "><" + idText + ">]/Filter/FlateDecode/DecodeParms<</Columns ");
    // The width without the predictor byte that starts each row.
    appendNumber(dict, columns);
    dict.append("/Predictor 12>>/Length ");
    appendNumber(dict, packed.size());
    dict.append(">>\nstream\n");
    file.out.write(dict);
    file.out.write(packed);
    file.out.write(StreamTail, sizeof StreamTail - 1);
    std::string end = "startxref\n";
    appendNumber(end, xrefOffset);
    end.append("\n%%EOF\n");
    file.out.write(end);
    // Comes before the size is recorded, so a failed write throws instead of leaving a count that
    // looks complete.
    file.out.flush();
    m->statistics.bytes = size_t(file.out.offset());
    m_file.reset();
}

// Defined here because State and FileState are complete only in this file, which destroying them
// requires.
PdfWriter::~PdfWriter() = default;

// Writes parts that are already serialised; writeAll does the serialising as well.
void PdfWriter::write(FILE *out)
{
    beginWrite(out);
    for (size_t i = 1; i < m->parts.size(); ++i)
        writeSource(int(i));
    finishWrite();
}

} // namespace PdfSharp::Engine
