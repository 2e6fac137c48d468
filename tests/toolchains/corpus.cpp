// The corpus: for each module a fixed list of blocks over seeded random
// planes, run in order on one loaded module. Each case's digest covers every
// byte of every plane the module may write (padding included, so a stray
// write shows) and the results of the other exported routines. The cases
// reach each effect's modes and edges: zero and odd sizes, pitches wider
// than rows, planes that share bytes, wrap-around far outside the picture,
// settings beyond their ranges.
#include "corpus.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "bit_cast.h"
#include "exact_fma.h"
#include "formulatint.h"
#include "lensshift.h"
#include "mattemix.h"
#include "portable_math.h"
#include "ringunwrap.h"
#include "toneshift.h"

namespace planefx::corpus {

namespace {

// splitmix64: the same numbers from every compiler and C library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    // A multiple of 2^-24 in [lo, hi): exact in single precision.
    float between(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() >> 40) * 0x1p-24f; }

private:
    uint64_t state_;
};

using Bytes = std::vector<uint8_t>;

Bytes random_bytes(Random& rng, size_t n) {
    Bytes b(n);
    for (uint8_t& v : b) v = rng.byte();
    return b;
}

// The bytes of a plane walked by rows of `pitch` bytes: exactly those a
// host must provide, (height - 1) * pitch + width.
size_t plane_size(int width, int pitch, int height) {
    return width < 1 || height < 1 ? 1 : static_cast<size_t>(height - 1) * pitch + width;
}

struct Rgb {
    Bytes r, g, b;
};

Rgb random_rgb(Random& rng, size_t n) { return {random_bytes(rng, n), random_bytes(rng, n), random_bytes(rng, n)}; }

void add_rgb(Digest& d, const Rgb& p) {
    d.add(p.r.data(), p.r.size());
    d.add(p.g.data(), p.g.size());
    d.add(p.b.data(), p.b.size());
}

// Folds one case into the module's digest, and lists it where asked.
void finish(Digest& all, std::string* cases, const char* module, int index, const Digest& one) {
    all.add_value(one.value());
    if (!cases) return;
    char line[64];
    snprintf(line, sizeof line, "%s/%d %016llx\n", module, index, static_cast<unsigned long long>(one.value()));
    *cases += line;
}

// A case whose bytes are those of three planes.
void finish_planes(Digest& all, std::string* cases, const char* module, int index, const Rgb& planes) {
    Digest d;
    add_rgb(d, planes);
    finish(all, cases, module, index, d);
}

// ---- toneshift -------------------------------------------------------------

