// The expression engine under libFuzzer. Each input is one frame: three
// texts, the geometry, the frame number and the planes' bytes, run by
// math_color on planes of exactly the bytes the geometry covers, between
// guard pages. The engines live from input to input, as the module's engine
// lives from frame to frame of a run, so variables, the random generator,
// the last value and the tapes of the texts carry over; they start afresh
// when an input asks, when the pool of records has been used up for a while,
// or after kInputsPerEngine inputs.
//
// Three engines run every frame on copies of the same planes: one as the
// module runs it (recording each text on a tape and replaying it, several
// pixels at a time where it can), one that parses every evaluation in full
// (replay off), and one that replays with the lanes the input chooses (none,
// two, four, or the processor's best in the short blocks that the lanes keep
// for texts with many values at once). What must hold, checked on every
// input:
// - the three write the same bytes and are left the same, field by field;
//   where the input asks, the second and third hear diagnostics, and they
//   must hear the same ones in the same order (a hook sees, it changes
//   nothing: the first has none);
// - what the modes promise where the planes are apart: red-only leaves green
//   and blue 0, shared mode leaves the three equal, the bytes between rows
//   stay as they were, and a frame that evaluates nothing changes no byte;
// - a fourth engine, the checker, parses each normalised text once, as a
//   host does before a run: every diagnostic points at the token it names,
//   one syntax error is told per counted error, and a text ending in its
//   newline is never abandoned.
//
// The engines' state spans inputs, so a failure may need the inputs before
// it: the target then writes every input since the engines' start into
// $PLANEFX_FUZZ_HISTORY (else the working directory) as history-NNNNNN,
// which, given to the target in that order, replay it.
//
// Input: a byte of flags (below), width, height and pitch bytes, the frame
// number (16 bits), the red, green and blue texts (each ended by a zero
// byte; longer than 255 bytes fills the field without a terminator), then
// the planes' bytes.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "engine_state.h"
#include "formulatint_internal.h"
#include "guarded.h"
#include "input.h"
#include "parser_table.h"

