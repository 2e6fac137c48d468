/*
 * Gives planes memory that ends at an inaccessible page, and copies and compares whole sets of it.
 * Layout records each plane's extent and which planes share bytes; build() then turns each sharing
 * group into one range and asks Arena for it, and Arena has a GuardedBuffer place it. Planes are
 * added before they are shared, and build() comes before pointers are taken. A mirrored arena
 * numbers its buffers alike, so the same Layout gives pointers into the copy.
 */
#include "guarded.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested because a compiler without __has_feature could not parse its call; GCC announces the
// sanitizer through the macro tested next.
#define PLANEFX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLANEFX_FUZZ_ASAN 1
#endif
#if defined(PLANEFX_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace planefx::fuzz {

namespace {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void poison(const std::uint8_t* begin, const std::uint8_t* end) {
#if defined(PLANEFX_FUZZ_ASAN)
    if (end > begin) ASAN_POISON_MEMORY_REGION(begin, static_cast<std::size_t>(end - begin));
#else
    (void)begin;
    (void)end;
#endif
}

void unpoison(const std::uint8_t* begin, std::size_t size) {
#if defined(PLANEFX_FUZZ_ASAN)
    if (size) ASAN_UNPOISON_MEMORY_REGION(begin, size);
#else
    (void)begin;
    (void)size;
#endif
}

[[noreturn]] void out_of_memory(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

GuardedBuffer::~GuardedBuffer() {
    if (map_) {
        // Poison belongs to the addresses, so it is lifted before they go back to the system,
        // where a later mapping may reuse them.
        unpoison(map_ + page_size(), usable_);
        munmap(map_, usable_ + 2 * page_size());
    }
}

// The source keeps a null map_, so its destructor unmaps nothing. The bytes stay where they are,
// so plane addresses survive growth of Arena's vector.
GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      usable_(std::exchange(other.usable_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      flush_(other.flush_) {}

std::uint8_t* GuardedBuffer::place(std::size_t size, Flush flush) {
    const std::size_t page = page_size();
    if (!map_ || size > usable_) {
        if (map_) {
            unpoison(map_ + page, usable_);
            munmap(map_, usable_ + 2 * page);
        }
        // Rounded up to whole pages: with pages of 4096, 5000 bytes give 8192.
        usable_ = (size + page - 1) / page * page;
        if (usable_ == 0) usable_ = page;
        void* m = mmap(nullptr, usable_ + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) out_of_memory("mmap");
        map_ = static_cast<std::uint8_t*>(m);
        if (mprotect(map_, page, PROT_NONE) != 0 || mprotect(map_ + page + usable_, page, PROT_NONE) != 0)
            out_of_memory("mprotect");
    }
    std::uint8_t* const first = map_ + page;
    std::uint8_t* const last = first + usable_;  // the guard page after
    // The last placement's poison would otherwise lie inside the new buffer. With one usable page
    // of 4096, 100 bytes at kEnd start at first + 3996: the 3996 bytes before are poisoned, and
    // the range after is empty.
    unpoison(first, usable_);
    data_ = flush == Flush::kEnd ? last - size : first;
    size_ = size;
    flush_ = flush;
    poison(first, data_);
    poison(data_ + size, last);
    return data_;
}

int Arena::add(std::size_t size, Flush flush) {
    // After clear(), count_ restarts at 0 while buffers_ keeps its entries, so one is appended
    // only when all are taken.
    if (count_ == static_cast<int>(buffers_.size())) buffers_.emplace_back();
    buffers_[count_].place(size, flush);
    return count_++;
}

void Arena::mirror(const Arena& from) {
    clear();
    for (int i = 0; i < from.count(); ++i) {
        const int b = add(from.size(i), from.buffers_[i].flush());
        if (from.size(i)) std::memcpy(data(b), from.data(i), from.size(i));
    }
}

std::string Arena::difference(const Arena& other) const {
    if (count_ != other.count_) return "the arenas hold different numbers of buffers";
    for (int i = 0; i < count_; ++i) {
        if (size(i) != other.size(i)) return "buffer " + std::to_string(i) + " differs in size";
        if (size(i) == 0 || std::memcmp(data(i), other.data(i), size(i)) == 0) continue;
        for (std::size_t j = 0; j < size(i); ++j)
            if (data(i)[j] != other.data(i)[j])
                return "buffer " + std::to_string(i) + " byte " + std::to_string(j) + ": " +
                       std::to_string(data(i)[j]) + " vs " + std::to_string(other.data(i)[j]);
    }
    return "";
}

int Layout::plane(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    planes_.push_back({lo, hi, static_cast<int>(planes_.size()), 0});
    return static_cast<int>(planes_.size()) - 1;
}

void Layout::share(int plane, int with, std::ptrdiff_t shift) {
    // The planes in plane's buffer move along with it.
    const int old_root = planes_[plane].root, root = planes_[with].root;
    if (old_root == root) return;
    // If `with` lies 2 bytes from its root and shift is 3, a plane so far alone moves by 5. The
    // root keeps shift 0.
    const std::ptrdiff_t moved = planes_[with].shift + shift - planes_[plane].shift;
    for (Plane& q : planes_)
        if (q.root == old_root) {
            q.root = root;
            q.shift += moved;
        }
}

void Layout::build(Arena& arena, Flush flush, Input& in) {
    arena.clear();
    for (std::size_t r = 0; r < planes_.size(); ++r) {
        // Each group is handled once, at its root.
        if (planes_[r].root != static_cast<int>(r)) continue;
        // The union of what the planes in this buffer cover, from the root's pointer.
        bool any = false;
        std::ptrdiff_t lo = 0, hi = 0;
        for (const Plane& q : planes_) {
            if (q.root != static_cast<int>(r) || q.lo >= q.hi) continue;
            // Planes of 0 to 100, one shifted by -2, give lo -2, hi 100 and 102 bytes; their
            // offsets become 2 and 0.
            lo = any && lo < q.shift + q.lo ? lo : q.shift + q.lo;
            hi = any && hi > q.shift + q.hi ? hi : q.shift + q.hi;
            any = true;
        }
        const std::size_t size = static_cast<std::size_t>(hi - lo);
        const int buffer = arena.add(size, flush);
        in.fill(arena.data(buffer), size);
        for (Plane& q : planes_)
            if (q.root == static_cast<int>(r)) {
                q.buffer = buffer;
                q.offset = q.shift - lo;
            }
    }
}

}  // namespace planefx::fuzz
