/*
 * Decodes stream data only to find out whether it is damaged; the decoded bytes are dropped after
 * the last step. checkableFilters turns a stream's filter entries into a chain of steps, and
 * checkStreamData builds one Stage for each step and links them. Data is pushed into the first
 * stage by write, and each stage hands what it decodes to the next. finish must follow the last
 * write, because some stages flush a partial group or notice a missing end only there. Damage is
 * thrown as a DataError and comes back as text; an empty text means none was found.
 */
#include "engine/qpdf/writer/StreamCheck.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace PdfSharp::Engine {

namespace {

// What is wrong with the data, in the words of the returned text.
class DataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One decoding step, passing what it decodes to the next (or to nothing).
class Stage
{
public:
    // next is borrowed, not owned: it must live as long as data is written. Null marks the last
    // stage, whose output is dropped.
    explicit Stage(Stage *next)
        : m_next(next)
    {
    }
    virtual ~Stage() = default;
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;
    virtual void write(const unsigned char *data, size_t size) = 0;
    virtual void finish() = 0;

protected:
    // Empty pieces are not handed on, so a later stage that gets no bytes never sees a write.
    void pass(const unsigned char *data, size_t size)
    {
        if (m_next && size > 0)
            m_next->write(data, size);
    }
    void passFinish()
    {
        if (m_next)
            m_next->finish();
    }

private:
    Stage *m_next;
};

// Inflates zlib data piece by piece through a fixed 64 KiB buffer, so memory use does not grow
// with the decoded size. m_begun separates no data at all, which is accepted, from data that stops
// before its end.
class Inflate : public Stage
{
public:
    explicit Inflate(Stage *next)
        : Stage(next)
        , m_out(1 << 16)
    {
        // Zeroed allocator fields make zlib use its own allocation functions, and inflateInit
        // reads them along with next_in.
        std::memset(&m_stream, 0, sizeof m_stream);
        if (inflateInit(&m_stream) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflate() override { inflateEnd(&m_stream); }

    void write(const unsigned char *data, size_t size) override
    {
        if (size == 0)
            return; // no data at all is no stream to end
        m_begun = true;
        // zlib counts in unsigned int.
        while (size > 0 && !m_done) {
            // Pieces of at most 1 GiB fit avail_in; 3 GiB takes three runs.
            const size_t piece = std::min<size_t>(size, 1u << 30);
            run(data, piece, Z_NO_FLUSH);
            data += piece;
            size -= piece;
        }
    }

    void finish() override
    {
        if (m_begun && !m_done) {
            // m_done is set as soon as the end of the stream is seen, so getting here means it was
            // not. This last run has no input and only brings out what zlib can still deliver.
            run(nullptr, 0, Z_FINISH);
            if (!m_done)
                throw DataError("the compressed data ends early");
        }
        passFinish();
    }

private:
    void run(const unsigned char *data, size_t size, int flush)
    {
        m_stream.next_in = const_cast<unsigned char *>(data);
        m_stream.avail_in = static_cast<uInt>(size);
        // One piece of input can fill the buffer many times: 200000 decoded bytes leave as three
        // full buffers of 65536 and one of 3392.
        for (;;) {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = static_cast<uInt>(m_out.size());
            const int result = inflate(&m_stream, flush);
            // Output is passed on before the result is looked at, so bytes decoded ahead of the
            // damage still reach the next stage, and an error found there is the one reported.
            pass(m_out.data(), m_out.size() - m_stream.avail_out);
            if (result == Z_STREAM_END) {
                m_done = true; // what follows the end is not read, by anyone
                return;
            }
            if (result == Z_BUF_ERROR)
                return; // no progress: the input is used up
            if (result != Z_OK) {
                // Some results come without a message, such as the request for a preset
                // dictionary; these are named by their number.
                throw DataError(std::string("the compressed data is damaged (")
                                + (m_stream.msg ? m_stream.msg : "zlib error " + std::to_string(result)) + ")");
            }
            // A full buffer may mean that more output is waiting, so the loop ends only when the
            // input is used up and there was room left.
            if (m_stream.avail_in == 0 && m_stream.avail_out > 0)
                return;
        }
    }

    z_stream m_stream;
    std::vector<unsigned char> m_out;
    bool m_begun = false;
    bool m_done = false;
};

// The six characters that PDF counts as white space, the zero byte among them.
bool isWhite(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// Joins hex digits in pairs. The first digit of a pair waits in m_high, so a pair may be split
// between two writes; what follows the > is ignored.
class AsciiHex : public Stage
{
public:
    using Stage::Stage;
    void write(const unsigned char *data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_done; ++i) {
            const unsigned char c = data[i];
            if (isWhite(c))
                continue;
            if (c == '>') {
                m_done = true;
                break;
            }
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                throw DataError("its hexadecimal data holds a character that does not belong there");
            if (m_high < 0) {
                m_high = digit;
            } else {
                const unsigned char byte = static_cast<unsigned char>(m_high * 16 + digit);
                pass(&byte, 1);
                m_high = -1;
            }
        }
    }
    void finish() override
    {
        // A digit left alone counts as followed by 0, so a last 7 gives the byte 0x70.
        if (m_high >= 0) {
            const unsigned char byte = static_cast<unsigned char>(m_high * 16);
            pass(&byte, 1);
        }
        passFinish();
    }

private:
    int m_high = -1;
    bool m_done = false;
};

// Turns groups of five characters into four bytes. The group, its count and the seen tilde are
// members, so a group or the ~> marker may be split between two writes.
class Ascii85 : public Stage
{
public:
    using Stage::Stage;
    void write(const unsigned char *data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_done; ++i) {
            const unsigned char c = data[i];
            // Tested before white space is skipped, so the > must follow the tilde directly.
            if (m_tilde) {
                if (c != '>')
                    throw DataError("its ASCII85 data ends in a broken end marker");
                m_done = true;
                break;
            }
            if (isWhite(c))
                continue;
            if (c == '~') {
                m_tilde = true;
                continue;
            }
            if (c == 'z') {
                // z stands for four zero bytes and takes the place of a whole group, so it can
                // only come between groups.
                if (m_count != 0)
                    throw DataError("its ASCII85 data holds a 'z' inside a group");
                const unsigned char zeros[4] = {0, 0, 0, 0};
                pass(zeros, 4);
                continue;
            }
            if (c < '!' || c > 'u')
                throw DataError("its ASCII85 data holds a character that does not belong there");
            // The characters from ! to u become the digits 0 to 84.
            m_group[m_count++] = c - '!';
            if (m_count == 5)
                flushGroup(5);
        }
    }
    void finish() override
    {
        // A short group of n characters gives n - 1 bytes, so a single character gives none.
        if (m_count > 1)
            flushGroup(m_count);
        passFinish();
    }

private:
    void flushGroup(int count)
    {
        // A short group is filled up with the highest digit, so that the bytes kept come out
        // right. For 5l the digits are 20, 75, 84, 84, 84, the value is 1090685999, and its top
        // byte is 0x41, the one byte passed on.
        for (int k = count; k < 5; ++k)
            m_group[k] = 84;
        std::uint64_t value = 0;
        for (int k = 0; k < 5; ++k)
            value = value * 85 + std::uint64_t(m_group[k]);
        const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
                                        static_cast<unsigned char>(value)};
        pass(bytes, size_t(count - 1));
        m_count = 0;
    }