namespace {

using formulatint::Diagnostic;
using formulatint::Engine;
using planefx::fuzz::Arena;
using planefx::fuzz::Flush;
using planefx::fuzz::Input;

constexpr int kInputsPerEngine = 1024;
constexpr int kInputsWithFullPool = 64;  // inputs run with every record taken, then afresh

enum Flags : uint8_t {
    kFresh = 1,           // start from fresh engines
    kHear = 2,            // the second and third engines have diagnostic hooks
    kPlacementShift = 2,  // bits 2-3: how the planes lie (Placement)
    kFlushStart = 16,     // planes touch the guard page before them
    kPitchNegative = 32,  // rows go upwards in memory
    kLanesShift = 6,      // bits 6-7: the lanes of the third engine
};

constexpr formulatint::Lanes kLanes[4] = {formulatint::kLanesNone, formulatint::kLanesTwo, formulatint::kLanesFour,
                                          formulatint::kLanesBest};

enum Placement : uint8_t {
    kApart,       // three buffers
    kGreenIsRed,  // the red and green planes are one
    kOnePlane,    // all three are one
    kStaggered,   // one buffer, the planes one byte apart
};

struct Frame {
    MathColorParams params{};  // the plane pointers are set for each arena
    Placement placement = kApart;
    int lo = 0;                    // offset of the lowest row from row 0
    std::size_t bytes = 0;         // of one plane
    planefx::fuzz::Layout planes;  // red, green, blue
    bool fits = true;              // every text has a terminator within 126 characters
    std::string normalised[3];     // the texts as the driver evaluates them
};

// The long-lived state: the engines as the module runs it, parsing in full,
// with chosen lanes, and the checker; the planes of the first three, and
// the planes before the frame.
Engine parsing_engine() {
    Engine e{};
    e.replay.off = true;
    return e;
}
Engine g_engine, g_parsing = parsing_engine(), g_lanes, g_checker;
Arena g_planes, g_parsing_planes, g_lanes_planes, g_before;
int g_inputs = 0, g_inputs_full = 0;
std::vector<std::vector<uint8_t>> g_history;
// What is being checked, for failure messages.
const Frame* g_frame = nullptr;
const std::string* g_checked_text = nullptr;

std::string describe(const Frame& f);

// Writes the inputs since the engines' start, which replay a failure, then
// reports it.
[[noreturn]] void fail(const std::string& what) {
    const char* dir = std::getenv("PLANEFX_FUZZ_HISTORY");
    const std::string prefix = dir && *dir ? std::string(dir) + "/" : std::string();
    if (!prefix.empty()) mkdir(dir, 0777);
    for (std::size_t i = 0; i < g_history.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "history-%06zu", i);
        // The first input starts the engines afresh also where the policy
        // did, so that the files replay the same in any process.
        std::vector<uint8_t> input = g_history[i];
        if (i == 0) {
            if (input.empty()) input.push_back(0);
            input[0] |= kFresh;
        }
        if (FILE* f = std::fopen((prefix + name).c_str(), "wb")) {
            std::fwrite(input.data(), 1, input.size(), f);
            std::fclose(f);
        }
    }
    std::string details = g_frame ? describe(*g_frame) : "";
    if (g_checked_text) details += "\n  the checker's text: \"" + formulatint::test::shown(*g_checked_text) + "\"";
    details += "\n  " + std::to_string(g_history.size()) +
               " inputs since the engines' start replay it: formulatint_fuzz " + prefix + "history-*";
    planefx::fuzz::fail(what, details);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

// Fails unless the `length` characters at `token` are a whole name: a
// letter, then letters and digits, and none of them right after it.
void expect_name(const std::string& at, const char* token, int length) {
    if (!is_letter(*token) || is_alnum(token[length])) fail(at + ": no name ends there");
    for (int i = 0; i < length; ++i)
        if (!is_alnum(token[i])) fail(at + ": no name starts there");
}

// What the checker's hook heard during one parse.
struct Heard {
    std::vector<Diagnostic> diagnostics;
};

void hear(void* context, const Diagnostic& d) { static_cast<Heard*>(context)->diagnostics.push_back(d); }

bool same(const Diagnostic& a, const Diagnostic& b) {
    return a.kind == b.kind && a.offset == b.offset && a.length == b.length && a.token == b.token &&
           a.expected == b.expected;
}

// One normalised text on the checker, as a host checks a text before a run.
void check_diagnostics(const std::string& text) {
    Heard heard;
    g_checker.diagnostic_hook = hear;
    g_checker.diagnostic_context = &heard;
    formulatint::pParseString(g_checker, text.c_str());
    g_checker.diagnostic_hook = nullptr;
    g_checker.diagnostic_context = nullptr;

    g_checked_text = &text;
    // A text that ends in its newline ends every line it starts, and with
    // at most 127 characters the stack cannot fill.
    if (g_checker.parse_error != 0) fail("the parse was abandoned");
    const int length = static_cast<int>(text.size());
    int syntax_errors = 0;
    for (const Diagnostic& d : heard.diagnostics) {
        const std::string at = "diagnostic of kind " + std::to_string(d.kind) + " at " + std::to_string(d.offset) +
                               "+" + std::to_string(d.length) + " token " + std::to_string(d.token);
        if (d.offset < 0 || d.length < 0 || d.offset + d.length > length) fail(at + ": outside the text");
        const char* token = text.c_str() + d.offset;
        switch (d.kind) {
        case Diagnostic::kSyntaxError: {
            ++syntax_errors;
            const int t = formulatint::terminal_of(d.token);
            if (d.expected == 0) fail(at + ": nothing expected");
            if (d.expected >> formulatint::kTerminals) fail(at + ": expects no terminal");
            if (d.expected >> t & 1) fail(at + ": the unexpected token is among the expected ones");
            if (d.token == 0) {
                if (d.offset != length || d.length != 0) fail(at + ": the end of the text is elsewhere");
            } else if (d.length < 1 || *token == ' ' || *token == '\t') {
                fail(at + ": the token is empty or starts with a blank");
            } else if (d.token < 256 && (d.length != 1 || static_cast<unsigned char>(*token) != d.token)) {
                fail(at + ": the character is elsewhere");
            } else if (d.token == formulatint::TOK_NUMBER && !(*token == '.' || (*token >= '0' && *token <= '9'))) {
                fail(at + ": no number starts there");
            } else if (d.token >= formulatint::TOK_UNUSABLE_NAME && d.token != formulatint::TOK_NUMBER) {
                expect_name(at, token, d.length);
            }
            break;
        }
        case Diagnostic::kNameTooLong:
        case Diagnostic::kPoolUsedUp: {
            if (d.token != formulatint::TOK_UNUSABLE_NAME) fail(at + ": a name without a record has its own token");
            expect_name(at, token, d.length);
            if (d.kind == Diagnostic::kNameTooLong && d.length <= formulatint::kNameMax)
                fail(at + ": the name is not too long");
            if (d.kind == Diagnostic::kPoolUsedUp) {
                if (d.length > formulatint::kNameMax) fail(at + ": too long a name counted as new");
                if (g_checker.records_used != formulatint::kPoolSize) fail(at + ": records are left");
                if (formulatint::getsym(g_checker, std::string(token, d.length).c_str()))
                    fail(at + ": the name has a record");
            }
            break;
        }
        case Diagnostic::kNoValue:
            if (d.token != 0 || d.length != 0 || d.offset != length) fail(at + ": not at the end of the text");
            if (&d != &heard.diagnostics.back()) fail(at + ": not the last diagnostic");
            break;
        case Diagnostic::kUnassignedRead: {
            if (d.token != formulatint::TOK_VARIABLE) fail(at + ": a read is of a variable");
            expect_name(at, token, d.length);
            const formulatint::symrec* s = formulatint::getsym(g_checker, std::string(token, d.length).c_str());
            if (!s || s->kind != formulatint::TOK_VARIABLE) fail(at + ": no variable of that name");
            // Told before the assignment that may follow in the same text.
            if (s && s - g_checker.records < formulatint::kBuiltinNames) fail(at + ": a built-in name");
            break;
        }
        default: fail(at + ": unknown kind");
        }
    }
    if (syntax_errors != g_checker.error_count)
        fail(std::to_string(syntax_errors) + " syntax errors told, " + std::to_string(g_checker.error_count) +
             " counted");
    g_checked_text = nullptr;
}

// Fills a text field: with a terminator when it has room, else all 256 bytes.
void set_field(char (&field)[256], std::string_view text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field);
}

