#include "quenlow/FileSystem.h"

#include "platform/Temporaries.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/WindowsApi.h"
#include <winioctl.h>

namespace quenlow::fsys {

namespace {

std::error_code codeOf(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

std::error_code lastError()
{
    const DWORD code = GetLastError();
    return codeOf(code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE);
}

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t fromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool hasDrive(std::string_view path, std::size_t at)
{
    if (path.size() < at + 2 || path[at + 1] != ':')
        return false;
    const char c = path[at];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Past `count` names from `at`, each with the separator after it.
std::size_t pastNames(std::string_view path, std::size_t at, int count)
{
    for (int i = 0; i < count && at < path.size(); ++i) {
        while (at < path.size() && !isSeparator(path[at]))
            ++at;
        if (at < path.size())
            ++at;
    }
    return at;
}

// The part of `path` that names no file of its own: "C:", "C:\", "\",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\.\pipe\".
std::size_t rootLength(std::string_view path)
{
    const auto driveRoot = [&](std::size_t at) {
        return at + 2 + (path.size() > at + 2 && isSeparator(path[at + 2]) ? 1 : 0);
    };
    if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && (path[2] == '?' || path[2] == '.')
        && isSeparator(path[3])) {
        if (hasDrive(path, 4))
            return driveRoot(4);
        const std::string_view rest = path.substr(4);
        if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n')
            && (rest[2] == 'C' || rest[2] == 'c') && isSeparator(rest[3]))
            return pastNames(path, 8, 2);
        return pastNames(path, 4, 1);
    }
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
        return pastNames(path, 2, 2);
    if (hasDrive(path, 0))
        return driveRoot(0);
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

std::string joined(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    // "C:" names the drive's current folder; a separator would name its root.
    if (isSeparator(folder.back()) || (folder.size() == 2 && hasDrive(folder, 0)))
        return folder + std::string(name);
    return folder + "\\" + std::string(name);
}

// Invalid UTF-8 and NULs fail: converted leniently they would name some other file.
bool widen(std::string_view text, std::wstring& wide)
{
    wide.clear();
    if (text.empty())
        return true;
    if (text.size() > INT_MAX || text.find('\0') != std::string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n) == n;
}

std::string narrow(std::wstring_view wide)
{
    if (wide.empty() || wide.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

// Empty when the system cannot make one.
std::wstring fullPathOf(const std::wstring& wide)
{
    std::wstring full(MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return {};
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
    return {};
}

bool startsWith(std::wstring_view text, std::wstring_view start) { return text.substr(0, start.size()) == start; }

std::wstring longForm(const std::wstring& full)
{
    if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\"))
        return full;
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The form the W functions take. Past MAX_PATH only the \\?\ form of the full
// path works everywhere, and that form takes no "/", "." or "..".
bool native(std::string_view path, std::wstring& wide)
{
    if (!widen(path, wide))
        return false;
    if (startsWith(wide, L"\\\\?\\"))
        return true;
    const std::wstring full = fullPathOf(wide);
    if (!full.empty() && full.size() >= MAX_PATH)
        wide = longForm(full);
    return true;
}

// A device in the \\.\ namespace (NUL, CON, COM1), where Windows puts those names in any folder.
bool isDeviceName(const std::wstring& wide)
{
    const std::wstring full = fullPathOf(wide);
    return startsWith(full, L"\\\\.\\") && full.size() > 4
           && std::none_of(full.begin() + 4, full.end(), [](wchar_t c) { return isSeparator(c); });
}

// Devices have no file index; their full name, case folded, tells them apart.
FileId deviceId(const std::wstring& wide)
{
    std::wstring name = fullPathOf(wide);
    if (name.empty())
        name = wide;
    std::uint64_t hash = 14695981039346656037ULL;
    for (wchar_t c : name) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        hash = (hash ^ static_cast<std::uint64_t>(c)) * 1099511628211ULL;
    }
    return {~std::uint64_t {0}, hash};
}

std::uint64_t join32(DWORD high, DWORD low) { return (std::uint64_t {high} << 32) | low; }

Status describe(HANDLE handle, const std::wstring& name, std::error_code& error)
{
    SetLastError(ERROR_SUCCESS);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info {};
        if (!GetFileInformationByHandle(handle, &info)) {
            error = lastError();
            return {};
        }
        Status s;
        const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        s.type = folder ? Type::Directory : Type::Regular;
        s.id = {info.dwVolumeSerialNumber, join32(info.nFileIndexHigh, info.nFileIndexLow)};
        s.size = folder ? 0 : join32(info.nFileSizeHigh, info.nFileSizeLow);
        return s;
    }
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
        error = lastError();
        return {};
    }
    Status s;
    s.type = Type::Other;
    s.id = deviceId(name);
    return s;
}

std::error_code writeAll(HANDLE handle, std::string_view data)
{
    while (!data.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, data.data(), chunk, &written, nullptr))
            return lastError();
        if (written == 0)
            return codeOf(ERROR_WRITE_FAULT);
        data.remove_prefix(written);
    }
    return {};
}

// Temporaries with a name, for the console handler to remove. Fixed storage:
// the handler runs while the program goes on, and may not allocate or lock.
constexpr std::size_t kSlotPath = 1024;
struct Slot {
    std::atomic<int> state {0}; // 0 free, 1 being filled, 2 holds a temporary
    wchar_t path[kSlotPath] = {};
};
constexpr int kSlots = 16;
Slot slots[kSlots];

int claimSlot(const std::wstring& path)
{
    if (path.size() >= kSlotPath)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            std::memcpy(slots[i].path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot)
{
    if (slot >= 0)
        slots[slot].state.store(0, std::memory_order_release);
}

} // namespace

void detail::removeListedTemporaries() noexcept
{
    for (Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == 2)
            DeleteFileW(slot.path);
}

namespace {

// Short, so that a target name as long as the file system allows still works.
std::string temporaryName()
{
    static std::atomic<unsigned> counter {0};
    LARGE_INTEGER ticks {};
    QueryPerformanceCounter(&ticks);
    std::uint64_t v = std::uint64_t {GetCurrentProcessId()} * 2654435761ULL
                      ^ static_cast<std::uint64_t>(ticks.QuadPart) ^ (std::uint64_t {counter.fetch_add(1)} * 40503ULL)
                      ^ (GetTickCount64() << 20);
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".quenlow-";
    for (int i = 0; i < 6; ++i) {
        name += digits[v % 36];
        v /= 36;
    }
    return name;
}

bool setAttributes(HANDLE handle, DWORD attributes)
{
    FILE_BASIC_INFO basic {}; // times left at zero stay as they are
    basic.FileAttributes = attributes;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool setDeleteOnClose(HANDLE handle, bool remove)
{
    FILE_DISPOSITION_INFO disposition {static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

} // namespace

Status status(const std::string& path, std::error_code& error)
{
    error.clear();
    std::wstring wide;
    if (!native(path, wide)) {
        error = lastError();
        return {};
    }
    // Attribute access only: no sharing conflicts, no side effects; backup semantics opens folders too.
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (isMissing(code))
            return {};
        // CON and some others open only for reading or for writing.
        if (isDeviceName(wide)) {
            Status s;
            s.type = Type::Other;
            s.id = deviceId(wide);
            return s;
        }
        error = codeOf(code);
        return {};
    }
    const Status s = describe(handle, wide, error);
    CloseHandle(handle);
    return s;
}

namespace {

constexpr DWORD kSymlinkRelative = 1; // SYMLINK_FLAG_RELATIVE, from ntifs.h

// A link's target as Windows would open it; "\??\" is the kernel's name for the Win32 namespace.
std::wstring win32Form(std::wstring target)
{
    if (startsWith(target, L"\\??\\")) {
        target.erase(0, 4);
        if (startsWith(target, L"UNC\\"))
            return L"\\\\" + target.substr(4);
        if (target.size() >= 2 && target[1] == L':')
            return target;
        return L"\\\\?\\" + target;
    }
    if (!target.empty() && target[0] == L'\\' && !startsWith(target, L"\\\\"))
        return L"\\\\?\\GLOBALROOT" + target;
    return target;
}

enum class LinkText { None, Absolute, Relative };

// The text of the symbolic link or junction at `wide`; other reparse points
// (deduplicated or cloud files) are files in their own right.
LinkText readLink(const std::wstring& wide, std::wstring& text, std::error_code& error)
{
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (!isMissing(GetLastError()))
            error = lastError();
        return LinkText::None;
    }
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &got, nullptr);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok) {
        if (code != ERROR_NOT_A_REPARSE_POINT)
            error = codeOf(code);
        return LinkText::None;
    }

