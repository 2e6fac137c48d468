// formulatint: one expression per colour channel, evaluated for every pixel.
#include "formulatint.h"

#include "effects/formulatint_block.h"

#include "module.h"

namespace planefx::host {
namespace {

constexpr Param kParams[] = {
    text_param("red", FORMULATINT_MAX_EXPR, "r", "expression for the new red", PLANEFX_FIELD(MathColorParams, redExpr)),
    text_param("green", FORMULATINT_MAX_EXPR, "g", "expression for the new green",
               PLANEFX_FIELD(MathColorParams, greenExpr)),
    text_param("blue", FORMULATINT_MAX_EXPR, "b", "expression for the new blue",
               PLANEFX_FIELD(MathColorParams, blueExpr)),
};

class FormulatintRunner : public Runner {
public:
    FormulatintRunner(const Effect& e, const Module& m, const std::vector<Value>& values)
        : entry_(m.function<iMathColor0_fn>(e.entry)), values_(values) {}
    void process(Frame& f) override {
        MathColorParams b = formulatint_block(values_, f.source, f.index);
        entry_(&b);
    }

private:
    iMathColor0_fn entry_;
    std::vector<Value> values_;
};

constexpr const char* kLanguage =
    "Each text is an expression over the pixel's r, g, b (0 to 255), its position x, y, the picture's "
    "width and height, and frame (the frame number from 0; the block holds 16 bits, so frame 32768 is "
    "passed as -32768 and the count wraps every 65536 frames). Operators: + - * / ^ ( ) and = to assign a "
    "variable; functions: sin cos atan ln exp sqrt abs sig rnd; constants pi and e. A text may hold "
    "several lines (separated by newlines); its value is that of its last line. Variables keep their "
    "values from pixel to pixel and frame to frame, so frames run in order on one thread. The result is "
    "rounded and limited to 0..255. Green and blue \"0\" (or empty) give a red-only picture with green "
    "and blue 0; three equal texts are evaluated once per pixel.";

}  // namespace

extern const Effect formulatint_effect;

MathColorParams formulatint_block(const std::vector<Value>& values, Picture& picture, std::int64_t index) {
    MathColorParams b{};
    fill_block(formulatint_effect, values, &b);
    b.redPlane = picture.r();
    b.greenPlane = picture.g();
    b.bluePlane = picture.b();
    const BlockGeometry g = block_geometry(picture);
    b.width = g.width;
    b.pitch = g.pitch;
    b.height = g.height;
    // The block holds 16 bits: frame 32768 is passed as -32768, and the
    // count goes on from there, wrapping every 65536 frames.
    b.frameNumber = static_cast<std::int16_t>(static_cast<std::uint16_t>(index & 0xffff));
    return b;
}

const Effect formulatint_effect{
    .name = "formulatint",
    .entry = "iMathColor0",
    .summary = "per-pixel colour expressions",
    .description = kLanguage,
    .params = kParams,
    .in_order = true,
    .make = &make_runner<FormulatintRunner, formulatint_effect>,
};

}  // namespace planefx::host