void run_toneshift(const Symbols& module, Digest& all, std::string* cases) {
    const auto hsl = module.function<iHSL0_fn>("iHSL0");
    const auto to_hsl = module.function<RGB2HSL_fn>("RGB2HSL");
    const auto to_rgb = module.function<HSL2RGB_fn>("HSL2RGB");
    Random rng(0x70E5);
    int index = 0;

    // A run of random pixels led by greys, primaries and the extremes.
    const int n = 1500;
    Rgb picture = random_rgb(rng, n);
    const uint8_t lead[][3] = {{0, 0, 0},       {255, 255, 255}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                               {0, 0, 255},     {255, 255, 0},   {0, 255, 255},   {255, 0, 255}, {1, 0, 0},
                               {254, 255, 255}, {127, 128, 128}, {64, 32, 16}};
    for (size_t i = 0; i < sizeof lead / sizeof lead[0]; ++i) {
        picture.r[i] = lead[i][0];
        picture.g[i] = lead[i][1];
        picture.b[i] = lead[i][2];
    }
    struct Shift {
        int16_t hue, saturation, lightness;
    };
    std::vector<Shift> shifts = {
        {0, 0, 0},     {85, 0, 0},   {-85, 0, 0},    {1, 0, 0},      {255, 0, 0},           {-255, 0, 0}, {300, 0, 0},
        {-1000, 0, 0}, {0, 100, 0},  {0, -100, 0},   {0, 255, 0},    {0, -255, 0},          {0, 0, 40},   {0, 0, -40},
        {0, 0, 255},   {0, 0, -255}, {40, -150, 40}, {-30, 70, -20}, {32767, -32768, 12345}};
    for (int i = 0; i < 8; ++i)
        shifts.push_back({static_cast<int16_t>(rng.range(-300, 300)), static_cast<int16_t>(rng.range(-300, 300)),
                          static_cast<int16_t>(rng.range(-300, 300))});
    for (const Shift& s : shifts) {
        Rgb p = picture;
        HslParams block = {};
        block.redPlane = p.r.data();
        block.greenPlane = p.g.data();
        block.bluePlane = p.b.data();
        block.redPlaneEnd = p.r.data() + n;
        block.hueShift = s.hue;
        block.saturationShift = s.saturation;
        block.lightnessShift = s.lightness;
        hsl(&block);
        finish_planes(all, cases, "toneshift", index++, p);
    }
    {
        // An empty run and an end before the start: nothing changes.
        Rgb p = picture;
        HslParams block = {};
        block.redPlane = p.r.data() + 10;
        block.greenPlane = p.g.data() + 10;
        block.bluePlane = p.b.data() + 10;
        block.hueShift = 40;
        block.redPlaneEnd = p.r.data() + 10;
        hsl(&block);
        block.redPlaneEnd = p.r.data() + 5;
        hsl(&block);
        finish_planes(all, cases, "toneshift", index++, p);
    }
    {
        // The conversions on their own: a grid of colours (and channels
        // beyond a byte, of which only the low 8 bits count), then back.
        Digest d;
        for (int r = -1; r <= 256; r += 17)
            for (int g = 0; g <= 255; g += 15)
                for (int b = 0; b <= 255; b += 5) {
                    float h, s, l;
                    to_hsl(r, g, b + (b & 1) * 256, &h, &s, &l);
                    d.add_value(h);
                    d.add_value(s);
                    d.add_value(l);
                    uint8_t rgb[3];
                    to_rgb(&rgb[0], &rgb[1], &rgb[2], h, s, l);
                    d.add(rgb, 3);
                }
        for (int i = 0; i < 4000; ++i) {
            // One at a time: the order in which arguments are evaluated is
            // the compiler's choice.
            const float h = i % 7 == 0 ? -1.0f : rng.between(0.0f, 1.0f) + 0x1p-24f;
            const float s = rng.between(0.0f, 1.0f);
            const float l = rng.between(0.0f, 1.0f);
            uint8_t rgb[3];
            to_rgb(&rgb[0], &rgb[1], &rgb[2], h, s, l);
            d.add(rgb, 3);
        }
        finish(all, cases, "toneshift", index++, d);
    }
}

// ---- mattemix --------------------------------------------------------------

// One group of planes walked with a pre-row and a post-row step: a buffer of
// exactly the bytes the walk reaches, and the plane pointer into it.
struct Walk {
    int16_t pre, post;
    size_t size;
    size_t start;  // the plane pointer's offset in the buffer
};

Walk walk(int width, int rows, int16_t pre, int16_t post) {
    long lo = 0, hi = width;
    for (int y = 0; y < rows; ++y) {
        const long row = static_cast<long>(y + 1) * pre + static_cast<long>(y) * post;
        if (row < lo) lo = row;
        if (row + width > hi) hi = row + width;
    }
    return {pre, post, static_cast<size_t>(hi - lo), static_cast<size_t>(-lo)};
}

