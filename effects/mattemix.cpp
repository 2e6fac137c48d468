// mattemix: a foreground blended into the background under an alpha plane.
#include "mattemix.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "effect.h"
#include "media/errors.h"
#include "media/names.h"
#include "module.h"

namespace planefx::host {
namespace {

void fill_key(void* block, const Value& v) {
    auto* b = static_cast<AlphaComposeParams*>(block);
    b->keyRed = v.colour.r;
    b->keyGreen = v.colour.g;
    b->keyBlue = v.colour.b;
}

void fill_key_upper(void* block, const Value& v) {
    auto* b = static_cast<AlphaComposeParams*>(block);
    b->keyRedUpper = v.colour.r;
    b->keyGreenUpper = v.colour.g;
    b->keyBlueUpper = v.colour.b;
}

constexpr Choice kModes[] = {
    {"plain", MATTEMIX_MODE_PLAIN, "every pixel"},
    {"key", MATTEMIX_MODE_KEY, "every pixel but the exact key colour"},
    {"range-outside", MATTEMIX_MODE_RANGE_OUTSIDE, "every channel outside its key range"},
    {"range-inside", MATTEMIX_MODE_RANGE_INSIDE, "every channel inside its key range"},
};

constexpr Param kParams[] = {
    file_param("foreground", false, true, "the picture or video blended in",
               "foreRedPlane, foreGreenPlane, foreBluePlane"),
    file_param("alpha", true, false,
               "the matte: a picture, read as grey levels, 255 = all foreground (default: --opacity everywhere)",
               "alphaPlane, alphaWidth, alphaHeight"),
    int_param("opacity", 0, 255, "255", "the alpha of every pixel when no --alpha is given",
              Field{"alphaPlane", nullptr}),
    choice_param("mode", kModes, "plain", "which foreground pixels are blended",
                 PLANEFX_FIELD(AlphaComposeParams, mode)),
    colour_param("key", "0,0,0", "key colour (mode key), or the lower bounds of the ranges",
                 Field{"keyRed, keyGreen, keyBlue", &fill_key}),
    colour_param("key-upper", "255,255,255", "upper bounds of the ranges (modes range-outside, range-inside)",
                 Field{"keyRedUpper, keyGreenUpper, keyBlueUpper", &fill_key_upper}),
};
constexpr std::size_t kForeground = param_index(kParams, "foreground");
constexpr std::size_t kAlpha = param_index(kParams, "alpha");
constexpr std::size_t kOpacity = param_index(kParams, "opacity");

std::string size_of(const Picture& p) { return std::to_string(p.width()) + "x" + std::to_string(p.height()); }

class MattemixRunner : public Runner {
public:
    MattemixRunner(const Effect& e, const Module& m, const std::vector<Value>& values)
        : entry_(m.entry<iAlphaCompose0_fn>(e.entry)),
          fore_name_(values[kForeground].text),
          alpha_name_(values[kAlpha].text),
          // --opacity is an integer from 0 to 255.
          opacity_(static_cast<std::uint8_t>(values[kOpacity].integer)) {
        fill_block(e, values, &base_);
    }

    void prepare(Frame& f) override {
        const Picture& back = f.source;
        const Picture& fore = *f.inputs[kForeground];
        // Inputs that do not fit together are a wrong command line; a
        // foreground or matte that changes its size after the first frame
        // (the background cannot: the writer refuses that) is an input
        // that failed.
        if (fore.width() != back.width() || fore.height() != back.height())
            refuse(f, "--foreground: " + media::display_name(fore_name_) + " is " + size_of(fore) +
                          ", but the background is " + size_of(back) +
                          "\nThe foreground must have the background's size; scale or pad it first.");
        if (!f.inputs[kAlpha]) {
            // No matte: one plane of the --opacity value, made once.
            if (!constant_alpha_ || constant_alpha_->width() != back.width() ||
                constant_alpha_->height() != back.height()) {
                auto plane = std::make_shared<Picture>(Picture::grey(back.width(), back.height(), back.width()));
                plane->fill(Colour{opacity_, 0, 0});
                constant_alpha_ = plane;
            }
            f.inputs[kAlpha] = constant_alpha_;
        }
        const Picture& alpha = *f.inputs[kAlpha];
        if (alpha.width() > back.width() || alpha.height() > back.height())
            refuse(f, "--alpha: " + media::display_name(alpha_name_) + " is " + size_of(alpha) +
                          ", larger than the background's " + size_of(back) +
                          "\nGive a matte no larger than the background; outside a smaller one the background "
                          "stays as it is.");
    }

