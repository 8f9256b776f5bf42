#pragma once

// XMP metadata of an output: a source's packet, brought in line with the
// output's document information, or none.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>

namespace PdfSharp::Engine {

// The packet rewritten to say what info (the output's /Info dictionary)
// says: title, author, subject, keywords, creator tool and dates, and
// nothing more of those; the packet's claims that no longer hold for a part
// of its document (its ids, page count, PDF version, thumbnails, producer,
// PDF/A, PDF/UA and PDF/X conformance) are taken out, everything else is
// kept. Nothing when the packet cannot be
// read as XML.
std::optional<std::string> metadataInLine(const std::string &packet, QPDFObjectHandle info);

// Sets output's /Metadata to the source packet brought in line with its
// information, or removes it when there is no packet or it cannot be.
void writeMetadata(QPDF &output, const std::optional<std::string> &packet);

} // namespace PdfSharp::Engine