void run_mattemix(const Symbols& module, Digest& all, std::string* cases) {
    const auto compose = module.function<iAlphaCompose0_fn>("iAlphaCompose0");
    const auto copy = module.function<MEMCPY123_fn>("MEMCPY123");
    Random rng(0xA1FA);
    int index = 0;

    struct Case {
        int16_t mode, width, height, alphaWidth, alphaHeight;
        Walk back, fore, alpha;
        uint16_t key[3], upper[3];
        bool sharedFore;   // the foreground planes are the background planes
        bool alphaInBack;  // the alpha plane is the background's red plane
    };
    const int W = 37, H = 23;
    const Walk back = walk(W, H, 0, 48), fore = walk(W, H, 41, 0), alpha = walk(W, H, 5, 35);
    const Walk upward = walk(W, H, -40, 0);  // rows walked from the last to the first
    const std::vector<Case> table = {
        {1, W, H, W, H, back, fore, alpha, {0, 0, 0}, {0, 0, 0}, false, false},
        {2, W, H, W, H, back, fore, alpha, {10, 200, 30}, {0, 0, 0}, false, false},
        {2, W, H, W, H, back, fore, alpha, {266, 456, 286}, {0, 0, 0}, false, false},  // low bytes 10, 200, 30
        {3, W, H, W, H, back, fore, alpha, {40, 50, 60}, {200, 190, 180}, false, false},
        {3, W, H, W, H, back, fore, alpha, {200, 190, 180}, {40, 50, 60}, false, false},  // bounds swapped
        {4, W, H, W, H, back, fore, alpha, {40, 50, 60}, {200, 190, 180}, false, false},
        {4, W, H, W, H, back, fore, alpha, {0, 0, 0}, {255, 255, 255}, false, false},
        {1, W, H, 20, 9, back, fore, alpha, {0, 0, 0}, {0, 0, 0}, false, false},  // a smaller alpha plane
        {4, W, H, W, 0, back, fore, alpha, {0, 0, 0}, {255, 255, 255}, false, false},
        {1, W, H, W, H, upward, fore, upward, {0, 0, 0}, {0, 0, 0}, false, false},
        {1, W, H, W, H, back, back, alpha, {0, 0, 0}, {0, 0, 0}, true, false},
        {2, W, H, W, H, back, back, back, {10, 200, 30}, {0, 0, 0}, true, true},
        {3, W, H, W, H, back, fore, back, {40, 50, 60}, {200, 190, 180}, false, true},
        {1, 0, H, W, H, back, fore, alpha, {0, 0, 0}, {0, 0, 0}, false, false},  // no columns
        {1, W, 0, W, H, back, fore, alpha, {0, 0, 0}, {0, 0, 0}, false, false},  // no rows
        {0, W, H, W, H, back, fore, alpha, {0, 0, 0}, {0, 0, 0}, false, false},  // no such mode
        {5, W, H, W, H, back, fore, alpha, {0, 0, 0}, {0, 0, 0}, false, false},
    };
    for (const Case& c : table) {
        Rgb b = random_rgb(rng, c.back.size), f = random_rgb(rng, c.fore.size);
        Bytes a = random_bytes(rng, c.alpha.size);
        // Some foreground pixels in the key colour, some alphas at the ends.
        for (size_t i = 0; i < f.r.size(); i += 7) {
            f.r[i] = 10;
            f.g[i] = 200;
            f.b[i] = 30;
        }
        for (size_t i = 0; i < a.size(); i += 11) a[i] = i % 2 ? 255 : 0;
        AlphaComposeParams p = {};
        p.backRedPlane = b.r.data() + c.back.start;
        p.backGreenPlane = b.g.data() + c.back.start;
        p.backBluePlane = b.b.data() + c.back.start;
        if (c.sharedFore) {
            p.foreRedPlane = p.backRedPlane;
            p.foreGreenPlane = p.backGreenPlane;
            p.foreBluePlane = p.backBluePlane;
        } else {
            p.foreRedPlane = f.r.data() + c.fore.start;
            p.foreGreenPlane = f.g.data() + c.fore.start;
            p.foreBluePlane = f.b.data() + c.fore.start;
        }
        p.alphaPlane = c.alphaInBack ? p.backRedPlane : a.data() + c.alpha.start;
        p.alphaHeight = c.alphaHeight;
        p.alphaWidth = c.alphaWidth;
        p.width = c.width;
        p.height = c.height;
        p.backPreStep = c.back.pre;
        p.backPostStep = c.back.post;
        p.forePreStep = c.fore.pre;
        p.forePostStep = c.fore.post;
        p.alphaPreStep = c.alpha.pre;
        p.alphaPostStep = c.alpha.post;
        p.mode = c.mode;
        p.keyRed = c.key[0];
        p.keyGreen = c.key[1];
        p.keyBlue = c.key[2];
        p.keyRedUpper = c.upper[0];
        p.keyGreenUpper = c.upper[1];
        p.keyBlueUpper = c.upper[2];
        compose(&p);
        finish_planes(all, cases, "mattemix", index++, b);
    }
    {
        // The block copy: every count up to 67 from and to every alignment.
        Digest d;
        const Bytes source = random_bytes(rng, 80);
        for (uint32_t count = 0; count < 68; ++count)
            for (int from = 0; from < 4; ++from)
                for (int to = 0; to < 4; ++to) {
                    Bytes target(80, 0xEE);
                    copy(target.data() + to, source.data() + from, count);
                    d.add(target.data(), target.size());
                }
        finish(all, cases, "mattemix", index++, d);
    }
}