std::string normalised(std::string_view text) { return text.empty() ? std::string("0\n") : std::string(text) + "\n"; }

Frame read_frame(Input& in, uint8_t flags) {
    Frame f;
    MathColorParams& p = f.params;
    // Mostly narrow rows; one in eight from 12 to 43 pixels, so that lanes
    // fill whole blocks of pixels and rows take more than one.
    const uint8_t w = in.byte();
    p.width = static_cast<int16_t>(w < 224 ? w % 14 - 2 : w - 212);
    p.height = static_cast<int16_t>(in.pick(-2, 8));
    int pitch = p.width + in.pick(-3, 3);
    if (flags & kPitchNegative) pitch = -pitch;
    p.pitch = static_cast<int16_t>(pitch);
    p.frameNumber = in.i16();
    char(*const fields[3])[256] = {&p.redExpr, &p.greenExpr, &p.blueExpr};
    for (int i = 0; i < 3; ++i) {
        const std::string_view t = in.text(300);
        set_field(*fields[i], t);
        f.fits = f.fits && t.size() <= FORMULATINT_MAX_EXPR;
        f.normalised[i] = normalised(t);
    }
    f.placement = static_cast<Placement>(flags >> kPlacementShift & 3);

    // Rows start at y * pitch from row 0; a plane holds them all, exactly.
    if (p.width > 0 && p.height > 0) {
        const int last = (p.height - 1) * p.pitch;
        f.lo = last < 0 ? last : 0;
        const int hi = (last > 0 ? last : 0) + p.width;
        f.bytes = static_cast<std::size_t>(hi - f.lo);
    }
    return f;
}

// The planes in `arena`, their bytes from the input.
void lay_out(Frame& f, Arena& arena, Input& in, Flush flush) {
    for (int i = 0; i < 3; ++i) f.planes.plane(f.lo, f.lo + static_cast<std::ptrdiff_t>(f.bytes));
    switch (f.placement) {
    case kApart: break;
    case kGreenIsRed: f.planes.share(1, 0, 0); break;
    case kOnePlane:
        f.planes.share(1, 0, 0);
        f.planes.share(2, 0, 0);
        break;
    case kStaggered:
        f.planes.share(1, 0, 1);
        f.planes.share(2, 0, 2);
        break;
    }
    f.planes.build(arena, flush, in);
}

// The block with its planes in `arena`.
MathColorParams params_in(const Frame& f, const Arena& arena) {
    MathColorParams p = f.params;
    p.redPlane = f.planes.pointer(arena, 0);
    p.greenPlane = f.planes.pointer(arena, 1);
    p.bluePlane = f.planes.pointer(arena, 2);
    return p;
}

std::string describe(const Frame& f) {
    const MathColorParams& p = f.params;
    return "frame " + std::to_string(p.frameNumber) + ", " + std::to_string(p.width) + "x" + std::to_string(p.height) +
           " pitch " + std::to_string(p.pitch) + ", placement " + std::to_string(f.placement) + ", texts \"" +
           formulatint::test::shown(std::string(p.redExpr, strnlen(p.redExpr, 256))) + "\" \"" +
           formulatint::test::shown(std::string(p.greenExpr, strnlen(p.greenExpr, 256))) + "\" \"" +
           formulatint::test::shown(std::string(p.blueExpr, strnlen(p.blueExpr, 256))) + "\"";
}