    // The layout of REPARSE_DATA_BUFFER, which only the driver headers declare.
    const auto field = [&](std::size_t at) -> std::uint32_t {
        if (at + 2 > got)
            return 0;
        std::uint16_t v = 0;
        std::memcpy(&v, buffer.data() + at, sizeof v);
        return v;
    };
    DWORD tag = 0;
    if (got >= sizeof tag)
        std::memcpy(&tag, buffer.data(), sizeof tag);
    std::size_t names = 0;
    bool relative = false;
    if (tag == IO_REPARSE_TAG_SYMLINK && got >= 20) {
        DWORD flags = 0;
        std::memcpy(&flags, buffer.data() + 16, sizeof flags);
        relative = (flags & kSymlinkRelative) != 0;
        names = 20;
    } else if (tag == IO_REPARSE_TAG_MOUNT_POINT && got >= 16) {
        names = 16;
    } else {
        return LinkText::None;
    }
    const std::size_t offset = field(8);
    const std::size_t length = field(10);
    if (names + offset + length > got || length % sizeof(wchar_t) != 0) {
        error = codeOf(ERROR_INVALID_REPARSE_DATA);
        return LinkText::None;
    }
    text.resize(length / sizeof(wchar_t));
    std::memcpy(text.data(), buffer.data() + names + offset, length);
    if (relative)
        return LinkText::Relative;
    text = win32Form(std::move(text));
    return LinkText::Absolute;
}

} // namespace

std::string followLinks(const std::string& path, std::error_code& error)
{
    error.clear();
    std::string current = path;
    // As many as Windows itself follows.
    for (int hops = 0; hops < 63; ++hops) {
        std::wstring wide;
        if (!native(current, wide)) {
            error = lastError();
            return current;
        }
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!isMissing(GetLastError()))
                error = lastError();
            return current;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return current;
        std::wstring text;
        const LinkText kind = readLink(wide, text, error);
        if (kind == LinkText::None || error)
            return current;
        const std::string target = narrow(text);
        if (kind == LinkText::Absolute) {
            current = target;
        } else if (!target.empty() && isSeparator(target[0])) {
            // From the root of the link's own drive.
            std::string root = current.substr(0, rootLength(current));
            while (!root.empty() && isSeparator(root.back()))
                root.pop_back();
            current = root + target;
        } else {
            const auto separator = current.find_last_of("/\\");
            const std::size_t root = rootLength(current);
            const std::size_t keep = separator == std::string::npos || separator < root ? root : separator + 1;
            current = current.substr(0, keep) + target;
        }
    }
    error = codeOf(ERROR_CANT_RESOLVE_FILENAME);
    return current;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opened only to ask the handle; the system follows links and junctions on the way.
HANDLE openToLook(const std::wstring& wide, DWORD flags = 0)
{
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// The path the system gives what a handle holds, every link resolved; empty when it gives none.
std::wstring finalPathOf(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
    return {};
}

// Where a link whose target is not there yet leads: the system makes the file
// through it, the handle says where that is, and the file goes again.
std::wstring throughDanglingLink(const std::wstring& wide, std::error_code& error)
{
    const HANDLE made = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | DELETE, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        error = lastError();
        return {};
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    std::wstring final = finalPathOf(made);
    if (!existed)
        (void)setDeleteOnClose(made, true);
    CloseHandle(made);
    if (existed) // made by someone else meanwhile: look again
        error = codeOf(ERROR_FILE_EXISTS);
    else if (final.empty())
        error = lastError();
    return final;
}

} // namespace

void WriteTarget::release() noexcept
{
    if (folderHandle_ != -1)
        CloseHandle(asHandle(folderHandle_));
    if (fileHandle_ != -1)
        CloseHandle(asHandle(fileHandle_));
    folderHandle_ = fileHandle_ = -1;
}

WriteTarget WriteTarget::open(const std::string& path, std::error_code& error)
{
    error.clear();
    WriteTarget target;
    std::wstring wide;
    if (!native(path, wide)) {
        error = lastError();
        return {};
    }
    target.path_ = path;
    // NUL, CON and the like are in every folder and written into under the name given.
    if (isDeviceName(wide)) {
        target.existing_ = status(path, error);
        if (error)
            return {};
        target.directPath_ = path;
        return target;
    }
    std::wstring final;
    const HANDLE file = openToLook(wide);
    if (file != INVALID_HANDLE_VALUE) {
        target.fileHandle_ = fromHandle(file);
        target.existing_ = describe(file, wide, error);
        if (error)
            return {};
        if (target.existing_.type == Type::Directory)
            return target;
        if (target.existing_.type == Type::Other) {
            target.directPath_ = path;
            return target;
        }
        final = finalPathOf(file);
        if (final.empty()) {
            error = lastError();
            return {};
        }
    } else {
        const DWORD code = GetLastError();
        if (!isMissing(code)) {
            error = codeOf(code);
            return {};
        }
        const HANDLE link = openToLook(wide, FILE_FLAG_OPEN_REPARSE_POINT);
        if (link != INVALID_HANDLE_VALUE) {
            CloseHandle(link);
            final = throughDanglingLink(wide, error);
            if (error)
                return {};
        }
    }

    std::string folder;
    if (!final.empty()) {
        const auto separator = final.find_last_of(L"\\/");
        if (separator == std::wstring::npos) {
            error = codeOf(ERROR_INVALID_NAME);
            return {};
        }
        folder = narrow(std::wstring_view(final).substr(0, separator));
        target.name_ = narrow(std::wstring_view(final).substr(separator + 1));
    } else {
        // A new name: the system resolves the folder it goes in.
        folder = folderOf(path);
        const auto separator = path.find_last_of("/\\");
        const std::size_t root = rootLength(path);
        target.name_ = path.substr(separator == std::string::npos || separator < root ? root : separator + 1);
        if (target.name_.empty() || target.name_ == "." || target.name_ == "..") {
            error = std::make_error_code(std::errc::is_a_directory);
            return {};
        }
    }
    std::wstring wideFolder;
    if (!native(folder, wideFolder)) {
        error = lastError();
        return {};
    }
    const HANDLE dir = openToLook(wideFolder);
    if (dir == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = isMissing(code) ? std::make_error_code(std::errc::no_such_file_or_directory) : codeOf(code);
        return {};
    }
    target.folderHandle_ = fromHandle(dir);
    const Status place = describe(dir, wideFolder, error);
    if (error)
        return {};
    if (place.type != Type::Directory) {
        error = std::make_error_code(std::errc::not_a_directory);
        return {};
    }
    target.folderId_ = place.id;
    if (final.empty()) {
        const std::wstring finalFolder = finalPathOf(dir);
        if (!finalFolder.empty())
            folder = narrow(finalFolder);
    }
    target.path_ = joined(folder, target.name_);
    return target;
}

std::error_code writeAccess(const WriteTarget& target)
{
    return writeAccess(target.writtenInto() ? target.directPath_ : target.path_);
}

std::error_code syncFolder(const WriteTarget&)
{
    return syncFolder(std::string());
}

void forceNamedTemporaries(bool) noexcept
{
    // Every temporary here has a name already.
}

bool namesOpenDescriptor(const std::string&)
{
    // Windows has no names for handles a program was handed: CON and CONOUT$
    // are the console itself, a device that status() calls Other anyway.
    return false;
}

std::error_code writeAccess(const std::string& path)
{
    std::wstring wide;
    if (!native(path, wide))
        return lastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // On a folder the read-only bit is Explorer's mark for a customised folder, not a lock.
    if (attributes != INVALID_FILE_ATTRIBUTES && !folder && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return codeOf(ERROR_ACCESS_DENIED);
    // Opening for writing asks the access lists too, and changes nothing.
    const HANDLE handle = CreateFileW(wide.c_str(), folder ? FILE_ADD_FILE : GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Another program holding the file says nothing about this user's rights.
        return GetLastError() == ERROR_SHARING_VIOLATION ? std::error_code() : lastError();
    }
    CloseHandle(handle);
    return {};
}

std::vector<std::string> namesIn(const std::string& folder, std::error_code& error)
{
    error.clear();
    std::vector<std::string> names;
    const std::string where = folder.empty() ? std::string(".") : folder;
    std::wstring pattern;
    if (!native(joined(where, "*"), pattern)) {
        error = lastError();
        return names;
    }
    WIN32_FIND_DATAW entry {};
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Nothing matched at all, not even ".": an empty drive's root.
        std::wstring wide;
        const DWORD attributes = code == ERROR_FILE_NOT_FOUND && native(where, wide) ? GetFileAttributesW(wide.c_str())
                                                                                     : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            error = codeOf(code);
        return names;
    }
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(find, &entry));
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES)
        error = codeOf(code);
    return names;
}

