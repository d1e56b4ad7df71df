#include "ChunkMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace kdr740::view::chunk_memory {

namespace {

constexpr std::size_t kSlabBytes = 2 * 1024 * 1024;
constexpr unsigned kPiecesPerSlab = kSlabBytes / kPieceBytes;
static_assert(kPiecesPerSlab == 32, "one bit of a free mask per piece");
constexpr std::uint32_t kAllFree = 0xFFFFFFFFu;

struct Slab {
    std::uintptr_t base = 0;
    std::uint32_t freeMask = kAllFree;
};

// A slab aligned to its size, so that the kernel can back it with one huge page and a
// piece finds its slab by masking its address.
std::uintptr_t mapSlab() {
    const std::size_t span = 2 * kSlabBytes;
    void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t base = (begin + kSlabBytes - 1) & ~std::uintptr_t(kSlabBytes - 1);
    if (base > begin)
        munmap(mapped, base - begin);
    if (begin + span > base + kSlabBytes)
        munmap(reinterpret_cast<void *>(base + kSlabBytes), begin + span - base - kSlabBytes);
    // Only advice: without huge pages the slab is ordinary memory.
    madvise(reinterpret_cast<void *>(base), kSlabBytes, MADV_HUGEPAGE);
    return base;
}

class Slabs {
public:
    void *take() {
        std::lock_guard lock(mutex_);
        Slab *slab = nullptr;
        for (Slab &s : slabs_)
            if (s.freeMask != 0) {
                slab = &s;
                break;
            }
        if (!slab) {
            // Room first, so that a slab once mapped is always kept.
            if (slabs_.size() == slabs_.capacity())
                slabs_.reserve(2 * slabs_.size() + 8);
            slabs_.push_back({mapSlab(), kAllFree});
            slab = &slabs_.back();
        }
        const int piece = __builtin_ctz(slab->freeMask);
        slab->freeMask &= ~(1u << piece);
        return reinterpret_cast<void *>(slab->base + std::uintptr_t(piece) * kPieceBytes);
    }

    void give(void *p) noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t base = address & ~std::uintptr_t(kSlabBytes - 1);
        std::lock_guard lock(mutex_);
        for (auto it = slabs_.begin(); it != slabs_.end(); ++it) {
            if (it->base != base)
                continue;
            it->freeMask |= 1u << ((address - base) / kPieceBytes);
            if (it->freeMask == kAllFree) {
                munmap(reinterpret_cast<void *>(base), kSlabBytes);
                slabs_.erase(it);
            }
            return;
        }
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return slabs_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Slab> slabs_;
};

Slabs &slabs() {
    // Never destroyed: a chunk freed during exit still finds its slab.
    static auto *all = new Slabs;
    return *all;
}

} // namespace

void *take() {
    return slabs().take();
}

void give(void *piece) noexcept {
    slabs().give(piece);
}

std::size_t slabCount() {
    return slabs().count();
}

} // namespace kdr740::view::chunk_memory
