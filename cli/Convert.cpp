#include "Convert.h"
#include "ParallelScript.h"
#include "ScriptBatch.h"
#include "Sinks.h"

#include "quenlow/Conversion.h"
#include "quenlow/DemoPage.h"
#include "quenlow/Error.h"
#include "quenlow/FileIO.h"
#include "quenlow/PageWarnings.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"
#include "quenlow/ScriptDecoder.h"
#include "quenlow/SourceHead.h"
#include "quenlow/SourceText.h"
#include "quenlow/Squeeze.h"
#include "quenlow/System.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quenlow::cli {

namespace {

using namespace detail;

constexpr std::string_view kStdoutFailed = "Cannot write standard output";
constexpr std::string_view kStdinFailed = "Cannot read standard input";

/** Standard output failed: no later source can reach it either. */
class StdoutFailure : public Error {
public:
    using Error::Error;
};

sys::StandardStreams startStreams;

/** Whether `piece` lies within `whole`. */
bool within(std::string_view piece, std::string_view whole) noexcept
{
    const std::less_equal<const char*> atMost;
    return atMost(whole.data(), piece.data()) && atMost(piece.data() + piece.size(), whole.data() + whole.size());
}

/**
 * One thread beside the main one, for the work that can go on beside it:
 * the writing of the script and the reading of the source, each a lane that
 * holds one job at a time, so the main thread runs at most a piece ahead of
 * either; or, when the page is scanned, the generator, as one long job (see
 * BackgroundScript). On two cores two busy threads share them better than
 * three would. Jobs run in the order posted.
 */
class Helper {
public:
    class Lane {
        friend class Helper;
        bool busy = false;
    };

    Helper() : thread_([this] { loop(); }) {}
    /** No thread: each job runs as it is posted, for a file done before a thread would have started. */
    struct Inline {};
    explicit Helper(Inline) {}

    ~Helper()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    /** Waits until `lane`'s last job is done, then queues `job` on it. */
    void post(Lane& lane, std::function<void()> job)
    {
        if (!thread_.joinable()) {
            job();
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !lane.busy; });
        lane.busy = true;
        jobs_.emplace_back(&lane, std::move(job));
        lock.unlock();
        changed_.notify_all();
    }

    /** Returns once `lane`'s last job is done; what it did is then seen here. */
    void wait(Lane& lane)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !lane.busy; });
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !jobs_.empty() || stop_; });
            if (jobs_.empty())
                return;
            auto [lane, job] = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
            lane->busy = false;
            changed_.notify_all();
        }
    }

    std::deque<std::pair<Lane*, std::function<void()>>> jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::thread thread_; // last: it starts once the rest is ready
};

/**
 * Room for a source's raw bytes, one huge page, kept from one source for the
 * next: mapping and first touching a fresh one costs a small file more than
 * converting it. One at a time, on one thread.
 */
class SourceRoom {
public:
    static constexpr std::size_t kSize = std::size_t {8} * kChunk;

    SourceRoom() : data_(std::exchange(kept_, nullptr))
    {
        if (!data_)
            data_ = static_cast<char*>(sys::mapBig(kSize));
    }
    ~SourceRoom()
    {
        if (kept_)
            sys::unmapBig(data_, kSize);
        else
            kept_ = data_;
    }
    SourceRoom(const SourceRoom&) = delete;
    SourceRoom& operator=(const SourceRoom&) = delete;

    char* data() const noexcept { return data_; }

private:
    static inline char* kept_ = nullptr;
    char* data_;
};

/**
 * A source, file or standard input, as the text the generator reads: a
 * byte-order mark taken care of, and ended at the first NUL, after which
 * nothing more is read (so /dev/zero ends too).
 */
class Input {
public:
    explicit Input(const std::string& file)
    {
        if (!isStdin(file)) {
            reader_.emplace(file);
            return;
        }
        // Closed at start-up: what is there now is the null device, not the caller's input.
        if (startStreams.inputClosed)
            throw Error(std::string(kStdinFailed), std::make_error_code(std::errc::bad_file_descriptor));
        stdin_ = fsys::InputFile::standardInput();
    }

