#include "ParallelScript.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quenlow::cli::detail {

class ParallelScript::Impl {
public:
    Impl(const ScriptOptions& options, Output& out, bool scanning)
        : whole_(options), model_(whole_.part()), out_(out)
    {
        // Everything the threads' bookkeeping needs, taken here: none of them allocates.
        free_.reserve(kBuffers);
        for (unsigned b = 0; b < kBuffers; ++b) {
            buffers_[b].reserve(kBufferRoom);
            free_.push_back(b);
        }
        threads_.reserve(kWorkers + 2);
        try {
            threads_.emplace_back([this] { writeLoop(); });
            for (unsigned i = 0; i < kWorkers; ++i)
                threads_.emplace_back([this] { workLoop(); });
            if (scanning)
                threads_.emplace_back([this] { scanLoop(); });
        } catch (...) {
            stopAll();
            throw;
        }
    }

    ~Impl() { stopAll(); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void scanWith(PageScanner& scanner)
    {
        std::lock_guard lock(mutex_);
        scanner_ = &scanner;
        scanned_ = fed_;
    }

    void feed(std::string_view text, bool lasting)
    {
        std::unique_lock lock(mutex_);
        mainCv_.wait(lock, [this] { return fed_ - released_ < kPieces || error_; });
        rethrow();
        // Free since released_ passed it, and no thread reads it until fed_ counts it.
        Piece& piece = pieces_[fed_ % kPieces];
        lock.unlock();
        piece.hold(text, lasting);
        const std::size_t cut = fed_ == 0 ? 0 : ScriptParts::partStart(piece.text);
        lock.lock();
        const std::uint64_t index = fed_;
        piece.users = scanner_ ? 1 : 0;
        // The line the last part is in goes on up to the cut.
        if (cut != 0) {
            const std::size_t head = std::min(cut, piece.text.size());
            parts_.back().todo.push_back({index, piece.text.substr(0, head)});
            ++piece.users;
            if (cut != std::string_view::npos)
                parts_.back().closed = true;
        }
        if (cut != std::string_view::npos) {
            Part& part = parts_.emplace_back(ScriptGenerator(model_));
            if (cut < piece.text.size()) {
                part.todo.push_back({index, piece.text.substr(cut)});
                ++piece.users;
            }
        }
        ++fed_;
        passReleased();
        workCv_.notify_one();
        scanCv_.notify_one();
    }

    void finish()
    {
        std::unique_lock lock(mutex_);
        if (!parts_.empty()) {
            parts_.back().closed = true;
            parts_.back().last = true;
        }
        ending_ = true;
        workCv_.notify_one();
        writeCv_.notify_one();
        scanCv_.notify_one();
        mainCv_.wait(lock, [this] { return (written_ && (!scanner_ || scanned_ == fed_)) || error_; });
        rethrow();
    }

    std::uint64_t given() const noexcept { return fed_; }

    void awaitDone(std::uint64_t pieces)
    {
        std::unique_lock lock(mutex_);
        // After a failure, once no thread is still reading a piece.
        mainCv_.wait(lock, [&] { return released_ >= pieces || (error_ && reading_ == 0); });
    }

private:
    // Two workers keep up with the scanner and the writer; more only compete
    // with those for the memory and the cores.
    static constexpr unsigned kWorkers = 2;
    static constexpr unsigned kPieces = 8; // of text in the works: as many as Input keeps
    // One a worker, and more being written or filled ahead by parts after the oldest.
    static constexpr unsigned kBuffers = kWorkers + 6;
    // Text generated between looks at the buffer: twice it still fits in the room a buffer has left below kFlushAt.
    static constexpr std::size_t kSlice = std::size_t {1} << 16;
    static constexpr std::size_t kBufferRoom = (std::size_t {1} << 19) - 1; // a half-megabyte block, with its NUL
    static constexpr unsigned kNone = ~0u;

    struct Piece : HeldText {
        unsigned users = 0; // segments still to be generated, and the scanner
    };
    struct Segment {
        std::uint64_t piece;
        std::string_view text;
    };
    struct Part {
        explicit Part(ScriptGenerator&& g) : gen(std::move(g)) {}
        ScriptGenerator gen;        // the worker's that has taken the part
        std::deque<Segment> todo;   // its text so far, not generated yet
        BufferRing<kBuffers> full; // buffers it filled, to be written in order
        unsigned current = kNone;   // the buffer it writes into
        bool closed = false;        // all its text is in todo
        bool last = false;          // it holds the source's end
        bool taken = false;         // a worker is on it
        bool done = false;
    };

    // A worker may take a part that has work, and room to write it in. A buffer
    // is always left for the oldest part, which the writer is waiting for.
    Part* takeable()
    {
        for (Part& part : parts_) {
            if (part.taken || part.done || (part.todo.empty() && !part.closed))
                continue;
            if (part.current != kNone || free_.size() >= (&part == &parts_.front() ? 1u : 2u))
                return &part;
        }
        return nullptr;
    }

    void workLoop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            Part* part = nullptr;
            workCv_.wait(lock, [&] { return stop_ || error_ || (part = takeable()) != nullptr; });
            if (!part)
                return;
            part->taken = true;
            // Each wakes one worker: the next wakes another while there is more to take.
            if (takeable())
                workCv_.notify_one();
            work(*part, lock);
            part->taken = false;
        }
    }

    // Generates what `part` has, for as long as there is room; with the lock held, and again on return.
    void work(Part& part, std::unique_lock<std::mutex>& lock)
    {
        while (!stop_ && !error_) {
            if (part.current == kNone && !takeBuffer(part))
                return; // the part waits for room; another worker may find it first
            sys::BigString& into = buffers_[part.current];
            if (into.size() >= kFlushAt) {
                seal(part);
                continue;
            }
            if (!part.todo.empty()) {
                Segment& segment = part.todo.front();
                const std::uint64_t piece = segment.piece;
                std::size_t done = 0;
                if (!readUnlocked(lock, [&] { done = generateText(part, segment.text, lock); }))
                    return;
                if (done < segment.text.size()) {
                    segment.text.remove_prefix(done);
                    continue; // out of room, for now
                }
                part.todo.pop_front();
                release(piece);
                continue;
            }
            if (!part.closed)
                return;
            if (part.last && !readUnlocked(lock, [&] { ScriptParts::endPart(part.gen, into); }))
                return;
            seal(part);
            part.done = true;
            writeCv_.notify_one();
            return;
        }
    }

    // Generates `text` into the part's buffers a slice at a time, without the
    // lock but to hand on a full buffer and take the next; returns how much of
    // it there was room for.
    std::size_t generateText(Part& part, std::string_view text, std::unique_lock<std::mutex>& lock)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            sys::BigString& into = buffers_[part.current];
            const std::string_view slice = text.substr(done, kSlice);
            part.gen.feed(slice, into);
            done += slice.size();
            if (into.size() >= kFlushAt && done < text.size()) {
                std::lock_guard relock(*lock.mutex());
                seal(part);
                if (!takeBuffer(part))
                    break;
            }
        }
        return done;
    }

    // Runs `step`, which reads a piece, without the lock (counted in reading_); a failure stops the work.
    template <typename Step>
    bool readUnlocked(std::unique_lock<std::mutex>& lock, Step step)
    {
        ++reading_;
        lock.unlock();
        std::exception_ptr failed;
        try {
            step();
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        --reading_;
        if (failed)
            fail(failed);
        if (error_ && reading_ == 0)
            mainCv_.notify_all();
        return !failed;
    }

    // A buffer for the part, if one is free for it: the last is kept for the oldest part.
    bool takeBuffer(Part& part)
    {
        if (free_.size() < (&part == &parts_.front() ? 1u : 2u))
            return false;
        part.current = free_.back();
        free_.pop_back();
        return true;
    }

    // The part's buffer goes to the writer, or back when empty.
    void seal(Part& part)
    {
        if (part.current == kNone)
            return;
        if (buffers_[part.current].empty()) {
            free_.push_back(part.current);
            workCv_.notify_one();
        } else {
            part.full.push_back(part.current);
            if (&part == &parts_.front())
                writeCv_.notify_one();
        }
        part.current = kNone;
    }

    // A reader of `piece` is done with it.
    void release(std::uint64_t piece)
    {
        --pieces_[piece % kPieces].users;
        passReleased();
    }

    // Passes over every piece no one reads any more.
    void passReleased()
    {
        const std::uint64_t before = released_;
        while (released_ < fed_ && pieces_[released_ % kPieces].users == 0)
            ++released_;
        if (released_ != before)
            mainCv_.notify_one();
    }

    // Writes the oldest part's buffers as they fill, the script's opening before
    // the first of them, and its end once every part is written.
    void writeLoop()
    {
        std::unique_lock lock(mutex_);
        bool begun = false;
        BufferRing<kBuffers> batch, kept;
        while (!stop_ && !error_) {
            // All that is ready, in order: the oldest part's full buffers, and on past the parts that are done.
            bool passed = false;
            while (!parts_.empty()) {
                Part& oldest = parts_.front();
                for (; !oldest.full.empty(); oldest.full.pop_front())
                    batch.push_back(oldest.full.front());
                if (!oldest.done || oldest.taken)
                    break;
                parts_.pop_front();
                passed = true;
            }
            if (passed)
                workCv_.notify_one(); // the next part may take the buffer kept for the oldest
            if (!batch.empty()) {
                lock.unlock();
                std::exception_ptr failed;
                try {
                    if (!begun) {
                        std::string opening;
                        whole_.begin(opening);
                        put(opening);
                        begun = true;
                    }
                } catch (...) {
                    failed = std::current_exception();
                }
                for (; !batch.empty(); batch.pop_front()) {
                    const unsigned b = batch.front();
                    try {
                        if (!failed)
                            put(buffers_[b]);
                    } catch (...) {
                        failed = std::current_exception();
                    }
                    buffers_[b].clear();
                    // Back at once if the lock is free, so that the workers need not wait for the batch.
                    if (batch.size > 1 && lock.try_lock()) {
                        free_.push_back(b);
                        lock.unlock();
                        workCv_.notify_one();
                    } else if (batch.size > 1) {
                        kept.push_back(b);
                    } else {
                        lock.lock();
                        free_.push_back(b);
                    }
                }
                for (; !kept.empty(); kept.pop_front())
                    free_.push_back(kept.front());
                if (failed)
                    fail(failed);
                workCv_.notify_one();
                continue;
            }
            if (parts_.empty() && ending_) {
                lock.unlock();
                std::exception_ptr failed;
                try {
                    std::string end;
                    whole_.finish(end);
                    put(end);
                } catch (...) {
                    failed = std::current_exception();
                }
                lock.lock();
                if (failed)
                    fail(failed);
                written_ = true;
                mainCv_.notify_all();
                return;
            }
            writeCv_.wait(lock);
        }
    }

    template <typename Bytes>
    void put(const Bytes& bytes)
    {
        if (bytes.empty())
            return;
        const std::string_view view(bytes.data(), bytes.size());
        out_.write(view);
    }

    // Scans each piece in turn, from the first fed after scanWith().
    void scanLoop()
    {
        std::unique_lock lock(mutex_);
        while (!stop_ && !error_) {
            if (scanner_ && scanned_ < fed_) {
                const std::uint64_t piece = scanned_;
                const std::string_view text = pieces_[piece % kPieces].text;
                if (!readUnlocked(lock, [&] { scanner_->feed(text); }))
                    return;
                ++scanned_;
                release(piece);
                if (ending_ && scanned_ == fed_)
                    mainCv_.notify_all();
            } else if (ending_) {
                return;
            } else {
                scanCv_.wait(lock);
            }
        }
    }

    void fail(std::exception_ptr failed)
    {
        if (!error_)
            error_ = std::move(failed);
        notifyAll();
    }

    void notifyAll()
    {
        mainCv_.notify_all();
        workCv_.notify_all();
        writeCv_.notify_all();
        scanCv_.notify_all();
    }

    void rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

    void stopAll() noexcept
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        notifyAll();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

    ScriptParts whole_;          // the writer's: the script's opening and end
    const ScriptGenerator model_; // what each part's generator starts as
    Output& out_;

    std::mutex mutex_;
    // Each waits on its own: this thread, the workers, the writer, the scanner.
    std::condition_variable mainCv_, workCv_, writeCv_, scanCv_;
    Piece pieces_[kPieces];
    std::uint64_t fed_ = 0;      // pieces given
    std::uint64_t released_ = 0; // leading pieces no one reads any more
    std::uint64_t scanned_ = 0;  // pieces the scanner is past
    PageScanner* scanner_ = nullptr;
    std::deque<Part> parts_;     // from the oldest not yet written
    sys::BigString buffers_[kBuffers];
    std::vector<unsigned> free_;
    unsigned reading_ = 0;       // threads reading a piece without the lock
    bool ending_ = false;        // no more pieces
    bool written_ = false;       // the whole script is out
    bool stop_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_; // last: they stop before the rest goes
};

ParallelScript::ParallelScript(const ScriptOptions& options, Output& out, bool scanning)
    : impl_(std::make_unique<Impl>(options, out, scanning))
{
}

ParallelScript::~ParallelScript() = default;

void ParallelScript::scanWith(PageScanner& scanner) { impl_->scanWith(scanner); }
void ParallelScript::feed(std::string_view text, bool lasting) { impl_->feed(text, lasting); }
void ParallelScript::finish() { impl_->finish(); }
std::uint64_t ParallelScript::given() const noexcept { return impl_->given(); }
void ParallelScript::awaitDone(std::uint64_t pieces) { impl_->awaitDone(pieces); }

} // namespace quenlow::cli::detail