bool sameName(const std::string& a, const std::string& b)
{
    std::wstring wa;
    std::wstring wb;
    if (!widen(a, wa) || !widen(b, wb))
        return a == b;
    // Names differ in case only: one file to NTFS and FAT.
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()), TRUE)
           == CSTR_EQUAL;
}

std::string absolutePath(const std::string& path)
{
    std::wstring wide;
    if (!widen(path.empty() ? std::string_view(".") : std::string_view(path), wide))
        return path;
    const std::wstring full = fullPathOf(wide);
    return full.empty() ? path : narrow(full);
}

std::string folderOf(const std::string& path)
{
    const std::size_t root = rootLength(path);
    const auto separator = path.find_last_of("/\\");
    if (separator == std::string::npos || separator < root)
        return root == 0 ? std::string(".") : path.substr(0, root);
    return path.substr(0, separator);
}

void InputFile::release() noexcept
{
    if (owned_ && handle_ != -1)
        CloseHandle(asHandle(handle_));
    handle_ = -1;
}

InputFile InputFile::open(const std::string& path, bool regularOnly, std::error_code& error)
{
    error.clear();
    std::wstring wide;
    if (!native(path, wide)) {
        error = lastError();
        return {};
    }
    // Sharing delete too: another program may save over the source while it is read, as on POSIX.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Without backup semantics a folder is refused as "Access is denied"; say what it is.
        const DWORD attributes = code == ERROR_ACCESS_DENIED ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            error = std::make_error_code(std::errc::is_a_directory);
        else
            error = codeOf(code);
        return {};
    }
    InputFile file;
    file.handle_ = fromHandle(handle);
    file.owned_ = true;
    file.status_ = describe(handle, wide, error);
    if (error)
        return {};
    if (file.status_.type == Type::Directory) {
        error = std::make_error_code(std::errc::is_a_directory);
        return {};
    }
    if (regularOnly && file.status_.type != Type::Regular) {
        error = Refusal::NotRegularFile;
        return {};
    }
    return file;
}

