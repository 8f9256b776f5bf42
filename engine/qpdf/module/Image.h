#pragma once

#include "engine/PdfSharp.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>

namespace PdfSharp::Engine {

// A picture read from a file, encoded once as PDF image data and shared,
// unchanged, by every document that shows it.
struct ImageData
{
    std::uint64_t id = 0; // tells images apart in each document's cache
    int pixelWidth = 0;
    int pixelHeight = 0;
    double pointWidth = 0;
    double pointHeight = 0;
    std::string filter;     // "/DCTDecode" or "/FlateDecode"
    std::string colorSpace; // "/DeviceGray", "/DeviceRGB"
    std::shared_ptr<const std::string> data;
    std::shared_ptr<const std::string> alpha; // Flate-compressed soft mask, or null
};

class Image : public XImage
{
public:
    explicit Image(std::shared_ptr<const ImageData> data)
        : data(std::move(data))
    {
    }
    double pointWidth() override { return data->pointWidth; }
    double pointHeight() override { return data->pointHeight; }

    const std::shared_ptr<const ImageData> data;
};

XImageClassPtr makeImageClass();

// The image XObject for data in qpdf, made new; its data stays shared.
QPDFObjectHandle makeImageXObject(QPDF &qpdf, const ImageData &data);

} // namespace PdfSharp::Engine
