// Times one module call on a whole picture, as a host makes it: the module is
// loaded with dlopen, the block filled once, and only the call is timed. In-
// place effects get their planes back before every call, outside the timing.
// Prints the median milliseconds per call; bench/compare_peers.sh runs it
// next to the peer tools.
//
//   frame_bench [--bands N] MODULE_DIR WIDTH HEIGHT DATA_DIR CASE [ARG...]
//
// With --bands, a call is split into N bands of rows that run at once, each
// on a thread of its own, as fxhost splits a still: for toneshift and
// mattemix (whose calls on bands give the bytes of the whole call) a module
// call each, for lensshift and ringunwrap the module's code linked in
// (lensshift/bands.h, ringunwrap/bands.h; lensshift's map mean before the
// bands and its smoothing after them), for formulatint its engine's
// (engine.h: the first row, then the others on clones). The time is that
// of the whole frame.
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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "formulatint.h"
#include "frame_data.h"
#include "lensshift.h"
#include "lensshift/bands.h"
#include "mattemix.h"
#include "pipeline.h"
#include "ringunwrap.h"
#include "ringunwrap/bands.h"
#include "toneshift.h"

namespace {

using namespace planefx::bench;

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

// Band i of N starts where fxhost's band i starts (host/pipeline.h).
int band_first(int height, int i, int count) {
    return i == count ? height : planefx::host::band_rows(height, count, i).first;
}

// Runs the bands of a call at once: band 0 on the calling thread, each
// other on a thread of its own that waits between calls, so that no thread
// is started inside the timing (fxhost's pool keeps its threads too).
class Bands {
public:
    Bands(int count, std::function<void(int)> band) : band_(std::move(band)) {
        for (int i = 1; i < count; ++i) threads_.emplace_back([this, i] { serve(i); });
    }
    ~Bands() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Bands(const Bands&) = delete;
    Bands& operator=(const Bands&) = delete;

    // Every band once; returns when all are done.
    void run() {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            pending_ = int(threads_.size());
        }
        wake_.notify_all();
        band_(0);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    void serve(int i) {
        for (std::uint64_t seen = 0;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            band_(i);
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }

    std::function<void(int)> band_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::uint64_t generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;  // last: the members above exist before the threads start
};

}  // namespace

int main(int argc, char** argv) {
    program_name = "frame_bench";
    int bands = 1;
    if (argc > 2 && std::strcmp(argv[1], "--bands") == 0) {
        bands = std::atoi(argv[2]);
        if (bands < 1 || bands > 256) fail("--bands takes a count of 1 to 256");
        argv += 2;
        argc -= 2;
    }
    if (argc < 6) fail("usage: frame_bench [--bands N] MODULE_DIR WIDTH HEIGHT DATA_DIR CASE [ARG...]");
    const std::string dir = argv[1], data = argv[4], what = argv[5];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width < 1 || height < 1 || width > 32767 || height > 32767) fail("WIDTH and HEIGHT must be 1 to 32767");
    if (bands > height) fail("--bands takes at most one band a row");
    if (bands > 1 && what == "copy") fail("copy is not split into bands");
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
        if (bands == 1) {
            ms = median_ms(restore, [&] { call(&p); });
        } else {
            // As fxhost runs a still: a fresh engine, the first row on it,
            // the other rows on clones of it in bands (texts that read
            // nothing but the pixel), the engine taking back the last one.
            std::unique_ptr<formulatint::Engine> engine;
            std::vector<std::unique_ptr<formulatint::Engine>> clones(bands);
            for (auto& c : clones) c = std::make_unique<formulatint::Engine>();
            Bands run(bands, [&](int i) {
                formulatint::clone(*clones[i], *engine);
                formulatint::math_color_rows(*clones[i], p, std::max(1, band_first(height, i, bands)),
                                             band_first(height, i + 1, bands));
            });
            bool independent = true;
            ms = median_ms(restore, [&] {
                engine = std::make_unique<formulatint::Engine>();
                formulatint::math_color_rows(*engine, p, 0, 1);
                if (!formulatint::frames_independent(*engine, p)) {
                    independent = false;
                    formulatint::math_color_rows(*engine, p, 1, height);
                    return;
                }
                run.run();
                formulatint::clone(*engine, *clones[bands - 1]);
            });
            if (!independent) fail("these texts do not read the pixel alone: they run on one thread");
        }
    } else if (what == "toneshift") {
        need(3);
        auto call = entry<iHSL0_fn>(dir, "toneshift", "iHSL0");
        HslParams p{};
        point_at(work, p.redPlane, p.greenPlane, p.bluePlane);
        p.redPlaneEnd = work.r() + plane;
        p.hueShift = int16_t(std::stoi(args[0]));
        p.saturationShift = int16_t(std::stoi(args[1]));
        p.lightnessShift = int16_t(std::stoi(args[2]));
        // The effect walks a band as one run of samples, from its first row
        // to the next band's.
        std::vector<HslParams> band(bands, p);
        for (int i = 0; i < bands; ++i) {
            const std::size_t from = std::size_t(band_first(height, i, bands)) * std::size_t(width);
            band[i].redPlane = work.r() + from;
            band[i].greenPlane = work.g() + from;
            band[i].bluePlane = work.b() + from;
            band[i].redPlaneEnd = work.r() + std::size_t(band_first(height, i + 1, bands)) * std::size_t(width);
        }
        Bands run(bands, [&](int i) { call(&band[i]); });
        ms = median_ms(restore, [&] { run.run(); });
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
        if (bands == 1) {
            ms = median_ms(nothing, [&] { call(&p); });
        } else {
            const planefx::Isa isa = planefx::best_isa();
            float mean = 0;
            Bands run(bands, [&](int i) {
                lensshift::displace_rows(p, mean, int16_t(band_first(height, i, bands)),
                                         int16_t(band_first(height, i + 1, bands)), isa);
            });
            ms = median_ms(nothing, [&] {
                mean = lensshift::map_mean(p, isa);
                run.run();
                lensshift::smooth(p, isa);
            });
        }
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
        if (bands == 1) {
            ms = median_ms(nothing, [&] { call(&p); });
        } else {
            // Band i is destination rows band_first(i) on, result rows
            // counted from the bottom.
            const planefx::Isa isa = planefx::best_isa();
            Bands run(bands, [&](int i) {
                ringunwrap::unwrap_rows(p, int16_t(height - band_first(height, i + 1, bands)),
                                        int16_t(height - band_first(height, i, bands)), isa);
            });
            ms = median_ms(nothing, [&] { run.run(); });
        }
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
        // Each band starts the three pictures at its first row.
        std::vector<AlphaComposeParams> band(bands, p);
        for (int i = 0; i < bands; ++i) {
            const int first = band_first(height, i, bands);
            const std::size_t from = std::size_t(first) * std::size_t(width);
            AlphaComposeParams& b = band[i];
            b.backRedPlane += from;
            b.backGreenPlane += from;
            b.backBluePlane += from;
            b.foreRedPlane += from;
            b.foreGreenPlane += from;
            b.foreBluePlane += from;
            b.alphaPlane += from;
            b.height = int16_t(band_first(height, i + 1, bands) - first);
            b.alphaHeight = int16_t(height - first);
        }
        Bands run(bands, [&](int i) { call(&band[i]); });
        ms = median_ms(restore, [&] { run.run(); });
    } else {
        fail("unknown case " + what);
    }
    std::printf("%.3f\n", ms);
    return 0;
}