InputFile InputFile::standardInput()
{
    InputFile file;
    file.handle_ = fromHandle(GetStdHandle(STD_INPUT_HANDLE));
    return file;
}

std::size_t InputFile::read(char* buffer, std::size_t capacity, std::error_code& error)
{
    error.clear();
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!ReadFile(asHandle(handle_), buffer, chunk, &got, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe whose writer is gone has simply ended.
        if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF)
            error = codeOf(code);
        return 0;
    }
    // Nothing read is the end, as the C runtime takes it: some pipes end so (Wine).
    return got;
}

std::error_code writeStandardOutput(std::string_view data)
{
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return codeOf(ERROR_INVALID_HANDLE);
    return writeAll(handle, data);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept
{
    // An open temporary is marked to go when closed; the name is removed as well
    // for one closed already, or on a file system that ignored the mark.
    if (handle_ != -1)
        CloseHandle(asHandle(handle_));
    handle_ = -1;
    if (temporary_ && !name_.empty()) {
        std::wstring wide;
        if (native(joined(folder_, name_), wide))
            DeleteFileW(wide.c_str());
    }
    releaseSlot(slot_);
    slot_ = -1;
    name_.clear();
}

bool OutputFile::isOpen() const noexcept { return handle_ != -1; }

OutputFile OutputFile::temporaryIn(const std::string& folder, std::error_code& error)
{
    error.clear();
    OutputFile file;
    file.temporary_ = true;
    // Absolute, so that a change of the current folder cannot lose it.
    std::wstring wideFolder;
    if (!widen(folder, wideFolder)) {
        error = lastError();
        return {};
    }
    const std::wstring fullFolder = fullPathOf(wideFolder);
    file.folder_ = fullFolder.empty() ? folder : narrow(fullFolder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        std::wstring wide;
        if (!native(joined(file.folder_, name), wide)) {
            error = lastError();
            return {};
        }
        // Sharing delete, so that the console handler can remove it while it is open. Neither
        // hidden (FAT keeps no bit to say that was ours, so the saved file could stay hidden) nor
        // temporary (that holds the data back from the disk, and the flush before the rename waits longer).
        const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                continue;
            error = codeOf(code);
            return {};
        }
        file.handle_ = fromHandle(handle);
        file.name_ = std::move(name);
        file.slot_ = claimSlot(wide);
        // Gone when the handle closes, however the program ends, until close() keeps it.
        // Where the file system will not, the console handler and the destructor remove it.
        (void)setDeleteOnClose(handle, true);
        return file;
    }
    error = codeOf(ERROR_FILE_EXISTS);
    return {};
}