    /**
     * From now on a regular file's bytes are read on `helper`'s thread, a
     * chunk ahead, while this thread converts the last; it runs every job in
     * the order posted, and is gone before this Input. A pipe or device
     * stays read here: a read that waits there would hold up the writing of
     * what is already converted.
     */
    void readAhead(Helper& helper)
    {
        if (!reader_ || reader_->sizeHint() == 0)
            return;
        helper_ = &helper;
        readNext();
    }

    /**
     * From now on `reader` may go on reading a text from next() that
     * lasting() vouches for after the next call, if it was given that text
     * before the next call: a buffer is read over only once `reader` is done
     * with what it was given from it. Not with readAhead().
     */
    void keepFor(PieceReader& reader)
    {
        keeper_ = &reader;
        turns_ = kKeptChunks;
    }

    /**
     * The next piece of text; empty at the end. It stays valid until the
     * next call. When lasting() says so it lies in the raw bytes read and
     * lasts longer: until the call after next; when reading ahead, for the
     * jobs posted to the helper before the next call; with keepFor(), until
     * the reader is done with it.
     */
    std::string_view next()
    {
        if (!helper_) {
            if (keeper_)
                given_[turn_] = keeper_->given();
            turn_ = (turn_ + 1) % turns_;
            if (keeper_)
                keeper_->awaitDone(given_[turn_]);
            char* const buffer = chunk(turn_);
            const std::string_view text = nextInto(buffer);
            lasting_ = within(text, {buffer, kChunk});
            return text;
        }
        while (!done_) {
            helper_->wait(readLane_);
            if (readError_)
                std::rethrow_exception(std::exchange(readError_, nullptr));
            char* const buffer = chunk(turn_);
            const std::string_view text = decode(buffer, readSize_);
            // The other buffer's bytes are past: jobs that read them were posted before this read.
            turn_ ^= 1;
            if (!done_)
                readNext();
            if (!text.empty()) {
                lasting_ = within(text, {buffer, kChunk});
                return text;
            }
        }
        return {};
    }

    /** Whether the last text from next() lies in the raw bytes read, which the buffers take turns to hold. */
    bool lasting() const noexcept { return lasting_; }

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

    void readNext()
    {
        helper_->post(readLane_, [this, buffer = chunk(turn_)] {
            try {
                readSize_ = readRaw(buffer, kChunk);
            } catch (...) {
                readSize_ = 0;
                readError_ = std::current_exception();
            }
        });
    }

    char* chunk(unsigned turn) const noexcept { return buffers_.data() + std::size_t {turn} * kChunk; }

    std::optional<FileReader> reader_;
    fsys::InputFile stdin_;
    SourceDecoder decoder_;
    std::string head_;
    // The raw bytes, a chunk to a buffer: two take turns, or with keepFor() eight (one huge page).
    static constexpr unsigned kKeptChunks = SourceRoom::kSize / kChunk;
    SourceRoom buffers_;
    unsigned turns_ = 2;
    unsigned turn_ = 0;
    // With keepFor(): for each buffer, how many pieces the reader had when the buffer's text was past.
    PieceReader* keeper_ = nullptr;
    std::uint64_t given_[kKeptChunks] = {};
    bool lasting_ = false;
    bool done_ = false;
    // Reading ahead: until done_, a read is in flight, filling chunk(turn_).
    Helper* helper_ = nullptr;
    Helper::Lane readLane_;
    std::size_t readSize_ = 0;          // the helper's while the lane is busy
    std::exception_ptr readError_;      // likewise
};

/**
 * Collects output and hands it on in large pieces to the helper thread, so
 * that the system's copying of one piece overlaps the conversion of the
 * next. A write error comes back to the converting thread at its next
 * hand-off.
 */
class Buffered {
public:
    Buffered(Output& out, Helper& helper) : out_(out), helper_(helper)
    {
        buffer_.reserve(kFlushAt * 3);
        pending_.reserve(kFlushAt * 3);
    }

    ~Buffered() { helper_.wait(lane_); }

    Buffered(const Buffered&) = delete;
    Buffered& operator=(const Buffered&) = delete;

    sys::BigString& buffer() { return buffer_; }

