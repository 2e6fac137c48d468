// One call of a geometric effect (lensshift, ringunwrap) for the tests: its
// source and destination planes and its block. The planes hold exactly the
// bytes a host must provide, and the destination starts out random, so
// pixels the effect leaves alone show.
#pragma once

#include <cstdint>
#include <random>

#include "planes.h"

namespace planefx::test {

// Derived adds what its effect needs beyond the six planes (the height
// map) and points the block at it in its own copy constructor; it names the
// whole effect's literal transcription `literal_effect`.
template <class Derived, class Params>
struct GeometryScene {
    Rgb src, dst;
    Params p{};

    GeometryScene(int width, int pitch, int height, std::mt19937& rng)
        : src(width, pitch, height), dst(width, pitch, height) {
        src.fill_random(rng);
        dst.fill_random(rng);
        p.width = static_cast<int16_t>(width);
        p.pitch = static_cast<int16_t>(pitch);
        p.height = static_cast<int16_t>(height);
        point();
    }
    // A copy's block points at the copy's planes.
    GeometryScene(const GeometryScene& o) : src(o.src), dst(o.dst), p(o.p) { point(); }
    GeometryScene& operator=(const GeometryScene&) = delete;

    void point() { point_planes(p, src, dst); }
    // What `effect` (the module's entry, or one path of it) makes of a copy
    // of the starting destination.
    template <class Effect>
    Rgb run(Effect effect) const {
        Derived s = static_cast<const Derived&>(*this);
        effect(&s.p);
        return s.dst;
    }
    // The literal transcription's result; false where a wrap loop ran past
    // `cap` steps (the planes are then part done).
    bool reference(Rgb& out, long cap = 1L << 18) const {
        Derived s = static_cast<const Derived&>(*this);
        const bool known = Derived::literal_effect(s.p, cap);
        out = s.dst;
        return known;
    }
};

}  // namespace planefx::test
