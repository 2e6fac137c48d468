// A fuzz input read from its first byte on: fields of a block, texts ended
// by a zero byte, then the planes' bytes. Reads past the end give zeros, so
// every input, however short, describes one case; plane bytes past the end
// come from a generator seeded by the input, so that short inputs still give
// varied pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace planefx::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
        // FNV-1a of the whole input: the generator's seed.
        std::uint64_t h = 0xcbf29ce484222325u;
        for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3u;
        state_ = h | 1;
    }

    bool exhausted() const { return at_ >= size_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Little-endian; the two reads are sequenced, unlike the operands of |.
    std::uint16_t u16() {
        const unsigned low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    float f32() {
        const std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A value from lo to hi (inclusive) from one byte.
    int pick(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
    // A float: any 32-bit pattern, or a whole multiple of `unit` from -128
    // to 127 of them (a value that keeps positions near a picture).
    float number(bool any_bits, float unit) {
        return any_bits ? f32() : static_cast<float>(static_cast<int8_t>(byte())) * unit;
    }

    // The bytes up to the next zero byte (which is consumed) or the end, at
    // most `max` of them (the rest stays for the next read).
    std::string_view text(std::size_t max) {
        const std::size_t start = at_;
        while (at_ < size_ && data_[at_] != 0 && at_ - start < max) ++at_;
        const std::string_view t(reinterpret_cast<const char*>(data_ + start), at_ - start);
        if (at_ < size_ && data_[at_] == 0) ++at_;
        return t;
    }

    // n bytes: what is left of the input, then generated ones.
    void fill(std::uint8_t* to, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) to[i] = at_ < size_ ? data_[at_++] : generated();
    }

private:
    std::uint8_t generated() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint8_t>(state_ >> 32);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::uint64_t state_;
};

}  // namespace planefx::fuzz
