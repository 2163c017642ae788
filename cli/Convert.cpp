#include "Convert.h"

#include "DemoPage.h"
#include "Error.h"
#include "FileIO.h"
#include "Script.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace quenlow::cli {

namespace {

// Big enough that system calls cost little, small enough to stay in cache.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kFlushAt = 1 << 20;

constexpr std::string_view kStdoutFailed = "Cannot write standard output";

/** A source, file or standard input, read in chunks with a leading UTF-8 BOM left out. */
class Input {
public:
    explicit Input(const std::string& file)
    {
        if (!isStdin(file))
            reader_.emplace(file);
    }

    std::size_t read(char* buffer, std::size_t capacity)
    {
        if (!bomChecked_)
            return readFirst(buffer, capacity);
        return readRaw(buffer, capacity);
    }

    std::size_t sizeHint() const noexcept { return reader_ ? reader_->sizeHint() : 0; }

private:
    std::size_t readRaw(char* buffer, std::size_t capacity)
    {
        if (reader_)
            return reader_->read(buffer, capacity);
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                throw Error("Cannot read standard input", std::strerror(errno));
        }
    }

    // A pipe may deliver the BOM's three bytes in pieces.
    std::size_t readFirst(char* buffer, std::size_t capacity)
    {
        bomChecked_ = true;
        std::size_t got = 0;
        while (got < 3) {
            const std::size_t n = readRaw(buffer + got, capacity - got);
            if (n == 0)
                break;
            got += n;
        }
        if (got >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0) {
            std::memmove(buffer, buffer + 3, got - 3);
            got -= 3;
            if (got == 0)
                return read(buffer, capacity);
        }
        return got;
    }

    std::optional<FileReader> reader_;
    bool bomChecked_ = false;
};

/** Where a script goes: standard output, or a file that appears only when whole. */
class Output {
public:
    explicit Output(const std::string& path)
    {
        if (!path.empty())
            file_ = std::make_unique<AtomicFile>(path);
    }

    void write(std::string_view data)
    {
        if (file_)
            file_->write(data);
        else
            writeStdout(data);
    }

    void commit()
    {
        if (file_)
            file_->commit();
    }

private:
    std::unique_ptr<AtomicFile> file_;
};

/**
 * Collects output and hands it on in large pieces to a writer thread, so that
 * the system's copying of one piece overlaps the conversion of the next.
 * A write error comes back to the converting thread at its next hand-off.
 */
class Buffered {
public:
    explicit Buffered(Output& out) : out_(out)
    {
        buffer_.reserve(kFlushAt * 3);
        pending_.reserve(kFlushAt * 3);
        writer_ = std::thread([this] { writeLoop(); });
    }

    ~Buffered()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }

    Buffered(const Buffered&) = delete;
    Buffered& operator=(const Buffered&) = delete;

    std::string& buffer() { return buffer_; }

    /** The charset a demo page must declare for what went out; call after flush(). */
    std::string_view charset() const noexcept { return probe_.charset(); }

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
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !hasPending_; });
        rethrow();
    }

private:
    void handOff()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !hasPending_; });
        rethrow();
        buffer_.swap(pending_);
        hasPending_ = true;
        lock.unlock();
        changed_.notify_all();
    }

    void rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

    void writeLoop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return hasPending_ || stop_; });
            if (!hasPending_)
                return;
            lock.unlock();
            std::exception_ptr error;
            try {
                if (!failed_) {
                    probe_.feed(pending_);
                    out_.write(pending_);
                }
            } catch (...) {
                error = std::current_exception();
            }
            pending_.clear();
            lock.lock();
            if (error) {
                error_ = error;
                failed_ = true;
            }
            hasPending_ = false;
            changed_.notify_all();
        }
    }

    Output& out_;
    std::string buffer_;   // filled by the converting thread
    Utf8Probe probe_;      // the writer's: sees every byte on its way out
    std::string pending_;  // being written; the writer's while hasPending_
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hasPending_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
};