    void maybeFlush()
    {
        if (buffer_.size() >= kFlushAt)
            handOff();
    }

    /** Returns once every byte so far is written. */
    void flush()
    {
        if (!buffer_.empty())
            handOff();
        helper_.wait(lane_);
        rethrow();
    }

private:
    void handOff()
    {
        helper_.wait(lane_);
        rethrow();
        buffer_.swap(pending_);
        helper_.post(lane_, [this] { writePending(); });
    }

    void rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

    // On the helper thread.
    void writePending()
    {
        try {
            if (!error_)
                out_.write(pending_);
        } catch (...) {
            error_ = std::current_exception();
        }
        pending_.clear();
    }

    Output& out_;
    Helper& helper_;
    Helper::Lane lane_;
    sys::BigString buffer_;   // filled by the converting thread
    sys::BigString pending_;  // being written; the helper's while the lane is busy
    std::exception_ptr error_;
};

/** The generator on this thread, its output written on the helper's. */
class ScriptHere final : public ScriptSink {
public:
    ScriptHere(const ScriptOptions& options, Buffered& out) : gen_(options), out_(out) {}

    void feed(std::string_view text, bool) override
    {
        gen_.feed(text, out_.buffer());
        out_.maybeFlush();
        scan(text);
    }

    void finish() override
    {
        gen_.finish(out_.buffer());
        out_.flush();
    }

private:
    ScriptGenerator gen_;
    Buffered& out_;
};

/**
 * The generator on the helper thread, while this one reads the source and
 * scans the page: the two halves of the work are then about even, and each
 * thread's bytes stay in its own core's cache. The script goes out in
 * pieces, in order, written by whichever thread has nothing else to do:
 * the helper when it waits for text, this thread when it waits for room.
 */
class BackgroundScript final : public ScriptSink, public PieceReader {
public:
    BackgroundScript(const ScriptOptions& options, Output& out, Helper& helper)
        : gen_(options), out_(out), helper_(helper)
    {
        for (sys::BigString& b : buffers_)
            b.reserve(kFlushAt * 3);
        // Reserved whole here, so that nothing on the helper's side of the bookkeeping allocates.
        free_.reserve(kBuffers);
        for (unsigned i = 1; i < kBuffers; ++i)
            free_.push_back(i);
        helper_.post(lane_, [this] { run(); });
    }

    ~BackgroundScript()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        helper_.wait(lane_);
    }

    BackgroundScript(const BackgroundScript&) = delete;
    BackgroundScript& operator=(const BackgroundScript&) = delete;

    void feed(std::string_view text, bool lasting) override
    {
        std::unique_lock lock(mutex_);
        waitWriting(lock, [this] { return fed_ - done_ < kPieces; });
        rethrow();
        // The slot's last piece is done, and the helper reads it only once fed_ counts it.
        HeldText& slot = pieces_[fed_ % kPieces];
        lock.unlock();
        slot.hold(text, lasting);
        lock.lock();
        ++fed_;
        lock.unlock();
        changed_.notify_all();
        scan(text);
    }

    void finish() override
    {
        std::unique_lock lock(mutex_);
        ending_ = true;
        changed_.notify_all();
        waitWriting(lock, [this] { return !running_; });
        rethrow();
        // The helper is done: the generator and its buffer are this thread's now.
        lock.unlock();
        gen_.finish(buffers_[current_]);
        lock.lock();
        ready_.push_back(current_);
        while (!ready_.empty() && !error_)
            writeOne(lock);
        rethrow();
    }

    std::uint64_t given() const noexcept override { return fed_; }

    void awaitDone(std::uint64_t pieces) override
    {
        std::unique_lock lock(mutex_);
        waitWriting(lock, [&] { return done_ >= pieces; });
        // After a failure too: the helper may still be reading the piece it had.
        changed_.wait(lock, [&] { return done_ >= pieces || !running_; });
    }

