// The parallel pipeline's threads and their bookkeeping: the parts and
// their buffers, the pieces in the works, the writer and the scanner.

#include "ParallelPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quenlow::cli {

namespace {

/** Numbers of buffers in the order they go out: at most N, in a ring, so that queueing one never allocates. */
template <unsigned N>
struct BufferRing {
    unsigned slot[N] = {};
    unsigned head = 0;
    unsigned size = 0;
    bool empty() const noexcept { return size == 0; }
    unsigned front() const noexcept { return slot[head]; }
    void push_back(unsigned b) noexcept { slot[(head + size++) % N] = b; }
    void pop_front() noexcept
    {
        head = (head + 1) % N;
        --size;
    }
};

} // namespace

class ParallelPipeline::Impl {
public:
    static constexpr unsigned kPieces = 8; // of text in the works

    Impl(Product& product, Output& out, const Layout& layout)
        : product_(product),
          out_(out),
          scanApart_(layout.scanning && layout.scanApart),
          writeApart_(layout.writeApart),
          buffers_(std::clamp(layout.workers, 1u, kMaxWorkers) + kBuffersBeyondWorkers)
    {
        // Everything the threads' bookkeeping needs, taken here: none of them allocates.
        free_.reserve(buffers_.size());
        for (unsigned b = 0; b < buffers_.size(); ++b) {
            buffers_[b].reserve(kBufferRoom);
            free_.push_back(b);
        }
        const unsigned workers = std::clamp(layout.workers, 1u, kMaxWorkers);
        threads_.reserve(workers + 2);
        try {
            if (writeApart_)
                threads_.emplace_back([this] { writeLoop(); });
            for (unsigned i = 0; i < workers; ++i)
                threads_.emplace_back([this] { workLoop(); });
            if (scanApart_)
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

    void feed(std::string_view text)
    {
        std::unique_lock lock(mutex_);
        mainCv_.wait(lock, [this] { return fed_ - released_ < kPieces || error_; });
        rethrow();
        // Free since released_ passed it, and no thread reads it until fed_ counts it.
        Piece& piece = pieces_[fed_ % kPieces];
        lock.unlock();
        piece.text = text;
        const std::size_t cut = fed_ == 0 ? 0 : product_.partStart(piece.text);
        lock.lock();
        const std::uint64_t index = fed_;
        piece.users = scanner_ && scanApart_ ? 1 : 0;
        // The line the last part is in goes on up to the cut.
        if (cut != 0) {
            const std::size_t head = std::min(cut, piece.text.size());
            parts_.back().todo.push_back({index, piece.text.substr(0, head)});
            ++piece.users;
            if (cut != std::string_view::npos)
                parts_.back().closed = true;
        }
        if (cut != std::string_view::npos) {
            Part& part = parts_.emplace_back(product_.part());
            if (cut < piece.text.size()) {
                part.todo.push_back({index, piece.text.substr(cut)});
                ++piece.users;
            }
        }
        ++fed_;
        passReleased();
        workCv_.notify_one();
        scanCv_.notify_one();
        PageScanner* const scanHere = scanApart_ ? nullptr : scanner_;
        lock.unlock();
        if (scanHere)
            scanHere->feed(text);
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
        wakeWriter();
        scanCv_.notify_one();
        mainCv_.wait(lock, [this] { return (written_ && (!scanner_ || !scanApart_ || scanned_ == fed_)) || error_; });
        rethrow();
    }

    std::uint64_t fed() const noexcept { return fed_; }

    void awaitReturned(std::uint64_t pieces)
    {
        std::unique_lock lock(mutex_);
        // After a failure, once no thread is still reading a piece.
        mainCv_.wait(lock, [&] { return released_ >= pieces || (error_ && reading_ == 0); });
    }

private:
    static constexpr unsigned kMaxWorkers = 8;
    // One a worker, and more being written or filled ahead by parts after the oldest.
    static constexpr unsigned kBuffersBeyondWorkers = 6;
    static constexpr unsigned kBuffers = kMaxWorkers + kBuffersBeyondWorkers; // the most there are
    // Text generated between looks at the buffer: twice it still fits in the room a buffer has left below kFlushAt.
    static constexpr std::size_t kSlice = std::size_t {1} << 16;
    static constexpr std::size_t kBufferRoom = (std::size_t {1} << 19) - 1; // a half-megabyte block, with its NUL
    static constexpr unsigned kNone = ~0u;

    struct Piece {
        std::string_view text;
        unsigned users = 0; // segments still to be made, and the scanner on its own thread
    };
    struct Segment {
        std::uint64_t piece;
        std::string_view text;
    };
    struct Part {
        explicit Part(std::unique_ptr<Product::Part> p) : product(std::move(p)) {}
        std::unique_ptr<Product::Part> product; // the worker's that has taken the part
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
            // Without a writer of its own, what is made goes out first: it is still in the cache.
            bool write = false;
            workCv_.wait(lock, [&] {
                return stop_ || error_ || (write = !writeApart_ && writable()) || (part = takeable()) != nullptr;
            });
            if (write) {
                writeStep(lock);
                continue;
            }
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
            if (part.last && !readUnlocked(lock, [&] { part.product->end(into); }))
                return;
            seal(part);
            part.done = true;
            wakeWriter();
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
            part.product->feed(slice, into);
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
                wakeWriter();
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

    // The writer's own thread, when it has one.
    void writeLoop()
    {
        std::unique_lock lock(mutex_);
        while (!stop_ && !error_ && !written_)
            if (!writeStep(lock))
                writeCv_.wait(lock);
    }

    // Whether a write step has something to do: the oldest part's full buffers, a part to pass, or the end.
    bool writable() const
    {
        if (writing_ || written_ || stop_ || error_)
            return false;
        if (parts_.empty())
            return ending_;
        const Part& oldest = parts_.front();
        return !oldest.full.empty() || (oldest.done && !oldest.taken);
    }

    // Writes what is ready, in order: the oldest part's full buffers, the
    // opening before the first of them, and the end once every part is
    // written; one writer at a time, with the lock held on entry and return.
    // Returns whether there was anything to do.
    bool writeStep(std::unique_lock<std::mutex>& lock)
    {
        if (!writable())
            return false;
        writing_ = true;
        BufferRing<kBuffers> batch, kept;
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
                if (!begun_) {
                    std::string opening;
                    product_.beginParts(opening);
                    put(opening);
                    begun_ = true;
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
            writing_ = false;
            if (failed)
                fail(failed);
            workCv_.notify_one();
            return true;
        }
        if (parts_.empty() && ending_) {
            lock.unlock();
            std::exception_ptr failed;
            try {
                std::string end;
                product_.endParts(end);
                put(end);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            writing_ = false;
            if (failed)
                fail(failed);
            written_ = true;
            mainCv_.notify_all();
            return true;
        }
        writing_ = false;
        return passed;
    }

    // The writer, or a worker when the writer has no thread of its own, has something to write.
    void wakeWriter()
    {
        if (writeApart_)
            writeCv_.notify_one();
        else
            workCv_.notify_all();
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

    Product& product_;           // the writer's, for the opening and the end; and part() for the feeding thread
    Output& out_;
    const bool scanApart_;
    const bool writeApart_;

    std::mutex mutex_;
    // Each waits on its own: this thread, the workers, the writer, the scanner.
    std::condition_variable mainCv_, workCv_, writeCv_, scanCv_;
    Piece pieces_[kPieces];
    std::uint64_t fed_ = 0;      // pieces given
    std::uint64_t released_ = 0; // leading pieces no one reads any more
    std::uint64_t scanned_ = 0;  // pieces the scanner is past
    PageScanner* scanner_ = nullptr;
    std::deque<Part> parts_;     // from the oldest not yet written
    std::vector<sys::BigString> buffers_;
    std::vector<unsigned> free_;
    unsigned reading_ = 0;       // threads reading a piece without the lock
    bool ending_ = false;        // no more pieces
    bool writing_ = false;       // a write step is under way
    bool begun_ = false;         // the opening is out: the writing thread's
    bool written_ = false;       // the whole output is out
    bool stop_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_; // last: they stop before the rest goes
};

ParallelPipeline::ParallelPipeline(Product& product, Output& out, const Layout& layout)
    : impl_(std::make_unique<Impl>(product, out, layout))
{
}

ParallelPipeline::~ParallelPipeline() = default;

void ParallelPipeline::scanWith(PageScanner& scanner) { impl_->scanWith(scanner); }
void ParallelPipeline::feed(std::string_view piece) { impl_->feed(piece); }
void ParallelPipeline::finish() { impl_->finish(); }
std::uint64_t ParallelPipeline::fed() const noexcept { return impl_->fed(); }
void ParallelPipeline::awaitReturned(std::uint64_t pieces) { impl_->awaitReturned(pieces); }
unsigned ParallelPipeline::holds() const noexcept { return Impl::kPieces; }

} // namespace quenlow::cli
