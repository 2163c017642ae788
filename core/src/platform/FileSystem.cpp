// The parts of the file-system layer that are the same on every platform.
#include "quenlow/FileSystem.h"

#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quenlow::fsys {

namespace {

class RefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "quenlow"; }
    std::string message(int value) const override
    {
        switch (static_cast<Refusal>(value)) {
        case Refusal::NotRegularFile: return "Not a regular file";
        case Refusal::SourceItself: return "It is the file being converted";
        case Refusal::ScriptIsPage: return "The script and its demo page would be the same file";
        case Refusal::NotOurs: return "It was not written by Quenlow";
        }
        return "Refused";
    }
};

} // namespace

std::error_code make_error_code(Refusal refusal) noexcept
{
    static const RefusalCategory category;
    return {static_cast<int>(refusal), category};
}

InputFile::~InputFile() { release(); }

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
        owned_ = std::exchange(other.owned_, false);
        status_ = other.status_;
    }
    return *this;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        discard();
        handle_ = std::exchange(other.handle_, -1);
        temporary_ = std::exchange(other.temporary_, false);
        written_ = std::exchange(other.written_, 0);
        flushedTo_ = std::exchange(other.flushedTo_, 0);
        folder_ = std::move(other.folder_);
        folderHandle_ = std::exchange(other.folderHandle_, -1);
        name_ = std::move(other.name_);
        slot_ = std::exchange(other.slot_, -1);
        other.folder_.clear();
        other.name_.clear();
    }
    return *this;
}

WriteTarget::~WriteTarget() { release(); }

WriteTarget::WriteTarget(WriteTarget&& other) noexcept { *this = std::move(other); }

WriteTarget& WriteTarget::operator=(WriteTarget&& other) noexcept
{
    if (this != &other) {
        release();
        folderHandle_ = std::exchange(other.folderHandle_, -1);
        fileHandle_ = std::exchange(other.fileHandle_, -1);
        existing_ = std::exchange(other.existing_, {});
        folderId_ = std::exchange(other.folderId_, {});
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        directPath_ = std::move(other.directPath_);
    }
    return *this;
}

bool WriteTarget::sameFile(const WriteTarget& other) const
{
    const bool here = existing_.type != Type::Missing;
    if (here != (other.existing_.type != Type::Missing))
        return false;
    if (here)
        return existing_.id == other.existing_.id;
    return folderId_ == other.folderId_ && sameName(name_, other.name_);
}

namespace {

// Blocks of half a megabyte and of one, cut from huge pages and kept once given back.
constexpr std::size_t kSharedPage = std::size_t {2} << 20;
constexpr std::size_t kBlockSizes[] = {std::size_t {1} << 19, std::size_t {1} << 20};

struct BlockCache {
    std::mutex mutex;
    std::vector<void*> free[std::size(kBlockSizes)];
    std::size_t cut[std::size(kBlockSizes)] = {};
};

BlockCache& blockCache()
{
    static BlockCache cache;
    return cache;
}

int blockClass(std::size_t size) noexcept
{
    for (int k = 0; k < static_cast<int>(std::size(kBlockSizes)); ++k)
        if (size <= kBlockSizes[k])
            return k;
    return -1;
}

} // namespace

void* takeBig(std::size_t size)
{
    const int k = blockClass(size);
    if (k < 0)
        return mapBig(size);
    BlockCache& cache = blockCache();
    std::lock_guard lock(cache.mutex);
    std::vector<void*>& free = cache.free[k];
    if (free.empty()) {
        const std::size_t blocks = kSharedPage / kBlockSizes[k];
        // Room for every block ever cut, so that giving one back cannot fail.
        free.reserve(cache.cut[k] + blocks);
        char* const page = static_cast<char*>(mapBig(kSharedPage));
        for (std::size_t i = blocks; i-- > 0;)
            free.push_back(page + i * kBlockSizes[k]);
        cache.cut[k] += blocks;
    }
    void* const block = free.back();
    free.pop_back();
    return block;
}

void giveBig(void* memory, std::size_t size) noexcept
{
    const int k = blockClass(size);
    if (k < 0) {
        unmapBig(memory, size);
        return;
    }
    BlockCache& cache = blockCache();
    std::lock_guard lock(cache.mutex);
    cache.free[k].push_back(memory);
}

} // namespace quenlow::fsys
