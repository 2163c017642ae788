// Memory, processors, signals and the standard streams on POSIX systems.
#include "quenlow/System.h"

#include "platform/Temporaries.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quenlow::sys {

namespace {

// Runs in signal context, so it does only what the header promises: it removes the listed
// temporaries, then re-raises. SA_RESETHAND has already put the default action back, so the raised
// signal ends the program as it would have without the handler.
extern "C" void removeTemporariesAndStop(int signal)
{
    fsys::detail::removeListedTemporaries();
    // The handler was installed to run once; the signal now does what it would have done.
    ::raise(signal);
}

} // namespace

StandardStreams guardStandardStreams() noexcept
{
    // Records which of descriptors 0 to 2 were closed on entry, so the caller learns this even
    // after they are reopened below.
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd) {
        // Only a failure with EBADF means the descriptor is closed; an open descriptor, or any
        // other error, is left as it is.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed[fd] = true;
        // open takes the lowest free descriptor. The loop refills 0, 1 and 2 in order, so this
        // normally returns fd itself; dup2 covers any other case.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return {closed[0], closed[1], closed[2]};
}

// Installs the handler only on signals still at their default action, so the program's own
// handlers and inherited ignores are kept.
void removeTemporariesOnSignal() noexcept
{
    // Every signal whose default ends the program; not those that stop or are ignored by default.
    std::vector<int> ending = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
                               SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                               SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
    ending.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
    ending.push_back(SIGIO);
#endif
#ifdef SIGPWR
    ending.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
    // Every real-time signal ends the program by default, so each one between SIGRTMIN and
    // SIGRTMAX is added.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        ending.push_back(signal);
#endif
    for (const int signal : ending) {
        // Skips the signal if the query fails, if an SA_SIGINFO handler is set, or if the handler
        // is anything but SIG_DFL (for example SIG_IGN under nohup).
        struct sigaction old {};
        // Left alone: a signal ignored from the start (nohup), or one someone else already handles.
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndStop;
        // SA_RESETHAND makes the handler run only once, which the re-raise in
        // removeTemporariesAndStop depends on.
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        // All signals stay blocked while the handler runs. The signal it raises stays pending
        // until the handler returns, and the default action then applies.
        sigfillset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

// Unlike removeTemporariesOnSignal, this installs the handler on SIGPIPE even if SIGPIPE was
// ignored or handled before.
void stopOnBrokenPipe() noexcept
{
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndStop;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
    // Unblocks SIGPIPE only for the calling thread; threads created afterwards inherit that mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

namespace {

// The "e" in the mode opens the file close-on-exec. The result is empty if the file is missing or
// its first token is not a number, such as the word "max".
std::optional<std::uint64_t> readNumber(const char* path)
{
    std::FILE* f = std::fopen(path, "re");
    if (!f)
        return {};
    unsigned long long value = 0;
    const bool ok = std::fscanf(f, "%llu", &value) == 1;
    std::fclose(f);
    if (!ok)
        return {};
    return value;
}

// Adds MemAvailable and SwapFree in bytes, and needs only one of them. For example, 1000 kB plus
// 500 kB gives 1,536,000 bytes.
std::optional<std::uint64_t> meminfoAvailable()
{
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f)
        return {};
    char line[256];
    std::uint64_t total = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1 || std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) {
            total += kb * 1024;
            found = true;
        }
    }
    std::fclose(f);
    if (!found)
        return {};
    return total;
}

// This process's folder in the unified cgroup hierarchy; empty where there is none.
std::string cgroupFolder()
{
    // Keeps the last line that starts with "0::". For example, "0::/user.slice\n" gives
    // "/sys/fs/cgroup/user.slice", and "0::/" gives "/sys/fs/cgroup".
    std::FILE* f = std::fopen("/proc/self/cgroup", "re");
    if (!f)
        return {};
    char line[4096];
    std::string group;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "0::", 3) == 0) {
            group = line + 3;
            while (!group.empty() && (group.back() == '\n' || group.back() == '\r'))
                group.pop_back();
        }
    std::fclose(f);
    if (group.empty())
        return {};
    return "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
}

