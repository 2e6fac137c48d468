// Expression colour effect: every pixel of a picture is rewritten from three
// expression texts, evaluated for each pixel over x, y, r, g, b, frame,
// width and height (each evaluation after a text's first one a replay of
// it, replay.cpp). The engine (engine.h, parser.cpp, scanner.cpp) keeps its
// variables for its whole life, so an assignment made at one pixel is seen
// at the next, by the other channels and in later frames.

#include "formulatint_internal.h"
#include "overlap.h"

namespace formulatint {

void strcpy123(char* destination, const char* source) {
    while ((*destination++ = *source++) != 0) {}
}

void strcat123(char* destination, const char* source) {
    while (*destination) ++destination;
    strcpy123(destination, source);
}

namespace {

// The driver's variables, by name.
constexpr struct {
    const char* name;
    double* Bindings::*binding;
} kBound[] = {
    {"x", &Bindings::x},           {"y", &Bindings::y}, {"frame", &Bindings::frame}, {"width", &Bindings::width},
    {"height", &Bindings::height}, {"r", &Bindings::r}, {"g", &Bindings::g},         {"b", &Bindings::b},
};

}  // namespace

void initParser(Engine& e) {
    if (e.set_up) return;
    init_table(e);
    for (const auto& b : kBound)
        if (!(e.bindings.*b.binding = getSymPtr(e, b.name))) return;
    e.set_up = true;
}

void clone(Engine& copy, const Engine& original) {
    copy = original;
    // The original's records, and their values, by index.
    const auto record_index = [&](const void* p) {
        for (int i = 0; i < kPoolSize; ++i)
            if (p == &original.records[i] || p == &original.records[i].value) return i;
        return -1;
    };
    const auto rebased = [&](symrec* s) {
        const int i = record_index(s);
        return i >= 0 ? &copy.records[i] : s;  // null stays null
    };
    copy.newest_record = rebased(original.newest_record);
    for (symrec& s : copy.records) s.next = rebased(s.next);
    for (const auto& b : kBound) {
        const int i = record_index(original.bindings.*b.binding);
        if (i >= 0) copy.bindings.*b.binding = &copy.records[i].value.var;
    }
    // The token value holds a number or a record, and which is not kept:
    // bits that are the address of one of the original's records are taken
    // for that record. A number with those bits (a denormal, on 64 bits)
    // would become another one; no result can tell, as no evaluation reads
    // the token value before a token of its own sets it.
    const int token = record_index(original.token_value.tptr);
    if (token >= 0) copy.token_value.tptr = &copy.records[token];
}

namespace {

// A working copy (kWorkingCopy) holds the text, the newline appended to it
// and the terminator. A longer field (or one without a terminator) would
// overrun it.
bool fits_working_copy(const char (&field)[256]) {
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

// Each channel's text keeps its tape from frame to frame while it stays the
// same; a changed text starts a new one.
void keep_or_forget(Engine& e, int slot, const char (&copy)[kWorkingCopy]) {
    char(&kept)[kWorkingCopy] = e.replay.tapes[slot].text;
    if (strcmp123(kept, copy) == 0) return;
    forget_tape(e, slot);
    strcpy123(kept, copy);
}

// Lanes read a block of pixels before they write any. That is the order of
// one pixel at a time where the planes are the same or share no byte within
// a row; where one plane starts a few bytes into another's row, each pixel's
// writes change what the next pixels read, and only one pixel at a time
// keeps that order.
bool lanes_keep_the_order(const MathColorParams& p) {
    const uintptr_t width = static_cast<uintptr_t>(p.width > 0 ? p.width : 0);
    const planefx::Span row[3] = {{reinterpret_cast<uintptr_t>(p.redPlane), width},
                                  {reinterpret_cast<uintptr_t>(p.greenPlane), width},
                                  {reinterpret_cast<uintptr_t>(p.bluePlane), width}};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (row[i].start != row[j].start && planefx::share_bytes(row[i], row[j])) return false;
    return true;
}

}  // namespace

bool texts_of(const MathColorParams& params, Texts& texts) {
    if (!fits_working_copy(params.redExpr) || !fits_working_copy(params.greenExpr) ||
        !fits_working_copy(params.blueExpr))
        return false;
    char(&red)[kWorkingCopy] = texts.text[0];
    char(&green)[kWorkingCopy] = texts.text[1];
    char(&blue)[kWorkingCopy] = texts.text[2];
    normalise(red, params.redExpr);
    normalise(green, params.greenExpr);
    normalise(blue, params.blueExpr);
    texts.mode = kPerChannel;
    if (strcmp123(green, "0\n") == 0 && strcmp123(blue, "0\n") == 0) texts.mode = kRedOnly;
    else if (strcmp123(red, green) == 0 && strcmp123(red, blue) == 0) texts.mode = kShared;
    return true;
}

void math_color(Engine& e, const MathColorParams& params) { math_color_rows(e, params, 0, params.height); }

void math_color_rows(Engine& e, const MathColorParams& params, int first, int end) {
    initParser(e);
    if (!e.set_up) return;
    Texts copies;
    if (!texts_of(params, copies)) return;

    const Bindings& v = e.bindings;
    *v.frame = params.frameNumber;
    *v.width = params.width;
    *v.height = params.height;
    e.parse_error = 0;

    const char* const red = copies.text[0];
    const char* const green = copies.text[1];
    const char* const blue = copies.text[2];
    const Mode mode = copies.mode;
    keep_or_forget(e, 0, copies.text[0]);
    keep_or_forget(e, 1, copies.text[1]);
    keep_or_forget(e, 2, copies.text[2]);

    // Texts that read only the pixel go several pixels at a time, once
    // their tapes are recorded (lanes.cpp).
    const char* const texts[3] = {red, green, blue};
    int lanes = lanes_keep_the_order(params) ? lane_width(e, mode) : 0;

    const int width = params.width, pitch = params.pitch;
    for (int y = first; y < end; ++y) {
        *v.y = y;  // also for rows without pixels
        if (width <= 0) continue;
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * pitch;
        uint8_t* rp = params.redPlane + row;
        uint8_t* gp = params.greenPlane + row;
        uint8_t* bp = params.bluePlane + row;
        for (int x = 0; x < width; ++x) {
            if (lanes > 0) {
                run_lanes(e, lanes, mode, texts, rp, gp, bp, x, width);
                break;
            }
            // Every text sees the samples as they were before this pixel's writes.
            *v.x = x;
            *v.r = rp[x];
            *v.g = gp[x];
            *v.b = bp[x];
            switch (mode) {
            case kRedOnly:
                rp[x] = to_sample(evaluate(e, 0, red));
                gp[x] = 0;
                bp[x] = 0;
                break;
            case kShared: rp[x] = gp[x] = bp[x] = to_sample(evaluate(e, 0, red)); break;
            case kPerChannel:
                rp[x] = to_sample(evaluate(e, 0, red));
                gp[x] = to_sample(evaluate(e, 1, green));
                bp[x] = to_sample(evaluate(e, 2, blue));
                break;
            }
            if (lanes < 0) lanes = lane_width(e, mode);
        }
    }
}

}  // namespace formulatint
