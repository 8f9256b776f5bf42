// Drives the engine's PDF writer on real files for bench/writer/bench-writer.sh,
// beside qpdf's own writer doing the same job in the same process.
//
//   writer-bench rewrite IN OUT         IN written again by PdfWriter
//   writer-bench rewrite-qpdf IN OUT    the same through QPDFWriter (object streams generated)
//   writer-bench merge OUT IN...        the pages of every IN, through placeholders
//   writer-bench merge-qpdf OUT IN...   the same, pages copied with copyForeignObject, QPDFWriter
//   writer-bench serialise IN           PdfWriter's serialiser against unparseResolved
//   writer-bench split N DIR IN         IN into files of N pages in DIR, through placeholders
//
// Options before the mode: --threads N (compression threads, 0 = one per core),
// --level N (compression level),
// --serial (merge: sources opened and serialised one after another on this
// thread), --release (merge: sources emptied while they are walked).
// Prints the time of each step to standard error.

#include "engine/qpdf/writer/Writer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using PdfSharp::Engine::PdfWriter;
using PdfSharp::Engine::WriterOptions;

namespace {

using Clock = std::chrono::steady_clock;

// Times the scope it stands in: the clock starts at construction and the line is printed on
// destruction, also when an exception leaves the scope. The braces around the steps below
// therefore decide what is measured. Only the pointer to the name is kept, so the text must
// outlive the object, as a string literal does.
class Step
{
public:
    explicit Step(const char *name)
        : m_name(name)
        , m_start(Clock::now())
    {
    }
    ~Step()
    {
        const double s = std::chrono::duration<double>(Clock::now() - m_start).count();
        std::fprintf(stderr, "%-28s %8.3f s\n", m_name, s);
    }

private:
    const char *m_name;
    Clock::time_point m_start;
};

// Sources are read from memory: qpdf's own file input seeks before every
// read, which costs more than the whole writer (the engine reads through a
// buffer of its own instead). The mapping lives as long as the process.
std::unique_ptr<QPDF> open(const char *path)
{
    const int fd = ::open(path, O_RDONLY);
    struct stat st;
    // The descriptor is tested first, so fstat never sees -1. std::exit does not unwind the stack,
    // so an enclosing Step prints no time for a file that failed.
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(path);
        std::exit(1);
    }
    // The mapping stays valid after the descriptor is closed. It is not unmapped here, since qpdf
    // goes on reading from it after this function returns. An empty file ends in the error branch
    // below, because mmap refuses a length of zero.
    void *data = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) {
        std::perror(path);
        std::exit(1);
    }
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processMemoryFile(path, static_cast<const char *>(data), size_t(st.st_size));
    return pdf;
}

// Opens path for writing and cuts an existing file to nothing. It returns a usable file or ends
// the process, so callers need no null check, but they must close it.
FILE *create(const char *path)
{
    FILE *file = std::fopen(path, "wb");
    if (!file) {
        std::perror(path);
        std::exit(1);
    }
    return file;
}

// Builds the output document of a merge: a page tree of new page objects
// whose values lead to the sources through placeholders. Links inside the
// sources reach the new pages through replacements.
class MergeGlue
{
public:
    MergeGlue(QPDF &glue, PdfWriter &writer)
        : m_glue(glue)
        , m_writer(writer)
    {
        // The glue document needs a root with /Pages by now, which is why callers run emptyPDF()
        // first. This one node becomes the parent of all the new pages.
        m_pages = m_glue.getRoot().getKey("/Pages");
    }

