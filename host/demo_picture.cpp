#include "demo_picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace planefx::host::demo {
namespace {

struct Colour {
    float r, g, b;  // 0..1
};

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Hue in turns, saturation and value in 0..1.
Colour hsv(float h, float s, float v) {
    h = h - std::floor(h);
    float h6 = h * 6.0f;
    int sector = static_cast<int>(h6) % 6;
    float f = h6 - std::floor(h6);
    float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (sector) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// 0 outside, 1 inside, a one-pixel soft edge in between: crisp but not jagged.
float coverage(float signed_distance) { return std::clamp(0.5f - signed_distance, 0.0f, 1.0f); }

Planes make_planes(int width, int height) {
    Planes p;
    p.width = std::max(width, 0);
    p.height = std::max(height, 0);
    std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    p.r.resize(n);
    p.g.resize(n);
    p.b.resize(n);
    return p;
}

void store(Planes& p, int x, int y, Colour c) {
    std::size_t i = static_cast<std::size_t>(y) * p.width + x;
    p.r[i] = to_byte(c.r);
    p.g[i] = to_byte(c.g);
    p.b[i] = to_byte(c.b);
}

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

}  // namespace

Planes picture(int width, int height) {
    Planes p = make_planes(width, height);
    const float w = static_cast<float>(p.width), h = static_cast<float>(p.height);
    const float unit = std::min(w, h);
    const float cx = w / 2, cy = h / 2;

    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const float u = x / w, v = y / h;
            // Rainbow ground, darker towards the bottom.
            Colour c = hsv(u * 0.9f + v * 0.25f, 0.75f, 0.95f - 0.45f * v);

            // Overlapping discs in the upper left, each channel added.
            const float disc_r = unit * 0.12f;
            const float dcx[3] = {w * 0.16f, w * 0.24f, w * 0.20f};
            const float dcy[3] = {h * 0.22f, h * 0.22f, h * 0.36f};
            Colour discs{0, 0, 0};
            float any = 0;
            for (int k = 0; k < 3; ++k) {
                float d = std::hypot(x - dcx[k], y - dcy[k]) - disc_r;
                float a = coverage(d);
                (k == 0 ? discs.r : k == 1 ? discs.g : discs.b) += a;
                any = std::max(any, a);
            }
            c = mix(c, discs, any);

            // Checkerboard in the lower right.
            if (u > 0.74f && u < 0.96f && v > 0.58f && v < 0.86f) {
                int cell = static_cast<int>(unit / 24.0f) + 1;
                bool dark = ((x / cell) + (y / cell)) % 2 == 0;
                c = dark ? Colour{0.08f, 0.08f, 0.12f} : Colour{0.98f, 0.92f, 0.55f};
            }

            // A ringed target with spokes about the centre, so the polar
            // unwrap shows bands and stripes.
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            const float r = std::hypot(dx, dy);
            const float target = unit * 0.30f;
            float inside = coverage(r - target);
            if (inside > 0) {
                float ang = std::atan2(dx, dy) / kTau + 0.5f;  // 0..1
                int ring = static_cast<int>(r / (target / 6));
                int spoke = static_cast<int>(ang * 12);
                Colour t = ((ring + spoke) % 2 == 0) ? hsv(ang, 0.9f, 1.0f) : Colour{0.97f, 0.97f, 0.97f};
                if (r < target * 0.12f) t = Colour{0.1f, 0.1f, 0.1f};
                c = mix(c, t, inside);
            }

            // Grey ramp of 16 steps along the bottom edge.
            if (v > 0.92f) {
                float level = std::floor(u * 16) / 15;
                c = Colour{level, level, level};
            }
            store(p, x, y, c);
        }
    }
    return p;
}

std::vector<std::uint8_t> height_map(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<std::uint8_t> m(static_cast<std::size_t>(width) * height);
    const float unit = std::max(1.0f, static_cast<float>(std::min(width, height)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Ripples about two centres over a slow wave across the picture.
            float r1 = std::hypot(x - width * 0.35f, y - height * 0.45f) / unit;
            float r2 = std::hypot(x - width * 0.75f, y - height * 0.30f) / unit;
            float v = 0.45f * std::sin(r1 * kTau * 6) * std::exp(-r1 * 2.5f) +
                      0.35f * std::sin(r2 * kTau * 9) * std::exp(-r2 * 3.5f) +
                      0.15f * std::sin((x + 0.6f * y) / unit * kTau * 2);
            m[static_cast<std::size_t>(y) * width + x] = to_byte(0.5f + 0.5f * v);
        }
    }
    return m;
}

Planes foreground(int width, int height) {
    Planes p = make_planes(width, height);
    const float w = static_cast<float>(p.width), h = static_cast<float>(p.height);
    const float unit = std::min(w, h);
    const Colour backdrop{0.0f, 200.0f / 255.0f, 0.0f};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            Colour c = backdrop;
            // A disc with diagonal stripes, left of centre.
            float dx = x - w * 0.36f, dy = y - h * 0.5f;
            float a = coverage(std::hypot(dx, dy) - unit * 0.26f);
            if (a > 0) {
                bool stripe = static_cast<int>((x + y) / (unit / 14.0f)) % 2 == 0;
                Colour s = stripe ? Colour{0.95f, 0.45f, 0.05f} : Colour{0.45f, 0.1f, 0.6f};
                c = mix(c, s, a);
            }
            // A five-pointed star, right of centre.
            float sx = x - w * 0.72f, sy = y - h * 0.5f;
            float rr = std::hypot(sx, sy);
            float ang = std::atan2(sy, sx) + std::numbers::pi_v<float> / 2;
            float lobe = 0.55f + 0.45f * std::cos(5 * ang);
            float star = coverage(rr - unit * 0.22f * (0.45f + 0.55f * lobe * lobe));
            if (star > 0) c = mix(c, Colour{1.0f, 0.9f, 0.2f}, star);
            store(p, x, y, c);
        }
    }
    return p;
}

std::vector<std::uint8_t> matte(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<std::uint8_t> m(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Elliptical falloff: opaque in the middle, a quarter at the corners.
            float u = (x + 0.5f) / std::max(width, 1) * 2 - 1;
            float v = (y + 0.5f) / std::max(height, 1) * 2 - 1;
            float d = std::sqrt(u * u + v * v) / std::sqrt(2.0f);
            float a = 1.0f - 0.75f * std::clamp((d - 0.45f) / 0.55f, 0.0f, 1.0f);
            m[static_cast<std::size_t>(y) * width + x] = to_byte(a);
        }
    }
    return m;
}

}  // namespace planefx::host::demo