// ---- lensshift -------------------------------------------------------------

void run_lensshift(const Symbols& module, Digest& all, std::string* cases) {
    const auto refract = module.function<iRefract0_fn>("iRefract0");
    const auto frac = module.function<fmod33_fn>("fmod33");
    Random rng(0x1E25);
    int index = 0;

    // A map holds mapPitch * mapHeight bytes, the last row in full: the
    // mean reads all of them.
    struct Map {
        int16_t width, pitch, height;
        Bytes bytes;
    };
    const int W = 45, P = 48, H = 33;
    Map tile = {13, 16, 9, random_bytes(rng, 16 * 9)};
    Map whole = {W, P, H, random_bytes(rng, P * H)};
    Map flat = {7, 7, 5, Bytes(7 * 5, 90)};  // no deviation anywhere
    // A smooth map, where smoothing and small displacements matter most.
    Map ramp = {W, P, H, Bytes(P * H)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ramp.bytes[static_cast<size_t>(y) * P + x] = static_cast<uint8_t>(x * 3 + y * 2);

    struct Case {
        const Map* map;
        float dx, dy;
        int16_t wrap;
        uint8_t smooth;
        bool inPlace;   // the destination planes are the source planes
        bool gradient;  // a smooth source, where samples often come out whole
        int16_t width = W, pitch = P, height = H;
    };
    // Strips two pixels high or wide: every sample lies within two pixels
    // of the top or left edge, where the sampler needs true fused
    // multiply-adds.
    Map strip = {100, 100, 2, random_bytes(rng, 100 * 2)};
    const std::vector<Case> table = {
        {&tile, 0.3f, 0.3f, 0, 0, false, false},
        {&tile, 0.3f, 0.3f, 1, 1, false, false},
        {&tile, 4.0f, -4.0f, 1, 2, false, false},
        {&tile, -7.5f, 2.25f, 0, 3, false, false},
        {&whole, 1.0f, 1.0f, 0, 0, false, false},
        {&whole, 100.0f, 100.0f, 1, 0, false, false},
        {&whole, 1e-3f, 0.0f, 0, 7, false, false},
        {&ramp, 0.77f, -0.31f, 0, 1, false, false},
        {&ramp, 25.0f, 13.0f, 1, 2, false, false},
        {&ramp, 3e5f, -2e6f, 1, 0, false, false},
        {&flat, 5.0f, 5.0f, 1, 1, false, false},
        {&tile, 0.5f, 0.5f, 0, 1, true, false},
        {&whole, -2.0f, 3.0f, 1, 0, true, false},
        {&whole, 0.37f, 0.61f, 1, 0, false, true},
        {&ramp, 1.3f, -0.7f, 1, 0, false, true},
        {&tile, 2.1f, 1.9f, 1, 0, false, true},
        {&tile, -0.013f, 0.029f, 1, 0, false, true},
        {&strip, 0.37f, 1e-5f, 0, 0, false, true, 2000, 2000, 2},
        {&strip, 3e-6f, -0.53f, 0, 0, false, true, 2, 2, 2000},
    };
    for (const Case& c : table) {
        const size_t n = plane_size(c.width, c.pitch, c.height);
        Rgb src = random_rgb(rng, n), dst = random_rgb(rng, n);
        if (c.gradient)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const size_t i = static_cast<size_t>(y) * c.pitch + x;
                    src.r[i] = static_cast<uint8_t>(x * 5 + y);
                    src.g[i] = 200;
                    src.b[i] = static_cast<uint8_t>((x + y) * 3);
                }
        Rgb& out = c.inPlace ? src : dst;
        RefractParams p = {};
        p.dstRed = out.r.data();
        p.dstGreen = out.g.data();
        p.dstBlue = out.b.data();
        p.mapPlane = c.map->bytes.data();
        p.srcRed = src.r.data();
        p.srcGreen = src.g.data();
        p.srcBlue = src.b.data();
        p.width = c.width;
        p.pitch = c.pitch;
        p.height = c.height;
        p.mapWidth = c.map->width;
        p.mapPitch = c.map->pitch;
        p.mapHeight = c.map->height;
        p.wrap = c.wrap;
        p.smoothPasses = c.smooth;
        p.displaceX = c.dx;
        p.displaceY = c.dy;
        refract(&p);
        finish_planes(all, cases, "lensshift", index++, out);
    }
    {
        Digest d;
        const float fixed[] = {0.0f,       -0.0f,         0.5f,   1.0f,  1.75f,  -1.75f,           16777215.0f,
                               8388608.5f, 2147483648.0f, 4.3e9f, 1e20f, -1e20f, __builtin_inff(), -__builtin_inff()};
        for (float v : fixed) d.add_value(frac(v));
        for (int i = 0; i < 2000; ++i) d.add_value(frac(rng.between(-70000.0f, 70000.0f)));
        finish(all, cases, "lensshift", index++, d);
    }
}

