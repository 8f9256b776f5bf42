// The engine module on qpdf: its entry point. The module keeps no state of its
// own; everything lives in the objects it hands out.

#include "engine/PdfSharp.h"
#include "engine/qpdf/files/AtomicFile.h"
#include "engine/qpdf/module/Document.h"
#include "engine/qpdf/module/Graphics.h"
#include "engine/qpdf/module/Image.h"
#include "engine/qpdf/save/StagedSave.h"
#include "engine/qpdf/source/Reader.h"

namespace PdfSharp::Engine {

namespace {

class Module : public PdfSharpModule
{
public:
    PdfReaderClassPtr createReader() override { return makeReader(); }
    PdfDocumentPtr createDocument() override { return makeEmptyDocument(); }
    XGraphicsClassPtr createGraphicsClass() override { return makeGraphicsClass(); }
    XImageClassPtr createImageClass() override { return makeImageClass(); }
    void removeTemporaries() noexcept override { AtomicFile::removeAllTemporaries(); }
    void commitSaves(const std::vector<PdfStagedSavePtr> &saves) override { StagedSave::commitAll(saves); }
};

} // namespace

} // namespace PdfSharp::Engine

#ifdef _WIN32
#define FOLIDEX_MODULE_EXPORT __declspec(dllexport)
#else
#define FOLIDEX_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FOLIDEX_MODULE_EXPORT PdfSharp::PdfSharpModule *folidexPdfSharpModule(int interfaceVersion)
{
    // Never destroyed: a signal handler or an exit handler may still call it
    // while the process ends.
    static auto *const module = new PdfSharp::Engine::Module;
    return interfaceVersion == PdfSharp::ModuleInterfaceVersion ? module : nullptr;
}