    // The pages first to last - 1 of source; all of them by default.
    void addSource(QPDF &source, size_t first = 0, size_t last = size_t(-1))
    {
        // The index names this source in each later call to the writer, and it keeps equal object
        // numbers from different sources apart in m_placeholders.
        const int index = m_writer.addSource(source);
        auto &placeholders = m_placeholders[index];
        // The page attributes that PDF lets a page take from its ancestors. The copy hangs under a
        // new parent, so values found further up the source's tree have to be written into the
        // page itself.
        static const char *const inherited[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
        const std::vector<QPDFObjectHandle> &all = source.getAllPages();
        // The upper bound is cut to the page count, which makes the default last mean the end.
        // With 8 pages and a range of 6 to 9, pages 6 and 7 are taken.
        for (size_t p = first; p < std::min(last, all.size()); ++p) {
            QPDFPageObjectHelper page(all[p]);
            QPDFObjectHandle original = page.getObjectHandle();
            QPDFObjectHandle copy = m_glue.makeIndirectObject(QPDFObjectHandle::newDictionary());
            for (auto &[key, value] : original.getDictAsMap()) {
                // Converting /Parent would make a placeholder for the source's page tree, and with
                // it lead to the pages that were not chosen. The new parent is set after the loop.
                if (key == "/Parent")
                    continue;
                copy.replaceKey(key, convert(value, index, placeholders));
            }
            for (const char *key : inherited) {
                // The page's own value wins; getAttribute is asked only for what is missing, and a
                // key found nowhere up the tree stays out of the copy.
                if (!copy.hasKey(key)) {
                    QPDFObjectHandle value = page.getAttribute(key, false);
                    if (!value.isNull())
                        copy.replaceKey(key, convert(value, index, placeholders));
                }
            }
            copy.replaceKey("/Parent", m_pages);
            m_kids.push_back(copy);
            // Only pages inside the range are registered, so a split that takes pages 0 to 2 gives
            // the writer no replacement for page 3.
            m_writer.addReplacement(index, original.getObjGen(), copy.getObjGen());
        }
    }

    // Call it once all sources are added and before the writer serialises the output, since the
    // array is built from m_kids as it stands now. The tree is flat, so /Count equals the number
    // of kids.
    void finish()
    {
        m_pages.replaceKey("/Kids", QPDFObjectHandle::newArray(m_kids));
        m_pages.replaceKey("/Count", QPDFObjectHandle::newInteger(int64_t(m_kids.size())));
    }

private:
    // Rebuilds a source value for the glue document. Recursion goes through direct arrays and
    // dictionaries only and stops at each indirect reference, so cycles between objects cannot
    // trap it and no source object is copied whole.
    QPDFObjectHandle convert(QPDFObjectHandle value, int source, std::map<QPDFObjGen, QPDFObjectHandle> &placeholders)
    {
        if (value.isIndirect()) {
            // One placeholder for each source object, however often it is used: if three pages
            // share font 12 0, the first makes a reserved object and registers it with the writer,
            // and the other two get that same object back.
            auto [it, inserted] = placeholders.try_emplace(value.getObjGen());
            if (inserted) {
                it->second = QPDFObjectHandle::newReserved(&m_glue);
                m_writer.addPlaceholder(it->second.getObjGen(), source, value.getObjGen());
            }
            return it->second;
        }
        if (value.isArray()) {
            std::vector<QPDFObjectHandle> items;
            for (QPDFObjectHandle item : value.aitems())
                items.push_back(convert(item, source, placeholders));
            return QPDFObjectHandle::newArray(items);
        }
        if (value.isDictionary()) {
            QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
            for (auto &[key, item] : value.getDictAsMap())
                dict.replaceKey(key, convert(item, source, placeholders));
            return dict;
        }
        // What remains is a direct scalar such as a number, name or string. It is copied so that
        // the glue does not share the source's object.
        return value.shallowCopy();
    }

    QPDF &m_glue;
    PdfWriter &m_writer;
    QPDFObjectHandle m_pages;
    std::vector<QPDFObjectHandle> m_kids;
    std::map<int, std::map<QPDFObjGen, QPDFObjectHandle>> m_placeholders;
};

// Object streams are asked for so that qpdf packs objects together. The deterministic ID is
// computed from the content instead of the time, so repeated runs on the same input can be
// compared. Both must be set before write().
void writeWithQpdf(QPDF &pdf, const char *out)
{
    QPDFWriter writer(pdf, out);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setDeterministicID(true);
    writer.write();
}

// Every object reachable from the trailer, resolved.
std::vector<QPDFObjectHandle> reachable(QPDF &pdf)
{
    std::vector<QPDFObjectHandle> found;
    std::map<QPDFObjGen, bool> seen;
    // An explicit stack instead of recursion, so deeply nested or long linked structures cannot
    // exhaust the call stack. The order of the result is that of the walk, not of the object
    // numbers.
    std::vector<QPDFObjectHandle> stack{pdf.getTrailer()};
    while (!stack.empty()) {
        QPDFObjectHandle h = stack.back();
        stack.pop_back();
        if (h.isIndirect()) {
            // Objects refer back to each other, as pages do through /Parent, so a second visit
            // must stop here or the walk would not end. Direct values are walked for what they
            // lead to but are not put in the result.
            if (!seen.emplace(h.getObjGen(), true).second)
                continue;
            found.push_back(h);
        }
        if (h.isArray()) {
            for (QPDFObjectHandle item : h.aitems())
                stack.push_back(item);
        } else if (h.isDictionary() || h.isStream()) {
            QPDFObjectHandle dict = h.isStream() ? h.getDict() : h;
            for (auto &[key, item] : dict.getDictAsMap())
                stack.push_back(item);
        }
    }
    return found;
}

// qpdf's own serialisation of every object, and the raw data of every
// stream: what PdfWriter's walk does, for comparison (callgrind can count
// this function alone).
[[gnu::noinline]] size_t unparseAll(std::vector<QPDFObjectHandle> &all)
{
    size_t bytes = 0;
    for (QPDFObjectHandle &h : all) {
        if (h.isStream()) {
            bytes += h.getDict().unparseResolved().size();
            bytes += h.getRawStreamData()->getSize();
        } else {
            bytes += h.unparseResolved().size();
        }
    }
    return bytes;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: writer-bench [--threads N] [--level N] [--serial] [--release] "
                 "rewrite|rewrite-qpdf|merge|merge-qpdf|serialise ...\n");
    return 2;
}

} // namespace