// ---- ringunwrap ------------------------------------------------------------

void run_ringunwrap(const Symbols& module, Digest& all, std::string* cases) {
    const auto unwrap = module.function<iPolar2Cartesian0_fn>("iPolar2Cartesian0");
    Random rng(0x5A11);
    int index = 0;

    struct Case {
        int16_t width, pitch, height;
        float zoom, radiusOffset, angleOffset;
        uint8_t wrap;
        bool inPlace;
    };
    const std::vector<Case> table = {
        {50, 52, 38, 1.0f, 0.0f, 0.0f, 0, false},   {50, 52, 38, 1.0f, 0.0f, 0.0f, 1, false},
        {50, 52, 38, 0.5f, 3.5f, 12.25f, 1, false}, {50, 52, 38, 2.0f, -10.0f, -100.0f, 0, false},
        {50, 52, 38, 0.0f, 0.0f, 0.0f, 0, false},   {50, 52, 38, -1.5f, 0.0f, 7.0f, 1, false},
        {50, 52, 38, 1e-3f, 0.0f, 0.0f, 1, false},  {50, 52, 38, 1e-4f, 1e6f, -3.0f, 1, false},
        {50, 52, 38, 37.0f, 2.0f, 0.5f, 0, false},  {49, 49, 37, 0.8f, -0.5f, 0.25f, 1, false},
        {600, 600, 3, 1.0f, 0.0f, 0.0f, 1, false},  {1, 1, 1, 1.0f, 0.0f, 0.0f, 1, false},
        {2, 4, 3, 1.0f, 0.0f, 0.0f, 0, false},      {50, 52, 38, 1.0f, 0.0f, 0.0f, 1, true},
        {50, 52, 38, 0.7f, 4.0f, 9.0f, 0, true},    {0, 52, 38, 1.0f, 0.0f, 0.0f, 0, false},
        {50, 52, 38, 1.0f, 0.0f, 1e6f, 1, false},   {50, 52, 38, 0.9f, 1.5f, 3e9f, 0, false},
    };
    for (const Case& c : table) {
        const size_t n = plane_size(c.width, c.pitch, c.height);
        Rgb src = random_rgb(rng, n), dst = random_rgb(rng, n);
        Rgb& out = c.inPlace ? src : dst;
        Polar2CartesianParams p = {};
        p.zoom = c.zoom;
        p.radiusOffset = c.radiusOffset;
        p.angleOffset = c.angleOffset;
        p.srcRed = src.r.data();
        p.srcGreen = src.g.data();
        p.srcBlue = src.b.data();
        p.dstRed = out.r.data();
        p.dstGreen = out.g.data();
        p.dstBlue = out.b.data();
        p.pitch = c.pitch;
        p.width = c.width;
        p.height = c.height;
        p.wrap = c.wrap;
        unwrap(&p);
        finish_planes(all, cases, "ringunwrap", index++, out);
    }
}

