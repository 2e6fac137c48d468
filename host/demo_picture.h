// The built-in pictures of `fxhost demo`: generated in code, so the demo
// needs no input file. Every picture is deterministic for its size.
#pragma once

#include <cstdint>
#include <vector>

namespace planefx::host::demo {

// Three planes of one picture, rows packed (pitch == width).
struct Planes {
    int width = 0, height = 0;
    std::vector<std::uint8_t> r, g, b;
};

// A colourful test card: a rainbow ground, a ringed target with spokes
// about the centre, overlapping colour discs, a checkerboard and a grey
// ramp, so that every effect has edges, gradients and greys to work on.
Planes picture(int width, int height);

// A grey height map of rippled bumps, for the refraction effect.
std::vector<std::uint8_t> height_map(int width, int height);

// A foreground on a flat green backdrop, for keying with the composition
// effect: a striped disc and a star.
Planes foreground(int width, int height);

// An alpha plane: opaque in the middle, fading towards the edges.
std::vector<std::uint8_t> matte(int width, int height);

}  // namespace planefx::host::demo
