#pragma once

// The engine's own PDF writer. It writes an output document held in a QPDF
// (the output's catalog, page tree, pages and whatever else was built there)
// in which some indirect objects may stand for objects of other, source
// QPDFs: placeholders. Through a placeholder the writer reaches the source
// object and everything it refers to inside its source, and writes them
// straight from the source, so nothing has to be copied into the output
// document first.
//
// Every object reachable from the output's trailer is written once, under a
// new number; unreachable objects are not written. Stream data is copied as
// qpdf gives it undecoded (from an encrypted source qpdf decrypts it; the
// data keeps its filters, less a crypt filter), with its /Length rewritten.
// Other objects go into compressed object streams, the file ends with a
// cross-reference stream, and the same input gives the same bytes, the /ID
// included, unless the output is encrypted (encrypt()), which takes random
// keys.
//
// Writing has three steps, which callers may spread over threads:
//
//   1. serialiseOutput(): walks the output document. Uses the output QPDF
//      only; sources are not touched. Everything the output is to hold must
//      be in it by then.
//   2. serialiseSource(i) for every source: walks what the output reaches in
//      source i. Uses that source's QPDF only. Different sources may be
//      serialised at the same time on different threads, and step 2 of one
//      writer may run beside step 3 of others.
//   3. write(): numbers, compresses (on worker threads of its own) and writes
//      the file. Uses no QPDF at all, so it may run on any thread while the
//      QPDFs are busy elsewhere: a split can serialise its next output from
//      the source while the last one is compressed and written. Step 3 may
//      also go source by source (beginWrite, writeSource, finishWrite), each
//      source written, and let go, as soon as it is serialised.
//
// A source may also be written ahead, before step 1 (writeSourceAhead): its
// share of the file goes to a temporary file at once, so that the source can
// be let go while the output document is still being built, and the whole
// file is put together by step 3. Output objects that such a source refers
// to get their numbers then.
//
// A QPDF must not be used by two threads at once; callers that share a source
// between writers (the parts of a split) serialise them one after another.
// Between the steps the writer keeps no qpdf handle, only bytes and numbers.
// A writer itself is used by one thread at a time, except that step 2 calls
// for different sources may overlap each other and writeSource of other
// sources.

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace PdfSharp::Engine {

class CheckedStreams;

// The writer met something it does not write correctly: a reserved or
// destroyed object, an object qpdf cannot resolve, stream data qpdf cannot
// give, an encrypted output document. Raised by the walks (steps 1 and 2,
// writeSourceAhead); when they all come before anything is written, the
// caller can write the same output another way.
class WriterUnsupported : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct WriterOptions
{
    // The header states at least this version, and never less than 1.5,
    // which object streams need. An extension level is also recorded in the
    // catalog's /Extensions, as qpdf does.
    PDFVersion minimumVersion{1, 3};
    // Compression threads for step 3; 0 uses one per available core.
    int threads = 0;
    // Streams without a filter (except XML metadata) are compressed with
    // /FlateDecode when that makes them smaller.
    bool compressPlainStreams = true;
    // Objects packed into one object stream.
    int objectsPerStream = 100;
    // Compression level of object streams and compressed plain streams:
    // 1 (fastest) to 9 (smallest; up to 12 with libdeflate).
    int compressionLevel = 6;
};

class PdfWriter
{
public:
    // output must outlive step 1.
    explicit PdfWriter(QPDF &output, WriterOptions options = {});
    ~PdfWriter();
    PdfWriter(const PdfWriter &) = delete;
    PdfWriter &operator=(const PdfWriter &) = delete;

    // Sets up a source; call before step 1. A QPDF added twice is one source.
    // source must outlive step 2 of that source.
    //
    // twinOf names a source written ahead before that was opened from the
    // same file, unchanged: an object it wrote is not written again but
    // shared, as if the two were one source. (Its replacements still hold
    // for what it wrote.)
    int addSource(QPDF &source, int twinOf = 0);

    // The indirect object inOutput of the output document stands for the
    // object inSource of the source: every reference to it is written as a
    // reference to that object (or to what replaces it, see
    // addReplacement). What inOutput itself holds is ignored, but it must not
    // be null, since qpdf drops a dictionary entry set to null: a reserved
    // object (QPDFObjectHandle::newReserved) serves. Call before the source
    // is walked. page (from 1; 0 for none) is the page of the source the
    // placeholder was made for: what is reached through it first is told as
    // belonging to that page (see checkStreams).
    void addPlaceholder(QPDFObjGen inOutput, int source, QPDFObjGen inSource, std::uint32_t page = 0);

    // A reference inside the source to inSource, and a placeholder for it,
    // is written as a reference to inOutput of the output document: for
    // instance a source page that the output holds as a page of its own, so
    // that links inside the source lead to it, or an object the output holds
    // a changed copy of. inOutput is written (from the output document) when
    // anything reaches it, also through the source. Call before the source
    // is walked.
    //
    // Inside a source, page objects that are not the target of a
    // placeholder, and page tree nodes, are never written: references to
    // them lead to their replacement or are written as null (qpdf's rule
    // when it copies objects between documents).
    void addReplacement(int source, QPDFObjGen inSource, QPDFObjGen inOutput);

    // The dictionary inSource of the source is written with key holding
    // value instead of what the source holds there (a null value leaves the
    // key out): for a link whose destination changes, which then needs no
    // copy of its own. value is direct, and any references in it lead to
    // objects of the source. A replacement of the object takes precedence,
    // and so does what a source written ahead that this one shares (twinOf)
    // wrote of it. Call before the source is walked.
    void addOverride(int source, QPDFObjGen inSource, const std::string &key, QPDFObjectHandle value);

    // The indirect object inOutput of the output document stands for a copy
    // of its own of the dictionary inSource of the source, such as a link
    // that a page taken a second time shares with its first copy but for the
    // page it names: written from the source under a number of its own, with
    // the entries addCloneEntry sets. References to inSource itself, and its
    // replacement and overrides, are not affected, and what the clone refers
    // to is shared with the rest. Call before the source is walked.
    void addClone(QPDFObjGen inOutput, int source, QPDFObjGen inSource);

    // The clone inOutput is written with key holding value instead: a
    // direct value of its source, as for addOverride (a null value leaves
    // the key out), or an object of the output document that is not a
    // placeholder, which it then refers to and which is written. Call
    // before the source is walked.
    void addCloneEntry(QPDFObjGen inOutput, const std::string &key, QPDFObjectHandle value);

    // Has the data of source's streams checked as they are written (see
    // StreamCheck.h), on the compression threads: each stream that checked
    // (shared by every writer of the same source) has not seen yet. What
    // does not decode is still copied as it is, and told by takeDamage(),
    // under name. Call before the source is walked.
    void checkStreams(int source, std::string name, std::shared_ptr<CheckedStreams> checked);

    // A stream whose data did not decode: the name its source was given, the
    // page of the source that first reached it (from 1; 0 for none known),
    // and what is wrong.
    struct StreamDamage
    {
        std::string source;
        std::uint32_t page = 0;
        std::string what;
    };
    // The damage met in what was written since the last call; not while the
    // writer writes.
    std::vector<StreamDamage> takeDamage();

    // For a source that nothing uses after its step 2, such as a source of
    // a merge: each of its objects is emptied out of it (replaced by null)
    // once serialised, so that its memory goes while it is walked rather
    // than when it is destroyed. The source is unusable afterwards. Call
    // before step 2 of the source.
    void releaseWhileWalking(int source);

    // Encrypts the file with AES-256 (revision 6) under these passwords,
    // every permission granted. Call before step 1 (the version and the
    // catalog's /Extensions say so); pieces written ahead before this call
    // are encrypted when the file is put together in step 3.
    void encrypt(const std::string &userPassword, const std::string &ownerPassword);

    // Writes source's share of the file ahead, before step 1: serialises it
    // from every placeholder added for it so far (whether or not the output
    // reaches them), numbers it, compresses it and writes it to a temporary
    // file, which step 3 copies into the file it writes. Output objects that
    // the source refers to (its replacements) get their numbers now and are
    // written in step 3, whatever else reaches them. No placeholder into
    // source, nor replacement of its objects, may be added after this call.
    // What source held of this writer is let go; source itself is no longer
    // used. Throws WriterUnsupported, or what qpdf throws, before anything
    // of it is written: the writer is then as before the call. Throws
    // std::runtime_error when the temporary file cannot be written.
    void writeSourceAhead(int source);

    // writeSourceAhead in three steps, so that the walks of several sources
    // can run at once. beginSourceAhead, a call like the others, numbers
    // what the source refers to in the output. walkAhead walks it: it uses
    // nothing of the writer but that source's own share (and the source's
    // QPDF), so it may run on another thread beside any call for other
    // sources (not for a source with a twin). Then finishSourceAhead writes
    // it, or, after a walk that threw (as writeSourceAhead), abandonSourceAhead
    // gives it up: the source is as before beginSourceAhead, except that the
    // output objects it refers to keep the numbers they were given.
    struct AheadWalk;
    AheadWalk *beginSourceAhead(int source);
    static void walkAhead(AheadWalk *walk);
    void finishSourceAhead(int source);
    void abandonSourceAhead(int source);

    // Step 1. Throws WriterUnsupported, or what qpdf throws. Placeholders
    // are numbered without looking at their targets; references to one
    // whose target is missing from its source are written as null, once
    // the source is walked.
    void serialiseOutput();
    // Step 2 for one source; after step 1. Throws as step 1.
    void serialiseSource(int source);
    // Step 3; after step 2 of every source. Writes the whole file to out and
    // flushes it. Throws std::runtime_error when out cannot be written.
    void write(FILE *out);

    // Step 3 piece by piece, so that what is written can be let go while
    // later sources are still being serialised: beginWrite after step 1
    // (it also copies in what was written ahead), then writeSource for each
    // source not written ahead, in any order, each after step 2 of that
    // source (it may overlap step 2 of other sources on other threads), then
    // finishWrite, which writes the output document's own objects and the
    // cross-reference stream. writeSource lets go of everything step 2 kept
    // of the source. Throws as write().
    void beginWrite(FILE *out);
    void writeSource(int source);
    void finishWrite();

    // check is called now and then while the walks and step 3 go on (from
    // the thread doing the step, so several at once while sources are
    // walked on threads of their own); what it throws ends that step as a
    // failure of it would, and the writer is not to be used further. For a
    // caller that wants to stop a long write half-way.
    void setInterruption(std::function<void()> check);

    // The compression threads of step 3, as WriterOptions::threads; before
    // step 3.
    void setThreads(int threads);
    // The least version the header states, as WriterOptions::minimumVersion;
    // before step 1 (what was written ahead does not depend on it).
    void setMinimumVersion(const PDFVersion &version);

    // All three steps on this thread, the sources one after another.
    void writeAll(FILE *out);

    // Whether anything was written ahead: the output can then be written by
    // this writer only.
    bool wroteAhead() const;
    // The sources added, numbered from 1.
    int sourceCount() const;
    // Whether source was written ahead (its steps 2 and 3 are done).
    bool writtenAhead(int source) const;

    // What was written, for tests and measurements.
    struct Statistics
    {
        size_t objects = 0; // numbered objects, object streams and xref not counted
        size_t streams = 0;
        size_t objectStreams = 0;
        size_t bytes = 0;
    };
    Statistics statistics() const;

    struct State;
    struct FileState;

private:
    void writePart(std::uint32_t part);
    void startFile();

    std::unique_ptr<State> m;
    std::unique_ptr<FileState> m_file;
};

} // namespace PdfSharp::Engine
