#pragma once

#include <qpdf/QPDFObjGen.hh>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace PdfSharp::Engine {

// For unordered containers keyed by object number and generation.
struct ObjGenHash
{
    size_t operator()(const QPDFObjGen &og) const noexcept
    {
        return std::hash<std::uint64_t>()((std::uint64_t(std::uint32_t(og.getObj())) << 16)
                                          ^ std::uint32_t(og.getGen()));
    }
};

} // namespace PdfSharp::Engine