private:
    // On the helper thread: generates each piece as it comes, and writes when there is none.
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stop_ && !error_) {
            if (done_ != fed_) {
                const std::string_view text = pieces_[done_ % kPieces].text;
                sys::BigString& into = buffers_[current_];
                lock.unlock();
                std::exception_ptr failed;
                try {
                    gen_.feed(text, into);
                } catch (...) {
                    failed = std::current_exception();
                }
                lock.lock();
                ++done_;
                if (failed)
                    error_ = failed;
                else if (into.size() >= kFlushAt)
                    nextBuffer(lock);
                changed_.notify_all();
            } else if (!ready_.empty() && !writing_) {
                writeOne(lock);
            } else if (ending_) {
                break;
            } else {
                changed_.wait(lock);
            }
        }
        running_ = false;
        changed_.notify_all();
    }

    // The full buffer goes to be written; the generator goes on in a free one, written out here if need be.
    void nextBuffer(std::unique_lock<std::mutex>& lock)
    {
        ready_.push_back(current_);
        while (free_.empty() && !error_ && !stop_) {
            if (!writing_)
                writeOne(lock);
            else
                changed_.wait(lock);
        }
        if (free_.empty())
            return; // stopping: nothing more is generated
        current_ = free_.back();
        free_.pop_back();
    }

    // Waits until `done` holds or the work failed, writing meanwhile what is ready.
    template <typename Done>
    void waitWriting(std::unique_lock<std::mutex>& lock, Done done)
    {
        while (!done() && !error_) {
            if (!ready_.empty() && !writing_)
                writeOne(lock);
            else
                changed_.wait(lock);
        }
    }

    // Writes the oldest full buffer, outside the lock; one writer at a time keeps the order.
    void writeOne(std::unique_lock<std::mutex>& lock)
    {
        const unsigned b = ready_.front();
        ready_.pop_front();
        writing_ = true;
        lock.unlock();
        std::exception_ptr failed;
        try {
            out_.write(buffers_[b]);
        } catch (...) {
            failed = std::current_exception();
        }
        buffers_[b].clear();
        lock.lock();
        writing_ = false;
        free_.push_back(b);
        if (failed && !error_)
            error_ = failed;
        changed_.notify_all();
    }

    void rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

    static constexpr unsigned kPieces = 3;  // text the helper may be behind by
    static constexpr unsigned kBuffers = 3; // of script: one filled, one written, one waiting

    ScriptGenerator gen_;  // the helper's until it stops running
    Output& out_;
    Helper& helper_;
    Helper::Lane lane_;

    std::mutex mutex_;
    std::condition_variable changed_;
    HeldText pieces_[kPieces];
    std::uint64_t fed_ = 0;   // pieces given
    std::uint64_t done_ = 0;  // pieces generated
    sys::BigString buffers_[kBuffers];
    unsigned current_ = 0;            // the one the generator fills
    BufferRing<kBuffers> ready_; // full buffers, in the order they go out
    std::vector<unsigned> free_;
    bool writing_ = false;
    bool ending_ = false;     // no more pieces
    bool stop_ = false;       // given up: nothing more is generated or written
    bool running_ = true;
    std::exception_ptr error_;
};

// From this many threads on, the script is made on several at once (ParallelScript).
constexpr unsigned kSpreadFrom = 4;
// A smaller file is done on two threads before more would have started (a
// size of nothing: a pipe or device, which may bring any amount).
constexpr std::size_t kSpreadSize = std::size_t {4} << 20;