// ---- formulatint -----------------------------------------------------------

void run_formulatint(const Symbols& module, Digest& all, std::string* cases) {
    const auto math_color = module.function<iMathColor0_fn>("iMathColor0");
    const int16_t* parse_error = static_cast<const int16_t*>(module.find("gParseErr"));
    Random rng(0xF0A1);
    int index = 0;

    // Frame after frame on one loaded module: variables, the last value and
    // the random generator carry over from case to case.
    struct Case {
        const char* red;
        const char* green;
        const char* blue;
        int16_t frame;
    };
    const std::string longest = "r" + std::string(62, ' ') + "+" + std::string(61, ' ') + "1";  // 126 characters
    const std::string too_long = longest + " ";
    const std::vector<Case> table = {
        {"r", "g", "b", 0},
        {"(r+g+b)/3", "(r+g+b)/3", "(r+g+b)/3", 1},
        {"x*255/width", "", "", 2},
        {"r*(v=1.1-1.8*((x/width-0.5)^2+(y/height-0.5)^2))", "g*v", "b*v", 3},
        {"sin(x/3)*127+128", "cos(y/2)*127+128", "atan(x-y)*80+128", 4},
        {"ln(r+1)*46", "exp(g/46)", "sqrt(b*255)", 5},
        {"r^1.5/16", "2^(g/32)", "b^0.5*16", 6},
        {"abs(x-y)*10", "sig(x-11)*100+128", "rnd(255)", 7},
        {"n=n+1", "n/2", "n/4", 8},
        {"n=n+1", "n/2", "n/4", 9},
        {"r+*g", "g", ")b(", 10},
        {"1/0", "-1/0", "0/0", 11},
        {"pi*80", "e*90", "frame", -32768},
        {"q=r/2\nq+g/2", "w=b\nw*w/255", "-r+255", 1234},
        {"sin(r*g*b)*1e6", "exp(-x)*1e9", "(r/255)^(g/8)*255", 13},
        {"ln(0)", "sqrt(-1)", "(-8)^(1/3)", 14},
        {"atan(1e300)*160", "cos(1e22)*127+128", "sin(frame*x)*127+128", 15},
        {longest.c_str(), too_long.c_str(), "b", 16},
        {longest.c_str(), "g", "b", 17},
        {"rnd(1)*255", "rnd(0)", "rnd(-3)", 18},
        // The mathematical functions over arguments from small to huge,
        // where C libraries differ most.
        {"sin(x*y*1000)*127+128", "cos((r+1)*(g+1)*(b+1)*97)*127+128", "atan(x/(y+1))*160", 19},
        {"exp(r/23)", "ln(g+1)^3", "(b/16)^(x/4)", 20},
        {"sin(1e15+x*y)*127+128", "cos(x*1e10+y)*127+128", "(x+1)^(y+0.5)", 21},
        {"atan(r-128)*80+128", "exp(-g/9)*255", "ln(b/255)*-40", 22},
        // A result one unit in the last place off, amplified into the byte:
        // the sine of the result scaled far beyond a turn. First the three
        // texts where glibc rounded the other way (cos(200), 5^210 and, on
        // i386, exp(128)), then each function over the pixels' values.
        {"sin(cos(200)*3e16)*127+128", "sin((5^210)*1e15)*127+128", "sin(exp(128)*7e17)*127+128", 23},
        {"sin(sin(x*y+r)*1e20)*127+128", "sin(cos(r*g+x)*1e20)*127+128", "sin(atan(g-b+y/7)*1e20)*127+128", 24},
        {"sin(ln(r*g+b+2)*1e20)*127+128", "sin(exp(r/5-x)*1e30)*127+128", "sin((r/7+1)^(g/9+0.5)*1e20)*127+128", 25},
        {"sin(sin(r*1e9+g*x)*1e20)*127+128", "sin(cos(x*1e15+y*r)*1e20)*127+128", "sin(sqrt(r*g+b+x)*1e20)*127+128",
         26},
        {"sin((g+1)^(-r/9)*1e90)*127+128", "sin(exp(-r/2)*1e130)*127+128", "sin(atan(1/(r+1))*1e20)*127+128", 27},
    };
    const int W = 23, P = 24, H = 17;
    for (const Case& c : table) {
        Rgb p = random_rgb(rng, plane_size(W, P, H));
        MathColorParams block = {};
        block.redPlane = p.r.data();
        block.greenPlane = p.g.data();
        block.bluePlane = p.b.data();
        snprintf(block.redExpr, sizeof block.redExpr, "%s", c.red);
        snprintf(block.greenExpr, sizeof block.greenExpr, "%s", c.green);
        snprintf(block.blueExpr, sizeof block.blueExpr, "%s", c.blue);
        block.width = W;
        block.pitch = P;
        block.height = H;
        block.frameNumber = c.frame;
        math_color(&block);
        Digest d;
        add_rgb(d, p);
        d.add_value(*parse_error);
        finish(all, cases, "formulatint", index++, d);
    }
}

}  // namespace

