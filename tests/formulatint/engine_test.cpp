// Engines as their users hold them: several in one process, each on its own
// variables, generator and results, the module's own among them; reset by
// assigning a fresh one.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_state.h"
#include "picture.h"

namespace formulatint::test {
namespace {

// Texts that leave traces in an engine: variables carried from pixel to
// pixel and frame to frame, rnd draws, new names, faulty lines.
struct Run {
    const char* texts[3];
};
const Run kRuns[] = {
    {{"t=t+1", "rnd(255)", "q=q+r/8"}},
    {{"rnd(100)+t", "t=t*2+1\nt-1", "1+"}},
    {{"(r+g+b)/3", "(r+g+b)/3", "(r+g+b)/3"}},
    {{"n=n+x\nn/4", "", ""}},
};
constexpr int kFrames = 5;

// One frame of run `which`: a 6x4 picture (pitch 9) filled from the frame
// number, so that every run sees the same pictures.
Picture frame_picture(int which, int frame) {
    Picture p(6, 9, 4);
    std::mt19937 rng(static_cast<uint32_t>(100 * which + frame));
    p.planes.fill_random(rng);
    const auto& t = kRuns[which].texts;
    p.texts(t[0], t[1], t[2]);
    p.params.frameNumber = static_cast<int16_t>(frame);
    return p;
}

// Each run alone on a fresh engine, with what it wrote frame by frame.
struct Solo {
    Engine engine;
    std::vector<planefx::test::Rgb> frames;
};

void run_solo(int which, Solo& solo) {
    for (int f = 0; f < kFrames; ++f) {
        Picture p = frame_picture(which, f);
        math_color(solo.engine, p.params);
        solo.frames.push_back(p.planes);
    }
}

// Three engines of their own and the module's (untouched before in this
// process), frames taken in turn: each writes what it writes alone, and
// ends as it ends alone.
TEST(FormulatintEngines, InterleavedEnginesMatchSoloRuns) {
    Solo solo[4];
    for (int w = 0; w < 4; ++w) run_solo(w, solo[w]);

    Engine engines[3];
    for (int f = 0; f < kFrames; ++f)
        for (int w = 0; w < 4; ++w) {
            Picture p = frame_picture(w, f);
            if (w < 3) {
                math_color(engines[w], p.params);
            } else {
                iMathColor0(&p.params);
                EXPECT_EQ(gParseErr, solo[w].engine.parse_error) << "frame " << f;
            }
            EXPECT_TRUE(p.planes == solo[w].frames[static_cast<size_t>(f)]) << "run " << w << ", frame " << f;
        }
    for (int w = 0; w < 3; ++w) EXPECT_EQ(differences(engines[w], solo[w].engine), "") << "run " << w;
}

// Assigning a fresh engine forgets everything: the next frames come out as
// those of a new engine, and the engine is one.
TEST(FormulatintEngines, ResetByAssignment) {
    Engine e;
    for (int f = 0; f < kFrames; ++f) {
        Picture p = frame_picture(1, f);
        math_color(e, p.params);
    }
    e = Engine{};
    EXPECT_EQ(differences(e, Engine{}), "");

    Solo fresh;
    run_solo(1, fresh);
    for (int f = 0; f < kFrames; ++f) {
        Picture p = frame_picture(1, f);
        math_color(e, p.params);
        EXPECT_TRUE(p.planes == fresh.frames[static_cast<size_t>(f)]) << "frame " << f;
    }
    EXPECT_EQ(differences(e, fresh.engine), "");
}

}  // namespace
}  // namespace formulatint::test
