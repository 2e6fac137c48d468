// Planes for tests, allocated with exactly the bytes a host guarantees, so
// that a read or write past the last pixel trips AddressSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace planefx::test {

// Bytes a plane of this geometry must hold: (height - 1) * pitch + width.
std::size_t plane_bytes(int width, int pitch, int height);

class Plane {
public:
    Plane() = default;
    Plane(int width, int pitch, int height, std::uint8_t fill = 0);
    Plane(const Plane&);
    Plane& operator=(const Plane&);
    Plane(Plane&&) noexcept;
    Plane& operator=(Plane&&) noexcept;
    ~Plane();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    int width() const { return width_; }
    int pitch() const { return pitch_; }
    int height() const { return height_; }

    std::uint8_t& at(int x, int y) { return data_[static_cast<std::size_t>(y) * pitch_ + x]; }
    std::uint8_t at(int x, int y) const { return data_[static_cast<std::size_t>(y) * pitch_ + x]; }

    void fill_random(std::mt19937& rng);
    bool operator==(const Plane& o) const;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int width_ = 0, pitch_ = 0, height_ = 0;
};

// Three planes of one picture.
struct Rgb {
    Plane r, g, b;
    Rgb() = default;
    Rgb(int width, int pitch, int height, std::uint8_t fill = 0)
        : r(width, pitch, height, fill), g(width, pitch, height, fill), b(width, pitch, height, fill) {}
    void fill_random(std::mt19937& rng) {
        r.fill_random(rng);
        g.fill_random(rng);
        b.fill_random(rng);
    }
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Points the planes of a geometric effect's block (srcRed ... dstBlue) at
// a source and a destination picture.
template <class Block>
void point_planes(Block& block, const Rgb& src, Rgb& dst) {
    block.srcRed = src.r.data();
    block.srcGreen = src.g.data();
    block.srcBlue = src.b.data();
    block.dstRed = dst.r.data();
    block.dstGreen = dst.g.data();
    block.dstBlue = dst.b.data();
}

}  // namespace planefx::test