std::optional<std::uint64_t> cgroupAvailable()
{
    const std::string base = cgroupFolder();
    if (base.empty())
        return {};
    const auto limit = readNumber((base + "/memory.max").c_str());
    const auto used = readNumber((base + "/memory.current").c_str());
    if (!limit || !used)
        return {}; // "max", or no memory controller
    // Clamps at zero when usage has reached or passed the limit, so the unsigned subtraction
    // cannot wrap.
    return *limit > *used ? *limit - *used : 0;
}

// The processors a CPU quota of the cgroup comes to, rounded up; nothing without one.
std::optional<unsigned> cgroupProcessors()
{
    const std::string base = cgroupFolder();
    if (base.empty())
        return {};
    std::FILE* f = std::fopen((base + "/cpu.max").c_str(), "re");
    if (!f)
        return {};
    unsigned long long quota = 0, period = 0;
    // A file reading "max 100000" fails the two-number scan, and a period of zero counts as no
    // quota.
    const bool limited = std::fscanf(f, "%llu %llu", &quota, &period) == 2 && period != 0;
    std::fclose(f);
    if (!limited) // "max": no quota
        return {};
    // Rounds up, with at least one processor. A quota of 150000 over a period of 100000 gives 2; a
    // quota of 0 gives 1.
    return static_cast<unsigned>(std::max<unsigned long long>(1, (quota + period - 1) / period));
}

} // namespace

unsigned processorsToUse() noexcept
{
    // Starts from the hardware count. On Linux the affinity mask overrides it, and a cgroup quota
    // can then only lower it.
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    // Building the cgroup paths can throw, but the function is noexcept, so any failure keeps the
    // count found so far.
    try {
        if (const auto quota = cgroupProcessors())
            n = std::min(n, *quota);
    } catch (...) {
    }
    return n;
}

namespace {
constexpr std::size_t kHugePage = std::size_t {2} << 20;
// Rounds up to whole 2 MiB pages, with a size of 0 taken as 1. For example, 3 MiB becomes 4 MiB
// and 0 becomes 2 MiB.
std::size_t hugeRounded(std::size_t size) { return (std::max<std::size_t>(size, 1) + kHugePage - 1) / kHugePage * kHugePage; }
} // namespace

void* mapBig(std::size_t size)
{
    // Huge pages must lie whole and aligned: map a page more, and give back what is not aligned.
    const std::size_t rounded = hugeRounded(size);
    // Mapping one extra huge page guarantees that an aligned run of `rounded` bytes lies inside
    // the mapping.
    void* const at = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned != start)
        ::munmap(at, aligned - start);
    // The head trimmed is aligned − start, so the tail left is kHugePage minus that. For example,
    // a start 1 MiB past a boundary trims 1 MiB at each end; an aligned start trims the whole
    // extra 2 MiB at the end.
    if (const std::size_t tail = start + kHugePage - aligned; tail != 0)
        ::munmap(reinterpret_cast<char*>(aligned) + rounded, tail);
    void* const memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only a hint: where huge pages are off the memory is as good, in small pages.
    ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return memory;
}

// Uses the same rounding as mapBig, so `size` must be the one given to mapBig for the same block.
void unmapBig(void* memory, std::size_t size) noexcept
{
    ::munmap(memory, hugeRounded(size));
}

// Returns the least of three bounds: /proc/meminfo, the cgroup's limit minus its usage, and the
// address-space limit minus this process's size. It is empty only when none of the three is known.
std::optional<std::uint64_t> memoryAvailable() noexcept
{
    try {
        std::optional<std::uint64_t> best = meminfoAvailable();
        auto lower = [&best](std::optional<std::uint64_t> v) {
            if (v && (!best || *v < *best))
                best = v;
        };
        lower(cgroupAvailable());
        rlimit limit {};
        if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            std::uint64_t pages = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
                unsigned long long size = 0;
                if (std::fscanf(f, "%llu", &size) == 1)
                    pages = size;
                std::fclose(f);
            }
            // The first field of statm is the process's size in pages. If the file cannot be read,
            // `used` stays 0 and the whole limit counts.
            const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
            lower(limit.rlim_cur > used ? limit.rlim_cur - used : 0);
        }
        return best;
    } catch (...) {
        return {};
    }
}

} // namespace quenlow::sys
