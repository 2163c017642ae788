// One run of the converter: each source read (Input), its targets checked
// and opened, its text sent through a pipeline (Pipeline.h), and the notes
// and errors that follow written to standard error; --decode's one script.

#include "Convert.h"
#include "Pipeline.h"
#include "Product.h"
#include "ScriptBatch.h"

#include "quenlow/Conversion.h"
#include "quenlow/DemoPage.h"
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "quenlow/PageWarnings.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"
#include "quenlow/Squeeze.h"
#include "quenlow/System.h"
#include "quenlow/ScriptDecoder.h"
#include "quenlow/SourceHead.h"
#include "quenlow/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace quenlow::cli {

namespace {

constexpr std::string_view kStdinFailed = "Cannot read standard input";

/** Whether `piece` lies within `whole`. */
bool within(std::string_view piece, std::string_view whole) noexcept
{
    const std::less_equal<const char*> atMost;
    return atMost(whole.data(), piece.data()) && atMost(piece.data() + piece.size(), whole.data() + whole.size());
}

/**
 * A source, file or standard input, as the text the generator reads: a
 * byte-order mark taken care of, and ended at the first NUL, after which
 * nothing more is read (so /dev/zero ends too).
 */
class Input {
public:
    Input(const std::string& file, const sys::StandardStreams& streams)
    {
        if (!isStdin(file)) {
            reader_.emplace(file);
            return;
        }
        // Closed at start-up: what is there now is the null device, not the caller's input.
        if (streams.inputClosed)
            throw Error(std::string(kStdinFailed), std::make_error_code(std::errc::bad_file_descriptor));
        stdin_ = fsys::InputFile::standardInput();
    }

    /**
     * From now on next() reads for `pipeline`, into buffers that take turns:
     * one is read over only once the pipeline has handed back every piece
     * fed before it was last left.
     */
    void feedTo(Pipeline& pipeline)
    {
        pipeline_ = &pipeline;
        turns_ = std::clamp(pipeline.holds(), 1u, kMostTurns);
        buffers_.emplace(turns_ * kChunk);
    }

    /**
     * The next piece of text; empty at the end. It, and any part of it, stays
     * as it is until the pipeline of feedTo() has handed back the pieces fed
     * before the next call.
     */
    std::string_view next()
    {
        given_[turn_] = pipeline_->fed();
        turn_ = (turn_ + 1) % turns_;
        pipeline_->awaitReturned(given_[turn_]);
        char* const buffer = buffers_->data() + std::size_t {turn_} * kChunk;
        const std::string_view text = nextInto(buffer);
        if (text.empty() || within(text, {buffer, kChunk}))
            return text;
        // Decoded text lies in the decoder's room, which its next read takes over.
        return decoded_[turn_].assign(text);
    }

    /**
     * Reads the next raw bytes into `buffer` (at least kChunk long) and
     * returns their text, which may lie in `buffer` or elsewhere.
     */
    std::string_view nextInto(char* buffer)
    {
        while (!done_) {
            const std::string_view text = decode(buffer, readRaw(buffer, kChunk));
            if (!text.empty())
                return text;
        }
        return {};
    }

    std::size_t sizeHint() const noexcept { return reader_ ? reader_->sizeHint() : 0; }
    std::optional<std::uint64_t> cutAt() const noexcept { return decoder_.cutAt(); }
    const SourceDecoder& decoder() const noexcept { return decoder_; }

    /** What the text read so far starts with, for the demo page written after the script. */
    SourceHead head() const
    {
        const SourceDecoder::Encoding e = decoder_.encoding();
        return readSourceHead(head_, e != SourceDecoder::Encoding::Bytes && e != SourceDecoder::Encoding::Unknown);
    }

private:
    std::size_t readRaw(char* buffer, std::size_t capacity)
    {
        if (reader_)
            return reader_->read(buffer, capacity);
        std::error_code error;
        const std::size_t n = stdin_.read(buffer, capacity, error);
        if (error)
            throw Error(std::string(kStdinFailed), error);
        return n;
    }

