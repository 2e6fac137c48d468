// Times one module call on a whole picture, as a host makes it: the module is
// loaded with dlopen, the block filled once, and only the call is timed. In-
// place effects get their planes back before every call, outside the timing.
// Prints the median milliseconds per call; bench/compare_peers.sh runs it
// next to the peer tools.
//
//   frame_bench MODULE_DIR WIDTH HEIGHT DATA_DIR CASE [ARG...]
//
// DATA_DIR holds the picture as raw planes: source.gbrp and foreground.gbrp
// (green, blue, red planes, as FFmpeg writes gbrp), map.gray and alpha.gray
// (one plane). CASE and its arguments:
//
//   copy                                  the three planes copied: the floor
//   formulatint RED GREEN BLUE            three expression texts
//   toneshift HUE SATURATION LIGHTNESS    the three shift fields
//   lensshift DX DY WRAP SMOOTH           map.gray as the height map
//   ringunwrap ZOOM RADIUS ANGLE WRAP
//   mattemix MODE                         foreground.gbrp under alpha.gray
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formulatint.h"
#include "lensshift.h"
#include "mattemix.h"
#include "ringunwrap.h"
#include "toneshift.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "frame_bench: %s\n", message.c_str());
    std::exit(2);
}

std::vector<uint8_t> read_file(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data(bytes);
    if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(bytes)))
        fail(path + ": cannot read " + std::to_string(bytes) + " bytes");
    return data;
}

// Three planes in red, green, blue order, rows packed.
struct Planes {
    std::vector<uint8_t> p[3];
    uint8_t* r() { return p[0].data(); }
    uint8_t* g() { return p[1].data(); }
    uint8_t* b() { return p[2].data(); }
};

Planes read_gbrp(const std::string& path, std::size_t plane) {
    const std::vector<uint8_t> all = read_file(path, 3 * plane);
    Planes out;
    const int from[3] = {2, 0, 1};  // gbrp stores green, blue, red
    for (int c = 0; c < 3; ++c) out.p[c].assign(all.begin() + from[c] * plane, all.begin() + (from[c] + 1) * plane);
    return out;
}

// Points a block's three plane fields at the planes.
template <class T>
void point_at(Planes& planes, T*& r, T*& g, T*& b) {
    r = planes.r();
    g = planes.g();
    b = planes.b();
}

template <class F>
F entry(const std::string& dir, const char* module, const char* name) {
    const std::string path = dir + "/" + module + ".so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) fail(dlerror());
    void* symbol = dlsym(handle, name);
    if (!symbol) fail(path + ": no " + name);
    return reinterpret_cast<F>(symbol);
}