    int m_group[5] = {};
    int m_count = 0;
    bool m_tilde = false;
    bool m_done = false;
};

// Expands runs: a length byte below 128 is followed by that many bytes plus one to copy, and one
// above 128 by a single byte to repeat 257 minus that many times. So 2, a, b, c, 254, x gives
// abcxxx. The counts are members, so a run may continue in the next write.
class RunLength : public Stage
{
public:
    using Stage::Stage;
    void write(const unsigned char *data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_done; ++i) {
            const unsigned char c = data[i];
            // Open runs come first, because a byte inside one is data even when it is 128.
            if (m_literal > 0) {
                pass(&c, 1);
                --m_literal;
            } else if (m_repeat > 0) {
                const std::vector<unsigned char> run(m_repeat, c);
                pass(run.data(), run.size());
                m_repeat = 0;
            } else if (c == 128) {
                m_done = true;
            } else if (c < 128) {
                m_literal = size_t(c) + 1;
            } else {
                m_repeat = 257 - size_t(c);
            }
        }
    }
    void finish() override { passFinish(); }

private:
    size_t m_literal = 0;
    size_t m_repeat = 0;
    bool m_done = false;
};

// Decodes LZW with a table that grows by one entry for each code after the first since a reset. An
// entry holds only the code it extends and one more byte, so its text is spelled out by following
// the prefixes back. Codes are 9 to 12 bits wide, highest bit first, and 256 and 257 are the reset
// and the end.
class Lzw : public Stage
{
public:
    Lzw(Stage *next, bool earlyChange)
        : Stage(next)
        , m_early(earlyChange ? 1 : 0)
    {
        m_prefix.reserve(MaxCodes);
        m_last.reserve(MaxCodes);
        reset();
    }
    void write(const unsigned char *data, size_t size) override
    {
        for (size_t i = 0; i < size && !m_done; ++i) {
            // Only the lowest m_bitCount bits are still to be read; older ones shift out at the
            // top. At most 11 bits are left over from before, so 19 are ever needed.
            m_bits = (m_bits << 8) | data[i];
            m_bitCount += 8;
            while (m_bitCount >= m_width && !m_done) {
                // With the bytes 0x80 and 0x0B and a width of 9, the 16 bits shifted right by 7
                // give 256, and 7 bits wait for the next byte.
                const int code = int((m_bits >> (m_bitCount - m_width)) & ((1u << m_width) - 1));
                m_bitCount -= m_width;
                handle(code);
            }
        }
    }
    void finish() override { passFinish(); }

private:
    static constexpr int MaxCodes = 4096;