    // The text of `n` raw bytes at `buffer`, none meaning the end.
    std::string_view decode(const char* buffer, std::size_t n)
    {
        const std::string_view text = n == 0 ? decoder_.finish() : decoder_.feed({buffer, n});
        done_ = n == 0 || decoder_.ended();
        if (head_.size() < kSourceHeadBytes)
            head_.append(text.substr(0, kSourceHeadBytes - head_.size()));
        return text;
    }

    std::optional<FileReader> reader_;
    fsys::InputFile stdin_;
    SourceDecoder decoder_;
    std::string head_;
    bool done_ = false;
    // The raw bytes, a chunk to a buffer, with a copy of their text where it is decoded: at most eight, one huge page.
    static constexpr unsigned kMostTurns = 8;
    Pipeline* pipeline_ = nullptr;
    std::optional<sys::BigBuffer> buffers_;
    std::string decoded_[kMostTurns];
    unsigned turns_ = 1;
    unsigned turn_ = 0;
    std::uint64_t given_[kMostTurns] = {}; // for each buffer, the pieces fed when it was last left
};

void streamText(Input& in, Pipeline& pipeline)
{
    while (true) {
        const std::string_view text = in.next();
        if (text.empty())
            break;
        pipeline.feed(text);
    }
    pipeline.finish();
}

/** Pieces the body finder held back across a read, copied where they stay until the pipeline hands them back. */
class Carried {
public:
    std::string_view hold(std::string_view piece, Pipeline& pipeline)
    {
        Slot& slot = slots_[next_++ % std::size(slots_)];
        pipeline.awaitReturned(slot.fedBefore);
        slot.copy.assign(piece);
        slot.fedBefore = pipeline.fed() + 1;
        return slot.copy;
    }

private:
    struct Slot {
        std::string copy;
        std::uint64_t fedBefore = 0; // pieces fed up to and including this copy
    };
    Slot slots_[4];
    unsigned next_ = 0;
};

/**
 * "Body only" in one forward pass: the scope goes to the pipeline (and to
 * the page scanner, when `warn`) as it arrives. What comes before it is kept,
 * for the demo page and for a source with no body tag (then the whole text is
 * the scope); what follows it only when `after` is given. `before` and
 * `carried` stay until the pipeline is gone.
 */
void streamBody(Input& in, Pipeline& pipeline, std::string& before, std::string* after, Carried& carried,
                bool warn, std::optional<PageScanner>& scanner)
{
    BodyFinder finder;
    std::string_view text; // read last: the pieces that lie in it last as it does
    const BodyFinder::Sink sink = [&](BodyPart part, std::string_view piece) {
        if (part == BodyPart::Body) {
            if (warn && !scanner)
                pipeline.scanWith(scanner.emplace(1 + countBreaks(before)));
            pipeline.feed(within(piece, text) ? piece : carried.hold(piece, pipeline));
        } else if (part == BodyPart::Before) {
            before.append(piece);
        } else if (after) {
            after->append(piece);
        }
    };
    while (true) {
        text = in.next();
        if (text.empty())
            break;
        finder.feed(text, sink);
    }
    text = {};
    finder.finish(sink);
    if (finder.found()) {
        pipeline.finish();
        return;
    }
    if (warn)
        pipeline.scanWith(scanner.emplace(1));
    // The whole text is the scope; it stays as it is until the pipeline is gone.
    for (std::string_view rest = before; !rest.empty();) {
        const std::size_t n = std::min(rest.size(), kChunk);
        pipeline.feed(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    pipeline.finish();
    before.clear();
}

struct Job {
    std::string source;
    std::string scriptPath; // empty for standard output
};

std::string sourceName(const std::string& source)
{
    return isStdin(source) ? std::string("standard input") : source;
}

void note(const std::string& text)
{
    const std::string line = "quenlow-convert: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void noteWarnings(const std::string& source, PageScanner& scanner, const ScriptOptions& options, bool each,
                  std::vector<std::string>& notes)
{
    scanner.finish();
    for (std::string& line : warningLines(source, scanner.warnings(), options, each))
        notes.push_back(std::move(line));
}

// What descriptor `fd` is open on, unless it was closed at start-up (then it is the null device put there).
std::optional<fsys::Status> streamStatus(int fd, const sys::StandardStreams& streams)
{
    const bool closed[] = {streams.inputClosed, streams.outputClosed, streams.errorClosed};
    if (fd < 0 || fd > 2 || closed[fd])
        return {};
    std::error_code error;
    const fsys::Status s = fsys::descriptorStatus(fd, error);
    return error ? std::nullopt : std::optional(s);
}

bool sameRegularFile(const std::optional<fsys::Status>& a, const fsys::Status& b)
{
    return a && a->type == fsys::Type::Regular && b.type == fsys::Type::Regular && a->id == b.id;
}

/**
 * The refusals a target's own checks cannot see, since they know files by
 * name: a name for a standard stream that was closed at start-up, and
 * standard input's file when that is the source.
 */
void checkTarget(const std::string& path, bool fromStdin, const sys::StandardStreams& streams)
{
    std::error_code error;
    const std::string target = fsys::followLinks(path, error);
    if (error)
        return; // the target's own checks say why
    const int fd = fsys::descriptorNamed(target);
    if (fd >= 0 && fd <= 2 && !streamStatus(fd, streams))
        throw Error("Cannot create file " + path, std::make_error_code(std::errc::bad_file_descriptor));
    if (fromStdin && sameRegularFile(streamStatus(0, streams), fsys::status(target, error)))
        throw Error("Cannot create file " + path, make_error_code(fsys::Refusal::SourceItself));
}

/**
 * Writing to standard output while it is one of the sources would read the
 * script back as it grows, or write over what is still to be read: each
 * such source is named, and nothing is converted.
 */
bool stdoutIsASource(const Options& options, const sys::StandardStreams& streams)
{
    if (!options.output.empty() || !options.outDir.empty())
        return false;
    const std::optional<fsys::Status> out = streamStatus(1, streams);
    if (!out || out->type != fsys::Type::Regular)
        return false;
    bool found = false;
    const auto refuse = [&](const std::string& source) {
        note(sourceName(source) + ": the source is standard output");
        found = true;
    };
    if (options.files.empty() && sameRegularFile(streamStatus(0, streams), *out))
        refuse("-");
    for (const std::string& f : options.files) {
        std::error_code error;
        if (sameRegularFile(isStdin(f) ? streamStatus(0, streams) : std::optional(fsys::status(f, error)), *out))
            refuse(f);
    }
    return found;
}

void convertOne(const Options& options, const Job& job, const sys::StandardStreams& streams, ScriptBatch* batch)
{
    if (!job.scriptPath.empty()) {
        checkTarget(job.scriptPath, isStdin(job.source), streams);
        if (options.demo)
            checkTarget(demoPagePath(job.scriptPath), isStdin(job.source), streams);
    }
    Input in(job.source, streams);
    std::vector<std::string> sources;
    if (!isStdin(job.source))
        sources.push_back(job.source);

    // Every target is checked, and opened, before anything is converted.
    std::optional<ScriptSave> save;
    std::optional<SafeFile> file;
    if (options.demo)
        save.emplace(ScriptSaveRequest{job.scriptPath, sources, Replace::Any, options.force});
    else if (!job.scriptPath.empty())
        file.emplace(job.scriptPath, sources);
    // A name the converter chose, as it chooses demo.html: the user's own code there is kept.
    if (file && !options.outDir.empty() && !options.force && !mayReplace(job.scriptPath, Replace::Script))
        file->fail(fsys::Refusal::NotOurs);
    const ScriptOptions scriptOptions = scriptOptionsFor(options, job.source);
    // An empty script shows no form; its page loads it as the options asked.
    ScriptProbe probe(scriptOptions.insert ? Loading::Deferred : Loading::Parsed);
    Output script(save ? &save->script() : file ? &*file : nullptr, save ? &probe : nullptr, streams);
    PageNotes pageNotes;
    const auto writePage = [&](std::optional<PageSurround> surround) {
        // An absolute SRC: the page finds the script whatever the folder it was made from.
        pageNotes = writePageFor({scriptSrc(fsys::absolutePath(job.scriptPath)), dateTimeText(), surround, in.head()},
                                 probe, save->page());
    };

    const bool squeezing = options.action == Action::SqueezeSource;
    const bool scan = !squeezing && anyWarningApplies(scriptOptions);
    const std::unique_ptr<Product> product = squeezing ? squeezedSource() : scriptProduct(scriptOptions);
    // Before the pipeline, which may read them until it is gone: "Body only"'s
    // text before and after the body, and the page scanner.
    std::string before;
    std::string after;
    Carried carried;
    std::optional<PageScanner> scanner;
    const std::unique_ptr<Pipeline> pipeline =
        startPipeline(*product, script, {.scanning = scan, .sizeHint = in.sizeHint()});
    in.feedTo(*pipeline);
    if (options.bodyOnly) {
        streamBody(in, *pipeline, before, save ? &after : nullptr, carried, scan, scanner);
        if (save)
            writePage(PageSurround {before, after});
    } else {
        if (scan)
            pipeline->scanWith(scanner.emplace(1));
        streamText(in, *pipeline);
        if (save)
            writePage(std::nullopt);
    }
    // Said once the script is in place.
    std::vector<std::string> notes;
    if (in.decoder().unmarked())
        notes.push_back(sourceName(job.source) + ": no byte-order mark, but its bytes are "
                        + std::string(encodingName(in.decoder().encoding())) + ": read as such");
    if (!pageNotes.charset.empty())
        notes.push_back(sourceName(job.source) + ": " + pageNotes.charset);
    if (scanner)
        noteWarnings(sourceName(job.source), *scanner, scriptOptions, options.allWarnings, notes);
    if (const auto cut = in.cutAt())
        notes.push_back(sourceName(job.source) + ": the text ends at the NUL byte at offset " + std::to_string(*cut)
                        + "; what follows it was left out");
    const auto tell = [notes = std::move(notes)] {
        for (const std::string& line : notes)
            note(line);
    };
    if (batch && file)
        return batch->hold(std::move(*file), tell);
    if (save)
        save->commit();
    else if (file)
        file->commit();
    tell();
}

/** A whole source's text in memory, left uninitialised until read: zero-filling it first costs as much as reading it. */
class WholeText {
public:
    explicit WholeText(Input& in)
    {
        std::size_t capacity = std::max(in.sizeHint() + 1, kChunk) + kChunk;
        data_ = std::make_unique_for_overwrite<char[]>(capacity);
        for (;;) {
            if (capacity - size_ < kChunk)
                grow(capacity, capacity * 2);
            char* const region = data_.get() + size_;
            const std::string_view text = in.nextInto(region);
            if (text.empty())
                break;
            // Plain bytes are already where they belong; decoded text is somewhere else.
            if (text.data() != region) {
                if (capacity - size_ < text.size())
                    grow(capacity, size_ + text.size() + kChunk);
                std::memmove(data_.get() + size_, text.data(), text.size());
            }
            size_ += text.size();
        }
    }

    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    void grow(std::size_t& capacity, std::size_t wanted)
    {
        auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
        std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity = wanted;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

int notAStatement(const std::string& source, const ScriptPlace& place)
{
    const std::string line = sourceName(source) + ":" + std::to_string(place.line) + ":" + std::to_string(place.column)
                             + ": " + std::string(kNotAStatement) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

/**
 * --decode: the text is written as the script is read, on this thread.
 * How the script's bytes read (see ScriptDecoder) takes a pass of its own
 * first, and a Latin-1 script one more: a regular file is read again for
 * each, anything else is held whole. A script that cannot be decoded leaves
 * no file; on standard output the text decoded before the error may have
 * been written, all but its last kFlushAt bytes.
 */
int decodeOne(const Options& options, const sys::StandardStreams& streams)
{
    const std::string source = options.files.empty() ? std::string("-") : options.files.front();
    if (!options.output.empty())
        checkTarget(options.output, isStdin(source), streams);
    std::optional<Input> in(std::in_place, source, streams);
    std::vector<std::string> sources;
    if (!isStdin(source))
        sources.push_back(source);
    std::optional<SafeFile> file;
    if (!options.output.empty())
        file.emplace(options.output, sources);
    std::optional<WholeText> whole;
    if (in->sizeHint() == 0)
        whole.emplace(*in);
    // Gives `use` the script piece by piece, until it says no more.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    const auto pass = [&](const auto& use) {
        if (whole) {
            for (std::string_view rest = whole->view(); !rest.empty() && use(rest.substr(0, kChunk));)
                rest.remove_prefix(std::min(rest.size(), kChunk));
            return;
        }
        if (!in)
            in.emplace(source, streams);
        // Each piece is used up before the next read takes its room.
        for (std::string_view piece; !(piece = in->nextInto(buffer.get())).empty() && use(piece);) {
        }
    };

    Utf8Probe probe;
    pass([&](std::string_view piece) {
        probe.feed(piece);
        return true;
    });
    in.reset();
    ScriptDecoder::Reading reading {probe.valid(), probe.valid()};
    if (!reading.utf8Script) {
        // The text stays Latin-1 unless the script writes a character beyond it.
        ScriptDecoder dry(reading);
        std::string ignored;
        bool going = true;
        pass([&](std::string_view piece) {
            ignored.clear();
            return going = dry.feed(piece, ignored);
        });
        in.reset();
        if (going)
            dry.finish(ignored);
        if (dry.error())
            return notAStatement(source, *dry.error());
        reading.utf8Text = dry.needsUtf8Text();
    }

    ScriptDecoder decoder(reading);
    Output output(file ? &*file : nullptr, nullptr, streams);
    std::string text;
    text.reserve(2 * kFlushAt);
    bool read = true;
    pass([&](std::string_view piece) {
        read = decoder.feed(piece, text);
        if (read && text.size() >= kFlushAt) {
            output.write(text);
            text.clear();
        }
        return read;
    });
    if (!read || !decoder.finish(text)) {
        if (!decoder.error()) // it wrote beyond Latin-1 only now
            throw Error("Cannot decode " + sourceName(source) + ": the script changed while it was read");
        return notAStatement(source, *decoder.error());
    }
    output.write(text);
    if (file)
        file->commit();
    return 0;
}

void report(const Error& e)
{
    std::string line = e.what();
    if (!e.reason().empty()) {
        line += ": ";
        line += e.reason();
    }
    if (e.code() == fsys::Refusal::NotOurs)
        line += "; --force replaces it";
    note(line);
}

} // namespace

std::string dateTimeText()
{
    return demoDateTime();
}

int convertAll(const Options& options, const sys::StandardStreams& streams)
{
    if (stdoutIsASource(options, streams))
        return 1;
    if (options.action == Action::Decode) {
        try {
            return decodeOne(options, streams);
        } catch (const std::bad_alloc&) {
            report(Error("Not enough memory to decode " + sourceName(options.files.empty() ? "-" : options.files.front())));
        } catch (const Error& e) {
            report(e);
        }
        return 1;
    }
    std::vector<Job> jobs;
    if (options.files.empty())
        jobs.push_back({"-", options.output});
    for (const auto& f : options.files)
        jobs.push_back({f, options.outDir.empty() ? options.output : scriptPathIn(options.outDir, f)});

    // --out-dir: the scripts are put in place together, for one wait for the disk rather than two each.
    std::optional<ScriptBatch> batch;
    if (!options.outDir.empty())
        batch.emplace(report);
    const auto fail = [&](const Error& e) {
        if (batch)
            batch->say([e] { report(e); });
        else
            report(e);
    };
    int status = 0;
    for (const auto& job : jobs) {
        try {
            convertOne(options, job, streams, batch ? &*batch : nullptr);
        } catch (const std::bad_alloc&) {
            fail(Error("Not enough memory to convert " + sourceName(job.source)));
            status = 1;
        } catch (const std::system_error& e) {
            // Something besides its files that the system would not give the run.
            fail(Error("Cannot convert " + sourceName(job.source), e.code()));
            status = 1;
        } catch (const StdoutFailure& e) {
            fail(e);
            status = 1;
            break;
        } catch (const Error& e) {
            fail(e);
            status = 1;
        }
    }
    if (batch && !batch->finish())
        status = 1;
    return status;
}

} // namespace quenlow::cli