// Parses the options, then runs one mode. Exit codes are 0 for success, 2 for a wrong command line
// and 1 for an exception or a file that could not be opened. Each mode also checks its argument
// count, so a known mode with the wrong number of arguments ends in usage() too.
int main(int argc, char **argv)
{
    WriterOptions options;
    bool serial = false;
    bool release = false;
    int a = 1;
    // Options end at the first argument without a leading dash, which is the mode. An option that
    // takes a value but stands last fails its a + 1 < argc test and falls through to usage().
    for (; a < argc && argv[a][0] == '-'; ++a) {
        if (!std::strcmp(argv[a], "--threads") && a + 1 < argc)
            options.threads = std::atoi(argv[++a]);
        else if (!std::strcmp(argv[a], "--level") && a + 1 < argc)
            options.compressionLevel = std::atoi(argv[++a]);
        else if (!std::strcmp(argv[a], "--serial"))
            serial = true;
        else if (!std::strcmp(argv[a], "--release"))
            release = true;
        else
            return usage();
    }
    if (a >= argc)
        return usage();
    const std::string mode = argv[a++];
    std::vector<const char *> args(argv + a, argv + argc);
    try {
        if (mode == "rewrite" && args.size() == 2) {
            std::unique_ptr<QPDF> pdf;
            {
                Step s("open");
                pdf = open(args[0]);
            }
            // The document is walked by serialiseOutput() and only then compressed and written by
            // write(), so the two halves can be timed apart. Objects not yet parsed are parsed
            // during the first.
            PdfWriter writer(*pdf, options);
            {
                Step s("serialise (and parse)");
                writer.serialiseOutput();
            }
            FILE *file = create(args[1]);
            {
                Step s("compress and write");
                writer.write(file);
            }
            std::fclose(file);
        } else if (mode == "rewrite-qpdf" && args.size() == 2) {
            std::unique_ptr<QPDF> pdf;
            {
                Step s("open");
                pdf = open(args[0]);
            }
            // This step has no braces of its own and runs to the end of the branch. It is declared
            // after pdf and so destroyed before it, which keeps the freeing of the document out of
            // the time.
            Step s("QPDFWriter");
            writeWithQpdf(*pdf, args[1]);
        } else if (mode == "merge" && args.size() >= 2) {
            std::vector<std::unique_ptr<QPDF>> sources(args.size() - 1);
            {
                Step s("open and read page trees");
                std::vector<std::thread> threads;
                // The vector already has its full size and each thread touches only its own
                // element, so no lock is needed. The index is captured by value because i moves on
                // while the threads run. Reading the pages here keeps that cost out of the step
                // that builds the output.
                for (size_t i = 0; i < sources.size(); ++i) {
                    auto openOne = [&, i] {
                        sources[i] = open(args[i + 1]);
                        sources[i]->getAllPages();
                    };
                    if (serial)
                        openOne();
                    else
                        threads.emplace_back(openOne);
                }
                for (auto &t : threads)
                    t.join();
            }
            QPDF glue;
            glue.emptyPDF();
            PdfWriter writer(glue, options);
            {
                Step s("build output pages");
                MergeGlue merge(glue, writer);
                for (auto &source : sources)
                    merge.addSource(*source);
                merge.finish();
                if (release) {
                    // Sources are numbered from 1 in the order of the addSource calls above, so
                    // element i of the vector is source i + 1 in this call and in those below.
                    for (size_t i = 0; i < sources.size(); ++i)
                        writer.releaseWhileWalking(int(i + 1));
                }
                // Has to follow finish(), or the page tree would be serialised without its kids.
                // Its time counts towards building the output pages.
                writer.serialiseOutput();
            }
            // Each source is written as soon as it and those before it are
            // serialised, then dropped.
            FILE *file = create(args[0]);
            Step s("serialise and write");
            writer.beginWrite(file);
            // Serially, only one source is serialised at a time, and its document is freed before
            // the next begins. The mapped file itself stays.
            if (serial) {
                for (size_t i = 0; i < sources.size(); ++i) {
                    writer.serialiseSource(int(i + 1));
                    writer.writeSource(int(i + 1));
                    sources[i].reset();
                }
            } else {
                std::vector<std::thread> threads;
                std::vector<std::exception_ptr> errors(sources.size());
                for (size_t i = 0; i < sources.size(); ++i) {
                    threads.emplace_back([&, i] {
                        try {
                            writer.serialiseSource(int(i + 1));
                        } catch (...) {
                            // An exception that left a thread's function would end the process, so
                            // it is kept here and thrown again on the main thread after the join.
                            errors[i] = std::current_exception();
                        }
                    });
                }
                // Joining in index order keeps the output in source order whichever thread
                // finishes first. If source 2 is ready before source 1, it waits until source 1 is
                // written and dropped.
                for (size_t i = 0; i < sources.size(); ++i) {
                    threads[i].join();
                    if (errors[i]) {
                        // Destroying a thread that is still joinable terminates the program, so
                        // the later ones are joined before the exception leaves this scope. With
                        // three sources and a failure in the second, the first is already written
                        // and the third is waited for.
                        for (size_t k = i + 1; k < threads.size(); ++k)
                            threads[k].join();
                        std::rethrow_exception(errors[i]);
                    }
                    writer.writeSource(int(i + 1));
                    sources[i].reset();
                }
            }
            // Closes what beginWrite() opened, so it comes after the last writeSource() and before
            // the file is closed.
            writer.finishWrite();
            std::fclose(file);
        } else if (mode == "merge-qpdf" && args.size() >= 2) {
            QPDF out;
            out.emptyPDF();
            // Declared outside the step so that the sources outlive the copying: streams copied
            // into out may still take their data from them while QPDFWriter runs.
            std::vector<std::unique_ptr<QPDF>> sources;
            {
                Step s("open and copy pages");
                QPDFPageDocumentHelper pages(out);
                for (size_t i = 1; i < args.size(); ++i) {
                    sources.push_back(open(args[i]));
                    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(*sources.back()).getAllPages())
                        pages.addPage(page, false);
                }
            }
            Step s("QPDFWriter");
            writeWithQpdf(out, args[0]);
        } else if (mode == "split" && args.size() == 3) {
            // At least 1, since the loop below advances by this number. Zero, a negative number or
            // text that is not a number all become one page per file.
            const size_t every = size_t(std::max(1, std::atoi(args[0])));
            std::unique_ptr<QPDF> pdf;
            {
                Step s("open and read the page tree");
                pdf = open(args[2]);
                pdf->getAllPages();
            }
            double build = 0, serialise = 0, write = 0, drop = 0;
            // Returns the seconds since start and moves start to now, so consecutive calls divide
            // the time without gap or overlap. Readings at 2, 5 and 9 seconds after a start at 0
            // give 2, 3 and 4.
            const auto since = [](Clock::time_point &start) {
                const Clock::time_point now = Clock::now();
                const double s = std::chrono::duration<double>(now - start).count();
                start = now;
                return s;
            };
            const size_t pages = pdf->getAllPages().size();
            // Each part gets a fresh glue document and writer, while the source stays open for all
            // of them. With 8 pages in threes, first is 0, 3 and 6, and the files are p1.pdf,
            // p2.pdf and p3.pdf, the last with two pages.
            for (size_t first = 0; first < pages; first += every) {
                Clock::time_point start = Clock::now();
                auto glue = std::make_unique<QPDF>();
                glue->emptyPDF();
                auto writer = std::make_unique<PdfWriter>(*glue, options);
                MergeGlue split(*glue, *writer);
                split.addSource(*pdf, first, first + every);
                split.finish();
                build += since(start);
                writer->serialiseOutput();
                // The output holds only the new pages and their placeholders; what these lead to
                // is serialised from the source, the one added above.
                writer->serialiseSource(1);
                serialise += since(start);
                const std::string name = std::string(args[1]) + "/p" + std::to_string(first / every + 1) + ".pdf";
                FILE *file = create(name.c_str());
                writer->write(file);
                std::fclose(file);
                write += since(start);
                // The writer was built on the glue document, so it goes first. split still refers
                // to both until the end of the round and must not be used after this.
                writer.reset();
                glue.reset();
                drop += since(start);
            }
            std::fprintf(stderr, "%-28s %8.3f s\n%-28s %8.3f s\n%-28s %8.3f s\n%-28s %8.3f s\n", "build output pages",
                         build, "serialise", serialise, "compress and write", write, "let go", drop);
        } else if (mode == "serialise" && args.size() == 1) {
            auto pdf = open(args[0]);
            std::vector<QPDFObjectHandle> all;
            {
                // Done as a step of its own so that parsing is paid for before the two serialisers
                // are timed on the same resolved objects.
                Step s("resolve every object");
                all = reachable(*pdf);
            }
            size_t bytes = 0;
            {
                Step s("unparseResolved + raw data");
                bytes = unparseAll(all);
            }
            std::fprintf(stderr, "  %zu objects, %zu bytes\n", all.size(), bytes);
            PdfWriter writer(*pdf, options);
            {
                Step s("PdfWriter serialise");
                writer.serialiseOutput();
            }
        } else {
            return usage();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "writer-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
