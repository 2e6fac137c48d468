// Whole frames with replay against frames parsed in full: an engine that
// replays, one with replay switched off and the shipped module (which
// replays) run the same random texts on the same random pictures, frame
// after frame with their state carried on; planes, parse results and the
// engines must agree after every frame. Clones of engines against engines
// with the same history, and frames evaluated at once on clones against
// the same frames in sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine_state.h"
#include "module_loader.h"
#include "picture.h"
#include "text_generator.h"

namespace formulatint::test {
namespace {

// A text the effect takes (at most 126 characters): anything the
// generator makes, often with state (counters, rnd), sometimes faulty.
std::string any_text(TextGenerator& gen) {
    static const char* const stateful[] = {"t=t+1",
                                           "rnd(255)",
                                           "q=q+r/8\nq-x",
                                           "a=x*2\nb=a+y\n(a+b)/4",
                                           "s=sig(r-g)*s+1",
                                           "n0=n1=n2+1\nn2=n0*2",
                                           "1+",
                                           "(r+g+b)/3",
                                           "u=rnd(g)+u/2",
                                           "r=255-r\nr"};
    for (;;) {
        std::string t;
        switch (gen.below(5)) {
        case 0: t = gen.pick(stateful); break;
        case 1: t = gen.soup(); break;
        case 2: t = gen.structured(); break;
        case 3: t = gen.pixel_expression(1 + gen.below(4)); break;
        default: t = gen.expression(1 + gen.below(4)); break;
        }
        if (t.size() <= FORMULATINT_MAX_EXPR) return t;
    }
}

// Three texts for one frame, in one of the three modes.
std::array<std::string, 3> frame_texts(TextGenerator& gen, std::string (*make)(TextGenerator&)) {
    switch (gen.below(3)) {
    case 0: return {make(gen), gen.chance(0.5) ? "" : "0", gen.chance(0.5) ? "" : "0"};
    case 1: {
        const std::string t = make(gen);
        return {t, t, t};
    }
    default: return {make(gen), gen.chance(0.1) ? " " : make(gen), make(gen)};
    }
}

struct Run {
    std::string texts[3];
    int width, pitch, height;
};

// Runs `frames` frames of random texts on three engines: `replaying` as it
// is, one with replay off, and the module; every frame must agree. A
// `first` text, when given, is the red text of each run's first frame.
void compare_frames(uint32_t seed, int runs, int frames, std::string (*make)(TextGenerator&), Engine& replaying,
                    const char* first = nullptr) {
    TextGenerator gen(seed);
    std::mt19937 rng(seed);
    for (int run = 0; run < runs; ++run) {
        const Engine settings = replaying;  // the switches the caller set
        replaying = Engine{};
        replaying.replay.lanes = settings.replay.lanes;
        replaying.replay.short_blocks = settings.replay.short_blocks;
        Engine parsing;
        parsing.replay.off = true;
        planefx::test::LoadedModule so("formulatint", /*fresh=*/true);
        const auto module = so.fn<iMathColor0_fn>("iMathColor0");
        const int16_t* module_parse_error = so.var<int16_t>("gParseErr");

        auto texts = frame_texts(gen, make);
        const int width = 1 + gen.below(70), height = 1 + gen.below(5);
        const int pitch = width + gen.below(3);
        for (int frame = 0; frame < frames; ++frame) {
            if (frame == 0 && first) texts = {first, "", ""};
            else if (frame == 1 && first) texts = frame_texts(gen, make);
            else if (gen.chance(0.3)) texts = frame_texts(gen, make);
            Picture a(width, pitch, height);
            a.planes.fill_random(rng);
            a.texts(texts[0], texts[1], texts[2]);
            a.params.frameNumber = static_cast<int16_t>(frame);
            Picture b = a, m = a;
            math_color(replaying, a.params);
            math_color(parsing, b.params);
            module(&m.params);
            const std::string where = "run " + std::to_string(run) + ", frame " + std::to_string(frame) + ": \"" +
                                      shown(texts[0]) + "\" | \"" + shown(texts[1]) + "\" | \"" + shown(texts[2]) +
                                      "\", " + std::to_string(width) + "x" + std::to_string(height);
            ASSERT_TRUE(a.planes == b.planes) << where;
            ASSERT_TRUE(m.planes == b.planes) << where;
            ASSERT_EQ(*module_parse_error, parsing.parse_error) << where;
            ASSERT_EQ(differences(replaying, parsing), "") << where;
        }
    }
}

TEST(FormulatintReplay, FramesAsParsedInFull) {
    Engine replaying;
    compare_frames(31, 150, 4, any_text, replaying);
}

// A text that reads only the pixel, often one that makes NaNs of either
// sign, infinities, negative zeros or denormals from some pixels.
std::string pixel_text(TextGenerator& gen) {
    // clang-format off
    static const char* const odd[] = {
        "(r-128)/(g-128)", "-(r-128)/(g-128)+(g-128)/(r-128)", "sqrt(r-128)*(0/0)", "-(0/0)*sqrt(g-b)",
        "ln(r-100)+ln(100-g)", "-(r-r)", "1e-310*r-1e-310*g", "7e-330/(b-128)", "(x-y)/(r-g)*-(b-b)",
        "abs(-(g-g))+sig(r-b)*0", "-abs((r-g)/(b-b))", "sig(0/0)-sig(-(0/0))", "1e400*(r-g)",
        "(r+g)^((b-128)/(x-3))", "   ", "1+\n(r-g)/(b-x)", "-x/(r-g)\n(b-g)/(r-x)+", "exp(r)*-exp(g)/exp(b)",
        // Results at the edges of the samples.
        "r-0.5", "0.5+(g-g)", "b/2",
        // Variables the first frame gives odd values: NaNs of both signs,
        // -0, a denormal, an infinity.
        "n+p", "p*n-r", "(n+r)*(p-g)", "r*z", "-z+p*0", "z/(r-g)", "d*r-d", "d/(b+1)", "i-i*(r-128)", "-i/i",
        // A NaN the same at every pixel meeting NaNs of each pixel.
        "p+(r-r)/(b-b)", "(g-g)/(r-r)*p", "n*-((x-x)/(g-g))",
    };
    // clang-format on
    for (;;) {
        std::string t = gen.chance(0.5) ? std::string(gen.pick(odd)) : gen.pixel_expression(1 + gen.below(4));
        if (gen.chance(0.2)) t += "\n" + gen.pixel_expression(2);
        if (t.size() <= FORMULATINT_MAX_EXPR) return t;
    }
}

// Pure texts several pixels at a time, in each width the processor has and
// in the long blocks and the short ones (kept for texts with more values at
// once than the long ones hold), against the same frames parsed in full one
// pixel at a time.
TEST(FormulatintReplay, LanesAsOnePixelAtATime) {
    int widths = 0;
    for (const Lanes lanes : {kLanesNone, kLanesTwo, kLanesFour})
        for (const bool short_blocks : {false, true}) {
            Engine replaying;
            if (lanes != kLanesNone && !lanes_available(replaying, lanes)) continue;
            if (lanes == kLanesNone && short_blocks) continue;
            replaying.replay.lanes = lanes;
            replaying.replay.short_blocks = short_blocks;
            compare_frames(41 + lanes + 8 * short_blocks, 200, 4, pixel_text, replaying,
                           "n=0/0\np=-n\nz=-0\nd=7e-320\ni=1e400");
            if (HasFatalFailure()) return;
            widths += !short_blocks;
        }
    EXPECT_GE(widths, 2) << "no lanes in this build";
}

// Planes that share bytes within a row, the green plane a byte or a few
// after the red one and the blue one after or before it: each pixel's writes
// change what the next pixels read, so pure texts in lanes must give what
// one pixel at a time gives (the first frame records the tapes, the second
// replays them). Planes that are the same, or apart by a row, keep lanes.
TEST(FormulatintReplay, PlanesSharingBytesWithinARow) {
    struct Case {
        int green, blue;  // offsets from the red plane, in one buffer
        const char* texts[3];
    };
    const Case cases[] = {
        {1, 2, {"g", "b", "r"}},          {1, 2, {"(r+g+b)/3", "(r+g+b)/3", "(r+g+b)/3"}},
        {3, -5, {"r+x", "g*2-b", "b+y"}}, {-1, 1, {"255-g", "", ""}},
        {0, 0, {"b+1", "r+1", "g+1"}},    {40, 80, {"g", "b", "r"}},
        {0, 0, {"g", "b", "r"}},          {0, 40, {"b", "x", "r"}},
    };
    constexpr int kWidth = 40, kHeight = 3, kMargin = 8;
    std::mt19937 rng(17);
    for (const Case& c : cases)
        for (const Lanes lanes : {kLanesNone, kLanesTwo, kLanesFour}) {
            Engine replaying, parsing;
            if (lanes != kLanesNone && !lanes_available(replaying, lanes)) continue;
            replaying.replay.lanes = lanes;
            parsing.replay.off = true;
            for (int frame = 0; frame < 2; ++frame) {
                // One buffer holds the three planes at their offsets.
                std::vector<uint8_t> memory((kHeight - 1) * kWidth + kWidth + 2 * 80 + 2 * kMargin);
                for (uint8_t& v : memory) v = static_cast<uint8_t>(rng());
                std::vector<uint8_t> parsed = memory;
                for (std::vector<uint8_t>* m : {&memory, &parsed}) {
                    Picture p(kWidth, kWidth, kHeight);
                    p.texts(c.texts[0], c.texts[1], c.texts[2]);
                    p.params.redPlane = m->data() + kMargin + 80;
                    p.params.greenPlane = p.params.redPlane + c.green;
                    p.params.bluePlane = p.params.redPlane + c.blue;
                    math_color(m == &memory ? replaying : parsing, p.params);
                }
                ASSERT_EQ(memory, parsed)
                    << "green at " << c.green << ", blue at " << c.blue << ", \"" << c.texts[0] << "\" \"" << c.texts[1]
                    << "\" \"" << c.texts[2] << "\", lanes " << lanes << ", frame " << frame;
                ASSERT_EQ(differences(replaying, parsing), "");
            }
        }
}

// --- clones, and frames at once ----------------------------------------------

// A picture of the frame with random planes, the texts and the number set.
Picture random_frame(const std::array<std::string, 3>& texts, int width, int pitch, int height, int frame,
                     std::mt19937& rng) {
    Picture p(width, pitch, height);
    p.planes.fill_random(rng);
    p.texts(texts[0], texts[1], texts[2]);
    p.params.frameNumber = static_cast<int16_t>(frame);
    return p;
}

// Runs the frame on a copy of p, so that p stays for another engine.
planefx::test::Rgb evaluated(Engine& engine, const Picture& p) {
    Picture q = p;
    math_color(engine, q.params);
    return q.planes;
}

// What a text computes from x and values that stay the same for a frame is
// kept from row to row for the first columns: rows wider than those kept,
// frames whose frame number, width or texts change what is kept, and
// values of y beside them, each frame against the same frame parsed in full.
TEST(FormulatintReplay, ColumnsKeptFromRowToRow) {
    struct Case {
        int width;
        const char* texts[3];
    };
    const Case frames[] = {
        {2100, {"sin(x/10)*127+128", "g*0.5+y/8", "abs(b-128)*2"}},
        {2100, {"sin(x/10)*127+128", "g*0.5+y/8", "abs(b-128)*2"}},
        {2047, {"sin(x/10)*127+128", "cos(x/10)*127+128", "r"}},
        {2049, {"x/(frame+1)+sqrt(r)", "(x*255/width)^1.5/16", "ln(x+1)*30-y"}},
        {2049, {"x/(frame+1)+sqrt(r)", "(x*255/width)^1.5/16", "ln(x+1)*30-y"}},
        {2048, {"x/(frame+1)+sqrt(r)", "(x*255/width)^1.5/16", "ln(x+1)*30-y"}},
        {40, {"sin(x/y)*99+b", "atan(x-20)*80+128", "exp(x/9)/(r+1)"}},
        {2100, {"sin(x/y)*99+b", "atan(x-20)*80+128", "exp(x/9)/(r+1)"}},
        {2100, {"x/7", "x/7", "x/7"}},
    };
    std::mt19937 rng(23);
    for (const Lanes lanes : {kLanesTwo, kLanesFour}) {
        Engine replaying, parsing;
        if (!lanes_available(replaying, lanes)) continue;
        replaying.replay.lanes = lanes;
        parsing.replay.off = true;
        int number = 0;
        for (const Case& c : frames) {
            const Picture p = random_frame({c.texts[0], c.texts[1], c.texts[2]}, c.width, c.width, 3, number, rng);
            ASSERT_TRUE(evaluated(replaying, p) == evaluated(parsing, p))
                << "frame " << number << ", " << c.width << " wide: \"" << c.texts[0] << "\" | \"" << c.texts[1]
                << "\" | \"" << c.texts[2] << "\", lanes " << lanes;
            ASSERT_EQ(differences(replaying, parsing), "") << "frame " << number;
            ++number;
        }
    }
}

// A clone goes on as an engine with the same history, even once the
// original is gone: nothing of it points into the original.
TEST(FormulatintClone, GoesOnAsTheOriginal) {
    TextGenerator gen(51);
    std::mt19937 rng(51);
    for (int run = 0; run < 150; ++run) {
        auto original = std::make_unique<Engine>();
        Engine same_history, copy;
        auto texts = frame_texts(gen, any_text);
        const int width = 1 + gen.below(40), height = 1 + gen.below(4);
        int frame = 0;
        const int before = gen.below(4);  // 0: a clone of a fresh engine
        for (; frame < before; ++frame) {
            if (gen.chance(0.3)) texts = frame_texts(gen, any_text);
            const Picture p = random_frame(texts, width, width, height, frame, rng);
            ASSERT_TRUE(evaluated(*original, p) == evaluated(same_history, p));
        }
        clone(copy, *original);
        // References compare as records of either engine: one of the copy's
        // still into the original would be in neither.
        ASSERT_EQ(differences(copy, same_history), "") << "run " << run;
        // Whatever pointed into the original now points into freed memory.
        original.reset();
        for (; frame < before + 3; ++frame) {
            if (gen.chance(0.3)) texts = frame_texts(gen, any_text);
            const Picture p = random_frame(texts, width, width, height, frame, rng);
            const std::string where = "run " + std::to_string(run) + ", frame " + std::to_string(frame) + ": \"" +
                                      shown(texts[0]) + "\" | \"" + shown(texts[1]) + "\" | \"" + shown(texts[2]) +
                                      "\"";
            ASSERT_TRUE(evaluated(copy, p) == evaluated(same_history, p)) << where;
            ASSERT_EQ(copy.parse_error, same_history.parse_error) << where;
            ASSERT_EQ(differences(copy, same_history), "") << where;
        }
    }
}

// Texts of each kind the rule tells apart, and whether it lets their
// frames run at once (once a frame of them has run).
const struct RuleCase {
    const char* texts[3];
    bool independent;
} kRuleCases[] = {
    {{"sin(x/10)*127+128", "g*0.5+y/8", "abs(b-128)*2"}, true},
    {{"(r+g+b)/3", "(r+g+b)/3", "(r+g+b)/3"}, true},
    {{"sqrt(r*g)+frame*width/height", "", ""}, true},
    {{"b", "r", "g"}, true},
    {{"k+r", "k*2", "g"}, true},  // k is made by the first frame and never assigned
    {{"t=t+1", "g", "b"}, false},
    {{"a=x*2\nb=a+y\n(a+b)/4", "g", "b"}, false},
    {{"r", "rnd(255)", "b"}, false},
    // A first text that completes no line takes the last text of the
    // pixel before, the previous frame's at a frame's first pixel...
    {{"r+", "g", "b"}, false},
    // ...unless no text completes one: then every pixel takes the same value.
    {{"r+", "", ""}, true},
    {{"(", "g+", "b*"}, true},
    // A later text that completes none takes the text before it at the same pixel.
    {{"1+\n(r-g)/(b-x)", "(", "b+"}, true},
};

// Texts of one kind or another, for a whole run of frames.
std::string run_text(TextGenerator& gen) { return gen.chance(0.5) ? any_text(gen) : pixel_text(gen); }

// Frames of fixed texts and changing sizes, as a host runs them: in
// sequence on one engine until frames_independent says yes after a frame,
// then each on one of a few clones taken there, dealt in a shuffled order;
// every frame must be what the same frames give in sequence on one engine.
TEST(FormulatintFrames, AtOnceOnClonesAsInSequence) {
    TextGenerator gen(61);
    std::mt19937 rng(61);
    int independent_runs = 0, sequential_runs = 0;
    for (int run = 0; run < 300; ++run) {
        auto texts = frame_texts(gen, run_text);
        if (run % 8 == 0) {
            const RuleCase& c = kRuleCases[run / 8 % std::size(kRuleCases)];
            texts = {c.texts[0], c.texts[1], c.texts[2]};
        }
        constexpr int kFrames = 24;
        std::vector<Picture> frames;
        for (int frame = 0; frame < kFrames; ++frame) {
            // Now and then a frame without pixels, or without rows.
            const int width = gen.chance(0.1) ? 0 : 1 + gen.below(40);
            const int height = gen.chance(0.1) ? 0 : 1 + gen.below(4);
            frames.push_back(random_frame(texts, width, width + gen.below(3), height, frame, rng));
        }
        Engine sequence, engine;
        std::vector<planefx::test::Rgb> want, got(kFrames);
        for (const Picture& p : frames) want.push_back(evaluated(sequence, p));
        int first_at_once = kFrames;
        for (int frame = 0; frame < kFrames; ++frame) {
            got[frame] = evaluated(engine, frames[frame]);
            if (frames_independent(engine, frames[frame].params)) {
                first_at_once = frame + 1;
                break;
            }
        }
        std::vector<int> order;
        for (int frame = first_at_once; frame < kFrames; ++frame) order.push_back(frame);
        std::shuffle(order.begin(), order.end(), rng);
        Engine clones[3];
        for (Engine& c : clones) clone(c, engine);
        for (int frame : order) got[frame] = evaluated(clones[rng() % 3], frames[frame]);
        for (int frame = 0; frame < kFrames; ++frame)
            ASSERT_TRUE(got[frame] == want[frame])
                << "run " << run << ", frame " << frame << " (at once from frame " << first_at_once << "): \""
                << shown(texts[0]) << "\" | \"" << shown(texts[1]) << "\" | \"" << shown(texts[2]) << "\"";
        ++(first_at_once < kFrames ? independent_runs : sequential_runs);
    }
    // Both ways are taken often enough to be tested.
    EXPECT_GT(independent_runs, 60);
    EXPECT_GT(sequential_runs, 60);
}

// Which texts the rule lets run at once, after how many frames of a few
// pixels each.
TEST(FormulatintFrames, WhichTextsRunAtOnce) {
    std::mt19937 rng(71);
    for (const RuleCase& c : kRuleCases) {
        const std::array<std::string, 3> texts = {c.texts[0], c.texts[1], c.texts[2]};
        Engine engine;
        Picture first = random_frame(texts, 5, 5, 2, 0, rng);
        EXPECT_FALSE(frames_independent(engine, first.params)) << "before any frame: " << shown(c.texts[0]);
        // A frame without pixels records nothing.
        Picture empty = random_frame(texts, 0, 0, 3, 0, rng);
        math_color(engine, empty.params);
        EXPECT_FALSE(frames_independent(engine, empty.params)) << "after no pixels: " << shown(c.texts[0]);
        math_color(engine, first.params);
        EXPECT_EQ(frames_independent(engine, first.params), c.independent)
            << "\"" << shown(c.texts[0]) << "\" | \"" << shown(c.texts[1]) << "\" | \"" << shown(c.texts[2]) << "\"";
        // The tapes are those of these texts, not of others.
        Picture other = random_frame({"r+1", "g", "b"}, 5, 5, 2, 1, rng);
        EXPECT_FALSE(frames_independent(engine, other.params)) << shown(c.texts[0]);
    }
    // A diagnostic hook hears every evaluation of a faulty text in order:
    // at each of the 10 pixels the faulty line, and that the text completed
    // no line.
    Engine heard;
    int faults = 0;
    heard.diagnostic_hook = [](void* count, const Diagnostic&) { ++*static_cast<int*>(count); };
    heard.diagnostic_context = &faults;
    Picture p = random_frame({"r+", "", ""}, 5, 5, 2, 0, rng);
    math_color(heard, p.params);
    EXPECT_FALSE(frames_independent(heard, p.params));
    EXPECT_EQ(faults, 2 * 10);
}

// A frame in bands of rows, as a host splits a still: its first row on the
// engine, then, where frames_independent says yes, the other rows in bands
// on clones taken there, in a shuffled order, the engine taking back the
// clone of the last row; else the rest of the frame on the engine. The
// bytes must be those of the whole frame on one engine, and the engine go
// on to the next frame (any texts) as that one does.
TEST(FormulatintBands, RowsOnClonesAsTheWholeFrame) {
    TextGenerator gen(81);
    std::mt19937 rng(81);
    int banded = 0, whole = 0;
    for (int run = 0; run < 400; ++run) {
        auto texts = frame_texts(gen, run_text);
        if (run % 8 == 0) {
            const RuleCase& c = kRuleCases[run / 8 % std::size(kRuleCases)];
            texts = {c.texts[0], c.texts[1], c.texts[2]};
        }
        const int width = gen.chance(0.05) ? 0 : 1 + gen.below(30);
        const int height = 1 + gen.below(12);
        const Picture frame = random_frame(texts, width, width + gen.below(3), height, 0, rng);
        const Picture next = random_frame(gen.chance(0.5) ? texts : frame_texts(gen, run_text), 1 + gen.below(9), 9,
                                          1 + gen.below(3), 1, rng);
        Engine sequence;
        const planefx::test::Rgb want = evaluated(sequence, frame);
        const planefx::test::Rgb want_next = evaluated(sequence, next);

        // Every count of bands over the rows after the first, and bands of
        // one to three rows (some empty).
        std::vector<std::vector<int>> cuts;
        for (int n = 1; n < height; ++n) {
            std::vector<int> c = {1};
            for (int i = 0; i < n; ++i) c.push_back(c.back() + (height - 1) / n + (i < (height - 1) % n ? 1 : 0));
            cuts.push_back(c);
        }
        std::vector<int> uneven = {1};
        while (uneven.back() < height) uneven.push_back(std::min(height, uneven.back() + gen.below(4)));
        cuts.push_back(uneven);
        for (const std::vector<int>& c : cuts) {
            Engine engine;
            Picture q = frame;
            math_color_rows(engine, q.params, 0, 1);
            if (frames_independent(engine, q.params)) {
                std::vector<int> order(c.size() - 1);
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), rng);
                std::vector<Engine> clones(order.size());
                for (Engine& e : clones) clone(e, engine);
                for (int i : order) math_color_rows(clones[i], q.params, c[i], c[i + 1]);
                // The last band that has rows ran the last row.
                for (std::size_t i = order.size(); i-- > 0;)
                    if (c[i] < c[i + 1]) {
                        clone(engine, clones[i]);
                        break;
                    }
                ++banded;
            } else {
                math_color_rows(engine, q.params, 1, height);
                ++whole;
            }
            const std::string what = "run " + std::to_string(run) + ", " + std::to_string(width) + "x" +
                                     std::to_string(height) + ": \"" + shown(texts[0]) + "\" | \"" + shown(texts[1]) +
                                     "\" | \"" + shown(texts[2]) + "\"";
            ASSERT_TRUE(q.planes == want) << what;
            ASSERT_TRUE(evaluated(engine, next) == want_next) << what << ", the frame after";
        }
    }
    // Both ways are taken often enough to be tested.
    EXPECT_GT(banded, 300);
    EXPECT_GT(whole, 300);
}

}  // namespace
}  // namespace formulatint::test
