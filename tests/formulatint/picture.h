// A picture with its MathColorParams block, for the effect tests.
#pragma once

#include <cstring>
#include <string>

#include "formulatint.h"
#include "planes.h"

namespace formulatint::test {

struct Picture {
    planefx::test::Rgb planes;
    MathColorParams params{};

    Picture(int width, int pitch, int height) : planes(width, pitch, height) {
        point();
        params.reserved = 0xdeadbeef;
        params.width = static_cast<int16_t>(width);
        params.pitch = static_cast<int16_t>(pitch);
        params.height = static_cast<int16_t>(height);
    }
    // A copy has planes of its own, and its block points at them.
    Picture(const Picture& o) : planes(o.planes), params(o.params) { point(); }
    Picture(Picture&&) noexcept = default;  // the planes' memory moves with them
    Picture& operator=(const Picture&) = delete;

    void point() {
        params.redPlane = planes.r.data();
        params.greenPlane = planes.g.data();
        params.bluePlane = planes.b.data();
    }
    void texts(const std::string& red, const std::string& green, const std::string& blue) {
        set(params.redExpr, red);
        set(params.greenExpr, green);
        set(params.blueExpr, blue);
    }
    static void set(char (&field)[256], const std::string& text) {
        std::memset(field, 'J', sizeof field);  // junk after the terminator must not matter
        std::memcpy(field, text.c_str(), text.size() + 1);
    }
};

}  // namespace formulatint::test
