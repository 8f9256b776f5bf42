/*
 * Loads the engine module on first use and forwards the creators and commitSaves() to the one
 * object its entry point returns. They go through module(), which throws when there is nothing to
 * forward to. The signal handler's path reads a separate atomic pointer instead, so it never
 * starts a load.
 */
#include "engine/PdfSharp.h"

#include "app/AppPaths.h"

#include <QLibrary>

#include <atomic>
#include <mutex>

namespace PdfSharp {

namespace {

// After the load, either module is set or failure holds the reason.
struct LoadedModule
{
    PdfSharpModule *module = nullptr;
    QString failure;
};

// The module once loaded, for signal handlers, which cannot wait for the
// once_flag below.
std::atomic<PdfSharpModule *> loadedForSignals = nullptr;

// Loaded once per process and never unloaded: objects the module made may
// outlive any caller's scope.
const LoadedModule &loadedModule()
{
    static LoadedModule loaded;
    static std::once_flag once;
    // The lambda returns normally on failure too, so a failed load is remembered and not tried
    // again in this process.
    std::call_once(once, [] {
        const QString path = AppPaths::engineModulePath();
        if (path.isEmpty()) {
            loaded.failure = QStringLiteral("the engine module %1 was not found").arg(engineModuleFileName());
            return;
        }
        // QLibrary's destructor does not unload the module.
        static QLibrary library;
        library.setFileName(path);
        // resolve() loads the library itself if needed, so a file that cannot be loaded also ends
        // in the null check below.
        auto entry = reinterpret_cast<FolidexPdfSharpEntry>(library.resolve(FOLIDEX_PDFSHARP_ENTRY_NAME));
        if (!entry) {
            loaded.failure = library.errorString();
            return;
        }
        loaded.module = entry(ModuleInterfaceVersion);
        loadedForSignals.store(loaded.module, std::memory_order_release);
        if (!loaded.module)
            loaded.failure = QStringLiteral("the engine module %1 is of another version").arg(path);
    });
    return loaded;
}

PdfSharpModule &module()
{
    const LoadedModule &loaded = loadedModule();
    if (!loaded.module)
        throw EngineError(ErrorKind::EngineMissing,
                          QStringLiteral("The PDF engine could not be loaded: %1").arg(loaded.failure));
    return *loaded.module;
}

} // namespace

QString engineModuleFileName()
{
    return QStringLiteral(FOLIDEX_ENGINE_MODULE);
}

PdfReaderClassPtr CoPdfReaderClass()
{
    return module().createReader();
}

PdfDocumentPtr CoPdfDocument()
{
    return module().createDocument();
}

XGraphicsClassPtr CoXGraphicsClass()
{
    return module().createGraphicsClass();
}

XImageClassPtr CoXImageClass()
{
    return module().createImageClass();
}

void commitSaves(const std::vector<PdfStagedSavePtr> &saves)
{
    // An empty list returns without loading the module, so it cannot throw EngineMissing.
    if (!saves.empty())
        module().commitSaves(saves);
}

void removeEngineTemporaries() noexcept
{
    if (PdfSharpModule *loaded = loadedForSignals.load(std::memory_order_acquire))
        loaded->removeTemporaries();
}

} // namespace PdfSharp