OutputFile OutputFile::direct(const std::string& path, std::error_code& error)
{
    error.clear();
    OutputFile file;
    std::wstring wide;
    if (!native(path, wide)) {
        error = lastError();
        return {};
    }
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return {};
    }
    file.handle_ = fromHandle(handle);
    return file;
}

OutputFile OutputFile::temporaryFor(const WriteTarget& target, std::error_code& error)
{
    return temporaryIn(folderOf(target.path_), error);
}

OutputFile OutputFile::direct(const WriteTarget& target, std::error_code& error)
{
    return direct(target.writtenInto() ? target.directPath_ : target.path_, error);
}

std::error_code OutputFile::copyAttributesFrom(const WriteTarget& existing)
{
    return copyAttributesFrom(existing.path_);
}

std::error_code OutputFile::replace(const WriteTarget& target)
{
    return replace(target.path_);
}

std::error_code OutputFile::write(std::string_view data)
{
    return writeAll(asHandle(handle_), data);
}

std::error_code OutputFile::copyAttributesFrom(const std::string& existing)
{
    // ReplaceFileW gives the new file the old one's access lists, named streams,
    // creation time, short name, compression and encryption, but not its
    // attribute bits: those are set here.
    std::wstring wide;
    if (!native(existing, wide))
        return lastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    // Archive set whatever the old file had: the content has changed since any backup.
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (!setAttributes(asHandle(handle_), kept | FILE_ATTRIBUTE_ARCHIVE))
        return lastError();
    return {};
}

