// The parts of the system layer that are the same on every platform.
#include "quenlow/System.h"

#include <iterator>
#include <mutex>
#include <vector>

namespace quenlow::sys {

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

} // namespace quenlow::sys