uint64_t portable_math_digest() {
    namespace pm = planefx::portable_math;
    Random rng(0x3A7B);
    Digest d;
    // Doubles of every size and both signs: random significands in binades
    // from 2^-1074 to 2^1023, and small ones and pixel-like ones.
    auto wide = [&] {
        const uint64_t b = rng.next();
        return b & 1 ? planefx::bit_cast<double>(b >> 1) : -planefx::bit_cast<double>(b >> 1);
    };
    auto small = [&] {
        return static_cast<double>(rng.between(-30.0f, 30.0f)) + static_cast<double>(rng.next() >> 40) * 0x1p-60;
    };
    for (int i = 0; i < 4000; ++i) {
        const double a = wide(), b = small(), c = static_cast<double>(rng.range(0, 65535)) / rng.range(1, 255);
        const double results[] = {pm::sin(a),
                                  pm::sin(b),
                                  pm::cos(a),
                                  pm::cos(c),
                                  pm::atan(a),
                                  pm::atan(b),
                                  pm::log(-a),
                                  pm::log(c + 1.0),
                                  pm::exp(b * 25.0),
                                  pm::exp(a),
                                  pm::pow(c, b),
                                  pm::pow(a, b),
                                  pm::pow(b, wide()),
                                  planefx::exact_fma(a, b, c),
                                  planefx::exact_fma(b, c, -(b * c))};
        for (double v : results)
            d.add_value(v != v ? planefx::bit_cast<double>(0x7FF8000000000000u) : v);  // every NaN alike
    }
    // The exact finish, which the functions take only near midpoints, on
    // arguments of its own: its integer arithmetic must agree everywhere.
    for (int i = 0; i < 300; ++i) {
        const double a = small(), numerator = rng.range(1, 65535), c = numerator / rng.range(1, 255);
        const double significand = 1.0 + static_cast<double>(rng.next() >> 11) * 0x1p-53;  // drawn in this order
        const double big = pm::detail::scale(significand, rng.range(-27, 1000));
        const double results[] = {pm::exact::sin_or_cos(a, false),
                                  pm::exact::sin_or_cos(big, true),
                                  pm::exact::atan(a, pm::detail::atan_dd(a)),
                                  pm::exact::log(c),
                                  pm::exact::exp(a * 20.0),
                                  pm::exact::pow(c, a)};
        for (double v : results) d.add_value(v);
    }
    return d.value();
}

const Entry kEntries[] = {
    {"formulatint", run_formulatint}, {"lensshift", run_lensshift}, {"mattemix", run_mattemix},
    {"ringunwrap", run_ringunwrap},   {"toneshift", run_toneshift}, {nullptr, nullptr},
};

}  // namespace planefx::corpus
