// Memory, processors, signals and the standard streams on Windows.
#include "quenlow/System.h"

#include "platform/Temporaries.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>

#include "platform/WindowsApi.h"
#include <psapi.h>

#include <fcntl.h>
#include <io.h>

namespace quenlow::sys {

namespace {

bool isOpenHandle(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(ERROR_SUCCESS);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS;
}

BOOL WINAPI removeTemporariesAndStop(DWORD)
{
    fsys::detail::removeListedTemporaries();
    // Not handled: the next handler, in the end the system's, stops the program as it would have.
    return FALSE;
}

} // namespace

StandardStreams guardStandardStreams() noexcept
{
    static constexpr DWORD kStreams[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool closed[3] = {};
    for (int i = 0; i < 3; ++i) {
        closed[i] = !isOpenHandle(GetStdHandle(kStreams[i]));
        // The C runtime took descriptors 0 to 2 from the handles at start-up,
        // -2 standing for none; its _dup2 also sets the handle in a console program.
        const std::intptr_t crt = _get_osfhandle(i);
        if (crt == -1 || crt == -2) {
            const int fd = _open("NUL", (i == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
            if (fd >= 0 && fd != i) {
                _dup2(fd, i);
                _close(fd);
            }
        }
        if (!isOpenHandle(GetStdHandle(kStreams[i]))) {
            const HANDLE nul = CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (nul != INVALID_HANDLE_VALUE)
                SetStdHandle(kStreams[i], nul);
        }
    }
    return {closed[0], closed[1], closed[2]};
}

void removeTemporariesOnSignal() noexcept
{
    // Ctrl+C, Ctrl+Break, the console closing, log-off and shutdown. A process
    // started with Ctrl+C ignored is not sent it, so that stays as it was.
    SetConsoleCtrlHandler(removeTemporariesAndStop, TRUE);
}

void stopOnBrokenPipe() noexcept {}

void* mapBig(std::size_t size)
{
    // Large pages need a privilege users rarely have: plain committed pages.
    void* const memory = ::VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

void unmapBig(void* memory, std::size_t) noexcept
{
    ::VirtualFree(memory, 0, MEM_RELEASE);
}

unsigned processorsToUse() noexcept
{
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::uint64_t> memoryAvailable() noexcept
{
    MEMORYSTATUSEX memory {};
    memory.dwLength = sizeof memory;
    if (!GlobalMemoryStatusEx(&memory))
        return {};
    // What may still be committed (free memory plus page file, as MemAvailable
    // plus SwapFree), and, for a 32-bit program, what its address space holds.
    std::uint64_t best = std::min<std::uint64_t>(memory.ullAvailPageFile, memory.ullAvailVirtual);

    // A job object's limit, Windows' form of a control group's.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job {};
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
        const DWORD flags = job.BasicLimitInformation.LimitFlags;
        PROCESS_MEMORY_COUNTERS_EX counters {};
        counters.cb = sizeof counters;
        std::uint64_t used = 0;
        if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters))
            used = counters.PrivateUsage;
        const auto lower = [&](std::uint64_t limit) { best = std::min(best, limit > used ? limit - used : 0); };
        if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0)
            lower(job.ProcessMemoryLimit);
        // The rest of the job uses some too, which this process cannot see: at most this much.
        if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0)
            lower(job.JobMemoryLimit);
    }
    return best;
}

} // namespace quenlow::sys
