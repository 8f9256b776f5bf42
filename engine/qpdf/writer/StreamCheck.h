#pragma once

// Whether the data of a stream decodes through its filters. A writer that
// copies stream data as it is stored would otherwise pass damaged data on
// without a word; decoding it into nothing, in pieces of bounded size, tells
// without holding what it decodes to.
//
// Only the general-purpose filters are decoded (Flate, LZW, ASCII85,
// ASCIIHex, RunLength); a chain is checked up to its first other filter
// (an image codec), whose data goes unchecked. Predictors are not undone:
// they cannot make data fail to decode.

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/qpdf/writer/ObjGenHash.h"

namespace PdfSharp::Engine {

enum class StreamFilter : unsigned char {
    Flate,
    Lzw,
    Ascii85,
    AsciiHex,
    RunLength
};

struct FilterStep
{
    StreamFilter filter = StreamFilter::Flate;
    bool earlyChange = true; // LZW's /EarlyChange
};

using FilterChain = std::vector<FilterStep>;

// The leading filters of a stream dictionary's /Filter (and /DecodeParms)
// that checkStreamData decodes; empty when there are none.
FilterChain checkableFilters(QPDFObjectHandle filter, QPDFObjectHandle decodeParms);

// Decodes size bytes of data through chain into nothing. Returns what is
// wrong with the data, in a few plain words; empty when it decodes.
std::string checkStreamData(const char *data, size_t size, const FilterChain &chain);

// The streams of one source whose data was checked already, by any of the
// writers that copy from it (the parts of a split, say), so that each is
// decoded once. Any thread may use it.
class CheckedStreams
{
public:
    // Whether og is new here: the caller is then the one to check it.
    bool claim(QPDFObjGen og)
    {
        std::lock_guard lock(m_mutex);
        return m_done.insert(og).second;
    }

private:
    std::mutex m_mutex;
    std::unordered_set<QPDFObjGen, ObjGenHash> m_done;
};

} // namespace PdfSharp::Engine