std::error_code OutputFile::sync()
{
    if (handle_ == -1)
        return codeOf(ERROR_INVALID_HANDLE);
    const HANDLE handle = asHandle(handle_);
    // A pipe's flush waits for its reader and a console's fails: only a file has a disk to reach.
    if (!temporary_ && GetFileType(handle) != FILE_TYPE_DISK)
        return {};
    if (!FlushFileBuffers(handle))
        return lastError();
    return {};
}

void OutputFile::startWriteback() noexcept {}

std::vector<std::error_code> syncTogether(std::span<OutputFile* const> files)
{
    std::vector<std::error_code> errors;
    errors.reserve(files.size());
    for (OutputFile* file : files)
        errors.push_back(file->sync());
    return errors;
}

// Handles have no limit of their own short of the system's memory.
std::size_t openFilesAllowed() noexcept { return std::size_t {1} << 14; }

std::error_code OutputFile::close()
{
    if (handle_ == -1)
        return codeOf(ERROR_INVALID_HANDLE);
    const HANDLE handle = asHandle(std::exchange(handle_, -1));
    std::error_code error;
    // From here the temporary is kept when closed, for replace() to put in place.
    if (temporary_ && !setDeleteOnClose(handle, false)) {
        // Fine if the mark was never taken; fatal if the file would still go.
        const std::error_code cause = lastError();
        FILE_STANDARD_INFO standard {};
        if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
            || standard.DeletePending)
            error = cause;
    }
    if (!CloseHandle(handle) && !error)
        error = lastError();
    return error;
}

