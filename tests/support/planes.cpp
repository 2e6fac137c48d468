#include "planes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace planefx::test {

std::size_t plane_bytes(int width, int pitch, int height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(pitch) + static_cast<std::size_t>(width);
}

Plane::Plane(int width, int pitch, int height, std::uint8_t fill)
    : size_(plane_bytes(width, pitch, height)), width_(width), pitch_(pitch), height_(height) {
    // malloc(size) rather than a vector: ASan poisons the byte right after it.
    data_ = static_cast<std::uint8_t*>(std::malloc(size_ ? size_ : 1));
    if (!data_) throw std::bad_alloc();
    std::memset(data_, fill, size_);
}

Plane::Plane(const Plane& o) : Plane(o.width_, o.pitch_, o.height_) {
    if (size_) std::memcpy(data_, o.data_, size_);
}

Plane& Plane::operator=(const Plane& o) {
    if (this != &o) {
        Plane copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Plane::Plane(Plane&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      width_(o.width_),
      pitch_(o.pitch_),
      height_(o.height_) {}

Plane& Plane::operator=(Plane&& o) noexcept {
    if (this != &o) {
        std::free(data_);
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        width_ = o.width_;
        pitch_ = o.pitch_;
        height_ = o.height_;
    }
    return *this;
}

Plane::~Plane() { std::free(data_); }

void Plane::fill_random(std::mt19937& rng) {
    for (std::size_t i = 0; i < size_; ++i) data_[i] = static_cast<std::uint8_t>(rng() >> 24);
}

bool Plane::operator==(const Plane& o) const {
    return size_ == o.size_ && (size_ == 0 || std::memcmp(data_, o.data_, size_) == 0);
}

}  // namespace planefx::test
