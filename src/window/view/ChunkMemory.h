// Memory for the text store's appended chunks, carved from 2 MiB slabs that the kernel may
// back with huge pages. Fresh memory is otherwise touched a 4 KiB page at a time, a fault
// per page, and on a virtual machine each fault costs microseconds: at full speed the view
// fills a new page with almost every block it is handed. Where huge pages are off, the
// slabs behave as any other memory.
#pragma once

#include <cstddef>
#include <new>

namespace kdr740::view {

namespace chunk_memory {
constexpr std::size_t kPieceBytes = 64 * 1024;
// A piece of kPieceBytes; throws std::bad_alloc when no memory is left. Any thread.
void *take();
void give(void *piece) noexcept;
// Slabs mapped now, for tests.
std::size_t slabCount();
} // namespace chunk_memory

// Serves requests of exactly one piece from the slabs, the rest as operator new does.
template <typename T> struct ChunkAllocator {
    using value_type = T;
    ChunkAllocator() = default;
    template <typename U> ChunkAllocator(const ChunkAllocator<U> &) {}

    T *allocate(std::size_t n) {
        if (n * sizeof(T) == chunk_memory::kPieceBytes)
            return static_cast<T *>(chunk_memory::take());
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept {
        if (n * sizeof(T) == chunk_memory::kPieceBytes)
            chunk_memory::give(p);
        else
            ::operator delete(p);
    }
    template <typename U> bool operator==(const ChunkAllocator<U> &) const { return true; }
};

} // namespace kdr740::view