std::error_code OutputFile::replace(const std::string& target)
{
    if (!temporary_ || name_.empty())
        return codeOf(ERROR_INVALID_FUNCTION);
    if (handle_ != -1) {
        if (std::error_code e = close())
            return e;
    }
    std::wstring from;
    std::wstring to;
    if (!native(joined(folder_, name_), from) || !native(target, to))
        return lastError();
    bool existed = false;
    // A virus scanner or indexer that opened either file a moment ago lets go soon; wait a little for it.
    for (int attempt = 0;; ++attempt) {
        const DWORD attributes = GetFileAttributesW(to.c_str());
        const bool exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        existed = existed || exists;
        // "As far as the user may set them": a list that cannot be copied does not stop the save.
        const BOOL ok = exists ? ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                              REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                              nullptr, nullptr)
                               : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (ok)
            break;
        const DWORD code = GetLastError();
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old file is gone and ours keeps its name, so the move
        // on the next round completes the save. ERROR_FILE_NOT_FOUND from ReplaceFileW: the old one
        // went meanwhile.
        const bool again = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED
                           || code == ERROR_LOCK_VIOLATION || code == ERROR_UNABLE_TO_REMOVE_REPLACED
                           || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || (exists && code == ERROR_FILE_NOT_FOUND);
        if (!again || attempt == 10) {
            // Ours may now hold the only copy: the old file went, ours never came. Keep it then.
            if (existed && GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES && isMissing(GetLastError())
                && GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES) {
                name_.clear();
                releaseSlot(std::exchange(slot_, -1));
            }
            return codeOf(code);
        }
        Sleep(static_cast<DWORD>(10 * (attempt + 1)));
    }
    name_.clear();
    releaseSlot(std::exchange(slot_, -1));
    return {};
}

std::error_code syncFolder(const std::string&)
{
    // NTFS logs the rename in its journal, MOVEFILE_WRITE_THROUGH waits for
    // it, and Windows lets no unprivileged program flush a folder's entries.
    return {};
}

int descriptorNamed(const std::string&)
{
    return -1;
}

Status descriptorStatus(int fd, std::error_code& error)
{
    error.clear();
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE handle = fd >= 0 && fd < 3 ? GetStdHandle(which[fd]) : nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        error = codeOf(ERROR_INVALID_HANDLE);
        return {};
    }
    return describe(handle, L"\\\\.\\std" + std::to_wstring(fd), error);
}

} // namespace quenlow::fsys