    void reset()
    {
        m_width = 9;
        m_previous = -1;
        // Drops the entries learned so far. 256 and 257 keep their places, so the first new entry
        // is 258. The bits already read stay, since the next code follows directly.
        m_prefix.assign(258, -1);
        m_last.resize(258);
        for (int c = 0; c < 256; ++c)
            m_last[size_t(c)] = static_cast<unsigned char>(c);
    }

    // The bytes code stands for, into m_text.
    void spell(int code)
    {
        m_text.clear();
        // The walk goes from the last byte to the first, hence the reversal. It ends because an
        // entry extends a code already in the table, and a single byte has the prefix -1.
        for (int c = code; c >= 0; c = m_prefix[size_t(c)])
            m_text.push_back(m_last[size_t(c)]);
        std::reverse(m_text.begin(), m_text.end());
    }

    void handle(int code)
    {
        if (code == 256) {
            reset();
            return;
        }
        if (code == 257) {
            m_done = true;
            return;
        }
        // The code that the entry added in this step will get.
        const int next = int(m_prefix.size());
        if (m_previous < 0) {
            // Right after a reset there is nothing to extend and the table knows only single
            // bytes.
            if (code > 255)
                throw DataError("its LZW data holds an invalid code");
            spell(code);
        } else if (code < next) {
            spell(code);
            // The new entry is the previous code's text plus the first byte of this one.
            add(m_text.front());
        } else if (code == next && next < MaxCodes) {
            // The code is the very entry this step adds, so its text must be the previous text
            // followed by that text's own first byte. After 97, the code 258 gives aa.
            spell(m_previous);
            m_text.push_back(m_text.front());
            add(m_text.front());
        } else {
            throw DataError("its LZW data holds an invalid code");
        }
        pass(m_text.data(), m_text.size());
        m_previous = code;
    }

    void add(unsigned char first)
    {
        // A full table stays as it is, with 12-bit codes, until a reset.
        if (m_prefix.size() >= size_t(MaxCodes))
            return;
        m_prefix.push_back(m_previous);
        m_last.push_back(first);
        // The width must change at the same entry as in the encoder, or the codes after it are cut
        // wrongly. It goes from 9 to 10 bits at 511 entries with early change and at 512 without.
        if (int(m_prefix.size()) + m_early >= (1 << m_width) && m_width < 12)
            ++m_width;
    }

