// The stream-data check with arbitrary data: the first byte picks the chain
// of filters (two bits a step, up to four steps: Flate, LZW, ASCII85,
// ASCIIHex; RunLength in place of a repeated step), the rest is the data.
// Besides the sanitizers, the check must end, with a verdict or none.

#include "engine/qpdf/writer/StreamCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    using PdfSharp::Engine::FilterStep;
    using PdfSharp::Engine::StreamFilter;
    static const StreamFilter filters[] = {StreamFilter::Flate, StreamFilter::Lzw, StreamFilter::Ascii85,
                                           StreamFilter::AsciiHex};
    PdfSharp::Engine::FilterChain chain;
    const unsigned steps = 1 + (data[0] >> 6);
    for (unsigned k = 0; k < steps; ++k) {
        FilterStep step;
        step.filter = filters[(data[0] >> (2 * k)) & 3];
        if (!chain.empty() && chain.back().filter == step.filter)
            step.filter = StreamFilter::RunLength;
        step.earlyChange = (k & 1) == 0;
        chain.push_back(step);
    }
    const std::string verdict =
        PdfSharp::Engine::checkStreamData(reinterpret_cast<const char *>(data + 1), size - 1, chain);
    if (verdict.size() > 1000)
        std::abort();
    return 0;
}
