// Expression colour effect: every pixel of a picture is rewritten from three
// expression texts, evaluated anew for each pixel over x, y, r, g, b, frame,
// width and height. The expression engine (parser.cpp, scanner.cpp) keeps
// its variables for the module's life, so an assignment made at one pixel is
// seen at the next, by the other channels and in later frames.

#include "formulatint.h"
#include "formulatint_internal.h"

namespace formulatint {

int16_t ParserInitDone = 0;
double *xvptr, *yvptr, *framevptr, *widthvptr, *heightvptr, *rvptr, *gvptr, *bvptr;

void strcpy123(char* destination, const char* source) {
    while ((*destination++ = *source++) != 0) {}
}

void strcat123(char* destination, const char* source) {
    while (*destination) ++destination;
    strcpy123(destination, source);
}

void initParser() {
    static const struct {
        const char* name;
        double** binding;
    } bindings[] = {
        {"x", &xvptr},           {"y", &yvptr}, {"frame", &framevptr}, {"width", &widthvptr},
        {"height", &heightvptr}, {"r", &rvptr}, {"g", &gvptr},         {"b", &bvptr},
    };
    if (ParserInitDone) return;
    init_table();
    for (const auto& b : bindings)
        if (!(*b.binding = getSymPtr(b.name))) return;
    ParserInitDone = 1;
}

namespace {

// A working copy holds the text, the newline appended to it and the
// terminator. A longer field (or one without a terminator) would overrun it.
constexpr int kWorkingCopy = FORMULATINT_MAX_EXPR + 2;

bool fitsWorkingCopy(const char (&field)[256]) {
    for (int n = 0; n < 256; ++n)
        if (field[n] == 0) return n <= FORMULATINT_MAX_EXPR;
    return false;
}

// Every line of the grammar ends with a newline, the last one included.
void normalise(char (&copy)[kWorkingCopy], const char (&field)[256]) {
    strcpy123(copy, field);
    if (copy[0] == 0) strcpy123(copy, "0\n");
    else strcat123(copy, "\n");
}

// Rounded half up, NaN as 0, clamped to a sample. 0.49999999999999994 + 0.5
// rounds to 1.0 in double, so that result gives 1.
uint8_t toSample(double result) {
    const double v = result + 0.5;
    if (!(v >= 1.0)) return 0;  // NaN, negatives and everything truncating to 0
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

enum Mode { kRedOnly, kShared, kPerChannel };

}  // namespace

}  // namespace formulatint

void iMathColor0(MathColorParams* params) {
    using namespace formulatint;
    initParser();
    if (!ParserInitDone) return;
    if (!fitsWorkingCopy(params->redExpr) || !fitsWorkingCopy(params->greenExpr) || !fitsWorkingCopy(params->blueExpr))
        return;

    *framevptr = params->frameNumber;
    *widthvptr = params->width;
    *heightvptr = params->height;
    gParseErr = 0;

    char red[kWorkingCopy], green[kWorkingCopy], blue[kWorkingCopy];
    normalise(red, params->redExpr);
    normalise(green, params->greenExpr);
    normalise(blue, params->blueExpr);

    Mode mode = kPerChannel;
    if (strcmp123(green, "0\n") == 0 && strcmp123(blue, "0\n") == 0) mode = kRedOnly;
    else if (strcmp123(red, green) == 0 && strcmp123(red, blue) == 0) mode = kShared;

    const int width = params->width, pitch = params->pitch, height = params->height;
    for (int y = 0; y < height; ++y) {
        *yvptr = y;  // also for rows without pixels
        if (width <= 0) continue;
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * pitch;
        uint8_t* rp = params->redPlane + row;
        uint8_t* gp = params->greenPlane + row;
        uint8_t* bp = params->bluePlane + row;
        for (int x = 0; x < width; ++x) {
            // Every text sees the samples as they were before this pixel's writes.
            *xvptr = x;
            *rvptr = rp[x];
            *gvptr = gp[x];
            *bvptr = bp[x];
            switch (mode) {
            case kRedOnly:
                rp[x] = toSample(pParseString(red));
                gp[x] = 0;
                bp[x] = 0;
                break;
            case kShared: rp[x] = gp[x] = bp[x] = toSample(pParseString(red)); break;
            case kPerChannel:
                rp[x] = toSample(pParseString(red));
                gp[x] = toSample(pParseString(green));
                bp[x] = toSample(pParseString(blue));
                break;
            }
        }
    }
}