// Calls `restore` then times `call`, at least five times and for at least a
// second after one warm-up call; the median in milliseconds.
double median_ms(const std::function<void()>& restore, const std::function<void()>& call) {
    using clock = std::chrono::steady_clock;
    std::vector<double> ms;
    restore();
    call();
    const clock::time_point start = clock::now();
    while (ms.size() < 5 || clock::now() - start < std::chrono::seconds(1)) {
        restore();
        const clock::time_point t0 = clock::now();
        call();
        ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) fail("usage: frame_bench MODULE_DIR WIDTH HEIGHT DATA_DIR CASE [ARG...]");
    const std::string dir = argv[1], data = argv[4], what = argv[5];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width < 1 || height < 1 || width > 32767 || height > 32767) fail("WIDTH and HEIGHT must be 1 to 32767");
    const std::vector<std::string> args(argv + 6, argv + argc);
    auto need = [&](std::size_t n) {
        if (args.size() != n) fail(what + " takes " + std::to_string(n) + " arguments");
    };
    const std::size_t plane = std::size_t(width) * std::size_t(height);
    const Planes source = read_gbrp(data + "/source.gbrp", plane);
    Planes work = source;
    auto restore = [&] {
        for (int c = 0; c < 3; ++c) std::memcpy(work.p[c].data(), source.p[c].data(), plane);
    };
    auto nothing = [] {};
    const int16_t w16 = int16_t(width), h16 = int16_t(height);

    double ms = 0;
    if (what == "copy") {
        need(0);
        ms = median_ms(nothing, restore);
    } else if (what == "formulatint") {
        need(3);
        auto call = entry<iMathColor0_fn>(dir, "formulatint", "iMathColor0");
        MathColorParams p{};
        char* texts[3] = {p.redExpr, p.greenExpr, p.blueExpr};
        for (int c = 0; c < 3; ++c) {
            if (args[c].size() > FORMULATINT_MAX_EXPR) fail("expression too long: " + args[c]);
            std::memcpy(texts[c], args[c].c_str(), args[c].size() + 1);
        }
        point_at(work, p.redPlane, p.greenPlane, p.bluePlane);
        p.width = p.pitch = w16;
        p.height = h16;
        ms = median_ms(restore, [&] { call(&p); });
    } else if (what == "toneshift") {
        need(3);
        auto call = entry<iHSL0_fn>(dir, "toneshift", "iHSL0");
        HslParams p{};
        point_at(work, p.redPlane, p.greenPlane, p.bluePlane);
        p.redPlaneEnd = work.r() + plane;
        p.hueShift = int16_t(std::stoi(args[0]));
        p.saturationShift = int16_t(std::stoi(args[1]));
        p.lightnessShift = int16_t(std::stoi(args[2]));
        ms = median_ms(restore, [&] { call(&p); });
    } else if (what == "lensshift") {
        need(4);
        auto call = entry<iRefract0_fn>(dir, "lensshift", "iRefract0");
        const std::vector<uint8_t> map = read_file(data + "/map.gray", plane);
        Planes out = source;
        RefractParams p{};
        point_at(out, p.dstRed, p.dstGreen, p.dstBlue);
        p.mapPlane = map.data();
        point_at(work, p.srcRed, p.srcGreen, p.srcBlue);
        p.width = p.pitch = p.mapWidth = p.mapPitch = w16;
        p.height = p.mapHeight = h16;
        p.displaceX = std::stof(args[0]);
        p.displaceY = std::stof(args[1]);
        p.wrap = int16_t(std::stoi(args[2]));
        p.smoothPasses = uint8_t(std::stoi(args[3]));
        ms = median_ms(nothing, [&] { call(&p); });
    } else if (what == "ringunwrap") {
        need(4);
        auto call = entry<iPolar2Cartesian0_fn>(dir, "ringunwrap", "iPolar2Cartesian0");
        Planes out = source;
        Polar2CartesianParams p{};
        p.zoom = std::stof(args[0]);
        p.radiusOffset = std::stof(args[1]);
        p.angleOffset = std::stof(args[2]);
        p.wrap = uint8_t(std::stoi(args[3]));
        point_at(work, p.srcRed, p.srcGreen, p.srcBlue);
        point_at(out, p.dstRed, p.dstGreen, p.dstBlue);
        p.pitch = p.width = w16;
        p.height = h16;
        ms = median_ms(nothing, [&] { call(&p); });
    } else if (what == "mattemix") {
        need(1);
        auto call = entry<iAlphaCompose0_fn>(dir, "mattemix", "iAlphaCompose0");
        Planes fore = read_gbrp(data + "/foreground.gbrp", plane);
        const std::vector<uint8_t> alpha = read_file(data + "/alpha.gray", plane);
        AlphaComposeParams p{};
        point_at(work, p.backRedPlane, p.backGreenPlane, p.backBluePlane);
        point_at(fore, p.foreRedPlane, p.foreGreenPlane, p.foreBluePlane);
        p.alphaPlane = alpha.data();
        p.width = p.alphaWidth = w16;
        p.height = p.alphaHeight = h16;
        p.backPostStep = p.forePostStep = p.alphaPostStep = w16;
        p.mode = int16_t(std::stoi(args[0]));
        ms = median_ms(restore, [&] { call(&p); });
    } else {
        fail("unknown case " + what);
    }
    std::printf("%.3f\n", ms);
    return 0;
}