/** A whole source in memory, left uninitialised until read: zero-filling it first costs as much as reading it. */
class WholeText {
public:
    explicit WholeText(Input& in)
    {
        std::size_t capacity = std::max(in.sizeHint() + 1, kChunk);
        data_ = std::make_unique_for_overwrite<char[]>(capacity);
        for (;;) {
            if (size_ == capacity) {
                auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
                std::memcpy(bigger.get(), data_.get(), size_);
                data_ = std::move(bigger);
                capacity *= 2;
            }
            const std::size_t n = in.read(data_.get() + size_, capacity - size_);
            if (n == 0)
                break;
            size_ += n;
        }
    }

    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

void streamScript(Input& in, const ScriptOptions& options, Buffered& out)
{
    ScriptGenerator gen(options);
    std::vector<char> chunk(kChunk);
    for (;;) {
        const std::size_t n = in.read(chunk.data(), chunk.size());
        if (n == 0)
            break;
        gen.feed({chunk.data(), n}, out.buffer());
        out.maybeFlush();
    }
    gen.finish(out.buffer());
    out.flush();
}

void generateFrom(std::string_view text, const ScriptOptions& options, Buffered& out)
{
    ScriptGenerator gen(options);
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), kChunk);
        gen.feed(text.substr(0, n), out.buffer());
        text.remove_prefix(n);
        out.maybeFlush();
    }
    gen.finish(out.buffer());
    out.flush();
}

void normalizeInto(std::string_view text, Buffered& out)
{
    BreakNormalizer breaks;
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), kChunk);
        breaks.feed(text.substr(0, n), out.buffer());
        text.remove_prefix(n);
        out.maybeFlush();
    }
    breaks.finish(out.buffer());
}

// The tags that bound the body hold no line break, so the parts on either
// side can take their CR LF form separately.
void writePartialDemo(const std::string& pagePath, std::string_view text, TextRange scope,
                      std::string_view block, const std::string& dateTime)
{
    Output page(pagePath);
    Buffered out(page);
    out.buffer() += demoHeader(dateTime);
    out.buffer() += "\r\n";
    normalizeInto(text.substr(0, scope.start), out);
    out.buffer() += block;
    normalizeInto(text.substr(scope.start + scope.length), out);
    out.flush();
    page.commit();
}

void squeezeSource(Input& in, Buffered& out)
{
    BreakNormalizer breaks;
    std::vector<char> chunk(kChunk);
    std::string normal;
    bool any = false;
    for (;;) {
        const std::size_t n = in.read(chunk.data(), chunk.size());
        if (n == 0)
            break;
        normal.clear();
        breaks.feed({chunk.data(), n}, normal);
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

void convertOne(const Options& options, const Job& job)
{
    Input in(job.source);
    Output script(job.scriptPath);
    Buffered out(script);
    const ScriptOptions scriptOptions = scriptOptionsFor(options, job.source);

    if (options.squeezeSource) {
        squeezeSource(in, out);
    } else if (options.bodyOnly) {
        const WholeText whole(in);
        const std::string_view text = whole.view();
        const TextRange scope = bodyScope(text);
        generateFrom(text.substr(scope.start, scope.length), scriptOptions, out);
        if (options.demo)
            writePartialDemo(demoPagePath(job.scriptPath), text, scope,
                             scriptBlock(scriptSrc(job.scriptPath), out.charset()), dateTimeText());
    } else {
        streamScript(in, scriptOptions, out);
        if (options.demo)
            writeFileAtomic(demoPagePath(job.scriptPath),
                            wholeDemoPage(dateTimeText(), scriptSrc(job.scriptPath), out.charset()));
    }
    // The page is in place before the script appears, as in the window.
    script.commit();
}

void report(const Error& e)
{
    std::string line = "quenlow-convert: ";
    line += e.what();
    if (!e.reason().empty()) {
        line += ": ";
        line += e.reason();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void writeStdout(std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(std::string(kStdoutFailed), std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string dateTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[64];
    const char* format = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0
                             ? "%d/%m/%Y"
                             : "%d/%m/%Y %H:%M:%S";
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

int convertAll(const Options& options)
{
    std::vector<Job> jobs;
    if (options.files.empty())
        jobs.push_back({"-", options.output});
    for (const auto& f : options.files)
        jobs.push_back({f, options.outDir.empty() ? options.output : scriptPathIn(options.outDir, f)});

    int status = 0;
    for (const auto& job : jobs) {
        try {
            convertOne(options, job);
        } catch (const Error& e) {
            report(e);
            status = 1;
            // Once standard output has failed, later sources cannot reach it either.
            if (job.scriptPath.empty() && e.what() == kStdoutFailed)
                break;
        }
    }
    return status;
}

} // namespace quenlow::cli