    [[noreturn]] static void refuse(const Frame& f, const std::string& message) {
        if (f.index == f.first_index) throw UsageError(message);
        throw Failure("at frame " + std::to_string(f.index + 1) + ", " + message);
    }

    void process(Frame& f) override { process_rows(f, 0, f.source.height()); }
    // Rows are blended one by one, each from its own rows of the three
    // pictures: a band starts all three at its first row. The matte may be
    // shorter than the band reaches, or end above it.
    void process_rows(Frame& f, int first, int count) override {
        const Picture& fore = *f.inputs[kForeground];
        const Picture& alpha = *f.inputs[kAlpha];
        const auto row = [first](auto& p, int i) {  // p: Picture or const Picture
            return p.plane(i) + static_cast<std::size_t>(first) * static_cast<std::size_t>(p.pitch());
        };
        AlphaComposeParams b = base_;
        b.backRedPlane = row(f.source, 0);
        b.backGreenPlane = row(f.source, 1);
        b.backBluePlane = row(f.source, 2);
        b.foreRedPlane = row(fore, 0);
        b.foreGreenPlane = row(fore, 1);
        b.foreBluePlane = row(fore, 2);
        const BlockGeometry back = block_geometry(f.source), matte = block_geometry(alpha);
        // A band that starts below the matte has no matte rows: alpha 0 in
        // every row, as a whole-picture call gives there.
        const bool in_matte = first < alpha.height();
        b.alphaPlane = in_matte ? row(alpha, 0) : alpha.plane(0);
        // Both below 2^15: alpha.height() is, and first >= 0.
        b.alphaHeight = static_cast<std::int16_t>(in_matte ? alpha.height() - first : 0);
        b.alphaWidth = matte.width;
        b.width = back.width;
        // count <= the picture's height, which fits 16 bits.
        b.height = static_cast<std::int16_t>(count);
        // Each group of planes walks its rows top down: nothing before a
        // row, one pitch after it.
        b.backPreStep = 0;
        b.backPostStep = back.pitch;
        b.forePreStep = 0;
        b.forePostStep = block_geometry(fore).pitch;
        b.alphaPreStep = 0;
        b.alphaPostStep = matte.pitch;
        entry_(&b);
    }

private:
    iAlphaCompose0_fn entry_;
    std::string fore_name_, alpha_name_;
    std::uint8_t opacity_;
    std::shared_ptr<const Picture> constant_alpha_;
    AlphaComposeParams base_{};
};

}  // namespace

extern const Effect mattemix_effect;
const Effect mattemix_effect{
    .name = "mattemix",
    .entry = "iAlphaCompose0",
    .summary = "alpha composition with colour keying",
    .description =
        "Blends the foreground into the input (the background) under the alpha matte: each channel becomes "
        "((255 - a) * background + a * foreground) / 255, truncated. The mode chooses which foreground pixels "
        "are blended: plain (all), key (all but the exact --key colour), range-outside (pixels whose red, "
        "green and blue each lie outside their --key..--key-upper range), range-inside (each inside its "
        "range). The foreground must have the background's size; the matte may be smaller (outside it the "
        "background stays).",
    .params = kParams,
    .banded = true,
    .make = &make_runner<MattemixRunner, mattemix_effect>,
};

}  // namespace planefx::host
