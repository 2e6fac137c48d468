// Bytes that end where readable memory ends: the page after the last byte
// is mapped without access, so a read past it faults. The sampler's vector
// reads (gathers, whole windows) are not seen by AddressSanitizer; this
// shows them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "planes.h"

namespace planefx::test {

class GuardedBytes {
public:
    GuardedBytes(const std::uint8_t* from, std::size_t bytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        span_ = (bytes + page - 1) / page * page + page;
        void* base = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t*>(base);
        if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        data_ = base_ + span_ - page - bytes;
        std::memcpy(data_, from, bytes);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes() { munmap(base_, span_); }

    const std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t span_ = 0;
};

// The three source planes of a picture, copied into guarded bytes, and
// `effect` run with the block pointed at them.
class GuardedSources {
public:
    explicit GuardedSources(const Rgb& src)
        : red_(src.r.data(), src.r.size()), green_(src.g.data(), src.g.size()), blue_(src.b.data(), src.b.size()) {}

    template <class Effect>
    auto around(Effect effect) const {
        return [this, effect](auto* p) {
            p->srcRed = red_.data();
            p->srcGreen = green_.data();
            p->srcBlue = blue_.data();
            effect(p);
        };
    }

private:
    GuardedBytes red_, green_, blue_;
};

}  // namespace planefx::test