// The promises of the modes, where the planes are apart and rows do not
// share bytes.
void check_modes(const Frame& f) {
    const MathColorParams p = params_in(f, g_planes);
    if (!f.fits || p.width <= 0 || p.height <= 0) {
        const std::string d = g_planes.difference(g_before);
        if (!d.empty()) fail("a frame that evaluates nothing changed a plane: " + d);
        return;
    }
    if (f.placement != kApart || (p.pitch < p.width && p.pitch > -p.width)) return;
    const bool red_only = f.normalised[1] == "0\n" && f.normalised[2] == "0\n";
    const bool shared = !red_only && f.normalised[0] == f.normalised[1] && f.normalised[0] == f.normalised[2];
    std::vector<bool> pixel(f.bytes);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * p.pitch + x;
            pixel[static_cast<std::size_t>(at - f.lo)] = true;
            const uint8_t r = p.redPlane[at], g = p.greenPlane[at], b = p.bluePlane[at];
            if (red_only && (g != 0 || b != 0)) fail("red-only mode left green or blue non-zero");
            if (shared && (r != g || r != b)) fail("shared mode left the channels different");
        }
    for (int i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < f.bytes; ++j)
            if (!pixel[j] && g_planes.data(i)[j] != g_before.data(i)[j])
                fail("a byte between rows was written: plane " + std::to_string(i) + " byte " + std::to_string(j));
}

void start_afresh() {
    g_engine = Engine{};
    g_parsing = parsing_engine();
    g_lanes = Engine{};
    g_checker = Engine{};
    g_inputs = g_inputs_full = 0;
    g_history.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t flags = in.byte();
    if ((flags & kFresh) || g_inputs >= kInputsPerEngine ||
        (g_engine.records_used == formulatint::kPoolSize && ++g_inputs_full > kInputsWithFullPool))
        start_afresh();
    ++g_inputs;
    g_history.emplace_back(data, data + size);

    Frame f = read_frame(in, flags);
    lay_out(f, g_planes, in, flags & kFlushStart ? Flush::kStart : Flush::kEnd);
    g_parsing_planes.mirror(g_planes);
    g_lanes_planes.mirror(g_planes);
    g_before.mirror(g_planes);
    g_frame = &f;

    Heard parsing_heard, lanes_heard;
    if (flags & kHear) {
        g_parsing.diagnostic_hook = g_lanes.diagnostic_hook = hear;
        g_parsing.diagnostic_context = &parsing_heard;
        g_lanes.diagnostic_context = &lanes_heard;
    }
    g_lanes.replay.lanes = kLanes[flags >> kLanesShift & 3];
    g_lanes.replay.short_blocks = kLanes[flags >> kLanesShift & 3] == formulatint::kLanesBest;
    formulatint::math_color(g_engine, params_in(f, g_planes));
    formulatint::math_color(g_parsing, params_in(f, g_parsing_planes));
    formulatint::math_color(g_lanes, params_in(f, g_lanes_planes));
    g_parsing.diagnostic_hook = g_lanes.diagnostic_hook = nullptr;
    g_parsing.diagnostic_context = g_lanes.diagnostic_context = nullptr;

    std::string d = g_planes.difference(g_parsing_planes);
    if (!d.empty()) fail("replaying and parsing in full wrote different bytes: " + d);
    d = g_lanes_planes.difference(g_parsing_planes);
    if (!d.empty())
        fail("replaying with lanes " + std::to_string(flags >> kLanesShift & 3) +
             " and parsing in full wrote different bytes: " + d);
    d = formulatint::test::differences(g_engine, g_parsing);
    if (!d.empty()) fail("replaying and parsing in full left different engines:\n" + d);
    d = formulatint::test::differences(g_lanes, g_parsing);
    if (!d.empty()) fail("replaying with lanes and parsing in full left different engines:\n" + d);
    const std::vector<Diagnostic>& told = parsing_heard.diagnostics;
    for (std::size_t i = 0; i < told.size() || i < lanes_heard.diagnostics.size(); ++i)
        if (i >= told.size() || i >= lanes_heard.diagnostics.size() || !same(told[i], lanes_heard.diagnostics[i]))
            fail("replaying told diagnostic " + std::to_string(i) + " otherwise (" + std::to_string(told.size()) +
                 " told when parsing in full, " + std::to_string(lanes_heard.diagnostics.size()) + " when replaying)");
    if (g_engine.set_up && g_engine.parse_error != 0) fail("a parse was abandoned");
    check_modes(f);

    formulatint::initParser(g_checker);
    if (f.fits)
        for (const std::string& text : f.normalised) check_diagnostics(text);
    g_frame = nullptr;
    return 0;
}
