#include "plane_memory.h"

#if !defined(__EMSCRIPTEN__)
extern "C" {
#include <libavutil/cpu.h>
}
#endif

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace planefx::media {

namespace {

bool guarded() {
    static const bool on = std::getenv("PLANEFX_GUARD_PLANES") != nullptr;
    return on;
}

}  // namespace

std::size_t library_alignment() {
#if defined(__EMSCRIPTEN__)
    // The WebAssembly build has no FFmpeg: only the effects touch its planes.
    return 64;
#else
    static const std::size_t alignment = std::max<std::size_t>(64, av_cpu_max_align());
    return alignment;
#endif
}

std::size_t library_padding() { return std::max<std::size_t>(32, library_alignment()); }

bool aligned_for_libraries(std::ptrdiff_t linesize) {
    return linesize > 0 && static_cast<std::size_t>(linesize) % library_alignment() == 0;
}

PlaneMemory::PlaneMemory(std::size_t bytes, Padding padding) : size_(bytes) {
    const std::size_t held = bytes + (padding == Padding::Library ? library_padding() : 0);
    if (guarded()) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        map_size_ = (held + page - 1) / page * page + page;
        void* map = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        map_ = static_cast<std::uint8_t*>(map);
        if (mprotect(map_ + map_size_ - page, page, PROT_NONE) != 0) {
            munmap(map_, map_size_);
            throw std::bad_alloc();
        }
        data_ = map_ + (map_size_ - page - held);  // zeroed by the mapping
        return;
    }
    data_ = static_cast<std::uint8_t*>(::operator new (held, std::align_val_t{library_alignment()}));
    std::memset(data_, 0, held);
}

PlaneMemory::~PlaneMemory() { release(); }

PlaneMemory::PlaneMemory(PlaneMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)) {}

PlaneMemory& PlaneMemory::operator=(PlaneMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        map_ = std::exchange(other.map_, nullptr);
        map_size_ = std::exchange(other.map_size_, 0);
    }
    return *this;
}

void PlaneMemory::release() {
    if (map_) munmap(map_, map_size_);
    else if (data_) ::operator delete (data_, std::align_val_t{library_alignment()});
    data_ = map_ = nullptr;
    size_ = map_size_ = 0;
}

}  // namespace planefx::media