/** QUENLOW_THREADS, for tests and measurements: the layout for that many threads, whatever the source's size. */
std::optional<unsigned> forcedThreads()
{
    if (const char* forced = std::getenv("QUENLOW_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(forced, &end, 10);
        if (end != forced && *end == '\0' && n >= 1 && n <= 64)
            return static_cast<unsigned>(n);
    }
    return {};
}

void streamScript(Input& in, ScriptSink& script)
{
    while (true) {
        const std::string_view text = in.next();
        if (text.empty())
            break;
        script.feed(text, in.lasting());
    }
    script.finish();
}

/**
 * "Body only" in one forward pass: the scope goes to the generator (and to
 * the page scanner, when `warn`) as it arrives. What comes before it is kept,
 * for the demo page and for a source with no body tag (then the whole text is
 * the scope); what follows it only when `after` is given.
 */
void streamBody(Input& in, ScriptSink& script, std::string& before, std::string* after, bool warn,
                std::optional<PageScanner>& scanner)
{
    BodyFinder finder;
    std::string_view text; // read last: the pieces that lie in it are as lasting as it is
    const BodyFinder::Sink sink = [&](BodyPart part, std::string_view piece) {
        if (part == BodyPart::Body) {
            if (warn && !scanner)
                script.scanWith(scanner.emplace(1 + countBreaks(before)));
            script.feed(piece, in.lasting() && !text.empty() && within(piece, text));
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
        script.finish();
        return;
    }
    if (warn)
        script.scanWith(scanner.emplace(1));
    // The whole text is the scope; it stays as it is until the script is written.
    for (std::string_view rest = before; !rest.empty();) {
        const std::size_t n = std::min(rest.size(), kChunk);
        script.feed(rest.substr(0, n), true);
        rest.remove_prefix(n);
    }
    script.finish();
    before.clear();
}

void squeezeSource(Input& in, Buffered& out)
{
    BreakNormalizer breaks;
    std::string normal;
    bool any = false;
    while (true) {
        const std::string_view text = in.next();
        if (text.empty())
            break;
        normal.clear();
        breaks.feed(text, normal);
        squeezeAppend(normal, out.buffer());
        any = any || !out.buffer().empty();
        out.maybeFlush();
    }
    // The squeezed pane holds one line, which a save ends with CR LF.
    if (any)
        out.buffer() += "\r\n";
    out.flush();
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
std::optional<fsys::Status> streamStatus(int fd)
{
    const bool closed[] = {startStreams.inputClosed, startStreams.outputClosed, startStreams.errorClosed};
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
void checkTarget(const std::string& path, bool fromStdin)
{
    std::error_code error;
    const std::string target = fsys::followLinks(path, error);
    if (error)
        return; // the target's own checks say why
    const int fd = fsys::descriptorNamed(target);
    if (fd >= 0 && fd <= 2 && !streamStatus(fd))
        throw Error("Cannot create file " + path, std::make_error_code(std::errc::bad_file_descriptor));
    if (fromStdin && sameRegularFile(streamStatus(0), fsys::status(target, error)))
        throw Error("Cannot create file " + path, make_error_code(fsys::Refusal::SourceItself));
}

/**
 * Writing to standard output while it is one of the sources would read the
 * script back as it grows, or write over what is still to be read: each
 * such source is named, and nothing is converted.
 */
bool stdoutIsASource(const Options& options)
{
    if (!options.output.empty() || !options.outDir.empty())
        return false;
    const std::optional<fsys::Status> out = streamStatus(1);
    if (!out || out->type != fsys::Type::Regular)
        return false;
    bool found = false;
    const auto refuse = [&](const std::string& source) {
        note(sourceName(source) + ": the source is standard output");
        found = true;
    };
    if (options.files.empty() && sameRegularFile(streamStatus(0), *out))
        refuse("-");
    for (const std::string& f : options.files) {
        std::error_code error;
        if (sameRegularFile(isStdin(f) ? streamStatus(0) : std::optional(fsys::status(f, error)), *out))
            refuse(f);
    }
    return found;
}

void convertOne(const Options& options, const Job& job, ScriptBatch* batch)
{
    if (!job.scriptPath.empty()) {
        checkTarget(job.scriptPath, isStdin(job.source));
        if (options.demo)
            checkTarget(demoPagePath(job.scriptPath), isStdin(job.source));
    }
    Input in(job.source);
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
    Output script(save ? &save->script() : file ? &*file : nullptr, save ? &probe : nullptr);
    std::optional<Helper> helper; // for the two-thread layout; before what it serves
    PageNotes pageNotes;
    const auto writePage = [&](std::optional<PageSurround> surround) {
        // An absolute SRC: the page finds the script whatever the folder it was made from.
        pageNotes = writePageFor({scriptSrc(fsys::absolutePath(job.scriptPath)), dateTimeText(), surround, in.head()},
                                 probe, save->page());
    };

    // With cores to spare, this thread reads while others generate, scan and
    // write. On two, with a page to scan, this thread reads and scans while
    // the helper generates; else this one generates while the helper reads ahead.
    const bool scan = !options.squeezeSource && anyWarningApplies(scriptOptions);
    const std::optional<unsigned> forced = forcedThreads();
    const bool spread = !options.squeezeSource && !scriptOptions.exact
                        && (forced || in.sizeHint() == 0 || in.sizeHint() >= kSpreadSize)
                        && forced.value_or(sys::processorsToUse()) >= kSpreadFrom;
    // A file of one chunk is done before a thread would have started: this one does it all.
    const bool alone = forced ? *forced == 1 : in.sizeHint() != 0 && in.sizeHint() <= kChunk;
    // "Body only": what comes before and after the body; it outlives the
    // sinks, since the text before it may be given them as lasting.
    std::string before;
    std::string after;
    // Before the sinks, which may scan with it on a thread of their own until they go.
    std::optional<PageScanner> scanner;
    // Made only where used: each takes its buffers' room, in huge pages, when made.
    std::optional<Buffered> out;
    std::optional<ScriptHere> here;
    std::optional<BackgroundScript> beside;
    std::optional<ParallelScript> spreadOut;
    const auto spreadScript = [&]() -> ScriptSink* {
        try {
            return &spreadOut.emplace(scriptOptions, script, scan);
        } catch (const std::system_error&) {
            return nullptr; // no threads to be had after all: the layout for two
        }
    };
    ScriptSink* sink = spread ? spreadScript() : nullptr;
    if (sink) {
        in.keepFor(*spreadOut);
    } else if (scan && !alone) {
        sink = &beside.emplace(scriptOptions, script, helper.emplace());
        in.keepFor(*beside);
    } else if (alone) {
        out.emplace(script, helper.emplace(Helper::Inline {}));
        if (!options.squeezeSource)
            sink = &here.emplace(scriptOptions, *out);
    } else {
        in.readAhead(helper.emplace());
        out.emplace(script, *helper);
        if (!options.squeezeSource)
            sink = &here.emplace(scriptOptions, *out);
    }
    if (options.squeezeSource) {
        squeezeSource(in, *out);
    } else if (options.bodyOnly) {
        streamBody(in, *sink, before, save ? &after : nullptr, scan, scanner);
        if (save)
            writePage(PageSurround {before, after});
    } else {
        if (scan)
            sink->scanWith(scanner.emplace(1));
        streamScript(in, *sink);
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

// --decode: the whole script is read first, so a script that cannot be decoded writes nothing.
int decodeOne(const Options& options)
{
    const std::string source = options.files.empty() ? std::string("-") : options.files.front();
    if (!options.output.empty())
        checkTarget(options.output, isStdin(source));
    Input in(source);
    std::vector<std::string> sources;
    if (!isStdin(source))
        sources.push_back(source);
    std::optional<SafeFile> file;
    if (!options.output.empty())
        file.emplace(options.output, sources);
    const WholeText whole(in);
    const DecodedScript decoded = decodeScript(whole.view());
    if (decoded.error) {
        const std::string line = (isStdin(source) ? std::string("standard input") : source) + ":"
                                 + std::to_string(decoded.error->line) + ":" + std::to_string(decoded.error->column)
                                 + ": " + std::string(kNotAStatement) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    if (file) {
        file->write(decoded.text);
        file->commit();
    } else {
        writeStdout(decoded.text);
    }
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

void useStandardStreams(const sys::StandardStreams& streams)
{
    startStreams = streams;
}

void writeStdout(std::string_view data)
{
    std::error_code error = startStreams.outputClosed ? std::make_error_code(std::errc::bad_file_descriptor)
                                                      : fsys::writeStandardOutput(data);
    if (error)
        throw StdoutFailure(std::string(kStdoutFailed), error);
}

std::string dateTimeText()
{
    return demoDateTime();
}

int convertAll(const Options& options)
{
    if (stdoutIsASource(options))
        return 1;
    if (options.decode) {
        try {
            return decodeOne(options);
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
            convertOne(options, job, batch ? &*batch : nullptr);
        } catch (const std::bad_alloc&) {
            fail(Error("Not enough memory to convert " + sourceName(job.source)));
            status = 1;
        } catch (const std::system_error& e) {
            // A thread the system would not start.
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