    const int m_early;
    std::vector<int> m_prefix;         // by code: the code it extends, -1 for a byte
    std::vector<unsigned char> m_last; // by code: its last byte
    std::vector<unsigned char> m_text;
    std::uint64_t m_bits = 0;
    int m_bitCount = 0;
    int m_width = 9;
    int m_previous = -1;
    bool m_done = false;
};

bool isName(QPDFObjectHandle value, const char *full, const char *abbreviated)
{
    return value.isName() && (value.getName() == full || value.getName() == abbreviated);
}

} // namespace

// Gives the leading filters that can be decoded here and stops at the first other one, since
// nothing after it could be fed. [/ASCII85Decode /DCTDecode] gives one step; a filter that is
// neither a name nor an array gives an empty chain.
FilterChain checkableFilters(QPDFObjectHandle filter, QPDFObjectHandle decodeParms)
{
    std::vector<QPDFObjectHandle> filters;
    std::vector<QPDFObjectHandle> parms;
    if (filter.isArray()) {
        filters = filter.getArrayAsVector();
        if (decodeParms.isArray())
            parms = decodeParms.getArrayAsVector();
    } else if (filter.isName()) {
        filters.push_back(filter);
        parms.push_back(decodeParms);
    }
    FilterChain chain;
    for (size_t i = 0; i < filters.size(); ++i) {
        QPDFObjectHandle name = filters[i];
        FilterStep step;
        if (isName(name, "/FlateDecode", "/Fl")) {
            step.filter = StreamFilter::Flate;
        } else if (isName(name, "/LZWDecode", "/LZW")) {
            step.filter = StreamFilter::Lzw;
            // The parameters may be fewer than the filters or absent; the step then keeps its
            // default.
            QPDFObjectHandle parm = i < parms.size() ? parms[i] : QPDFObjectHandle::newNull();
            if (parm.isDictionary()) {
                QPDFObjectHandle early = parm.getKey("/EarlyChange");
                // Only the integer 0 turns early change off; a missing or mistyped entry leaves it
                // on.
                step.earlyChange = !(early.isInteger() && early.getIntValue() == 0);
            }
        } else if (isName(name, "/ASCII85Decode", "/A85")) {
            step.filter = StreamFilter::Ascii85;
        } else if (isName(name, "/ASCIIHexDecode", "/AHx")) {
            step.filter = StreamFilter::AsciiHex;
        } else if (isName(name, "/RunLengthDecode", "/RL")) {
            step.filter = StreamFilter::RunLength;
        } else {
            break;
        }
        chain.push_back(step);
    }
    return chain;
}

std::string checkStreamData(const char *data, size_t size, const FilterChain &chain)
{
    if (chain.empty())
        return {};
    // Built from the last step back, each passing on to the one after it.
    std::vector<std::unique_ptr<Stage>> stages;
    // For ASCII85 followed by Flate, the loop makes the Inflate with no next stage and then the
    // Ascii85 that feeds it. next ends as the first step's stage, where the data goes in.
    Stage *next = nullptr;
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        switch (step->filter) {
        case StreamFilter::Flate:
            stages.push_back(std::make_unique<Inflate>(next));
            break;
        case StreamFilter::Lzw:
            stages.push_back(std::make_unique<Lzw>(next, step->earlyChange));
            break;
        case StreamFilter::Ascii85:
            stages.push_back(std::make_unique<Ascii85>(next));
            break;
        case StreamFilter::AsciiHex:
            stages.push_back(std::make_unique<AsciiHex>(next));
            break;
        case StreamFilter::RunLength:
            stages.push_back(std::make_unique<RunLength>(next));
            break;
        }
        next = stages.back().get();
    }
    // Only damage in the data becomes text. Other exceptions, such as a failed allocation, go on
    // to the caller.
    try {
        next->write(reinterpret_cast<const unsigned char *>(data), size);
        next->finish();
    } catch (const DataError &e) {
        return e.what();
    }
    return {};
}

} // namespace PdfSharp::Engine
