// A frame of a banded effect split into bands of rows gives the bytes of one
// call on the whole picture, padding included: for pictures of odd sizes,
// every band count the picture allows and random uneven cuts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "effects/effect.h"
#include "host_support.h"
#include "effects/module.h"
#include "module_loader.h"
#include "effects/param.h"

namespace planefx::test {
namespace {

using host::Effect;
using host::Frame;
using host::Runner;
using host::Value;
using media::Picture;

// Every byte random, the rows' padding included, so a band that writes
// outside its rows, or starts a plane at the wrong row, shows.
Picture random_picture(int width, int height, int pitch, int planes, std::uint32_t seed) {
    Picture p = planes == 3 ? Picture::rgb(width, height, pitch) : Picture::grey(width, height, pitch);
    std::mt19937 rng(seed);
    for (int i = 0; i < planes; ++i)
        for (std::size_t k = 0; k < static_cast<std::size_t>(pitch) * height; ++k)
            p.plane(i)[k] = static_cast<std::uint8_t>(rng());
    return p;
}

Picture copy_of(const Picture& p) {
    Picture c = p.planes() == 3 ? Picture::rgb(p.width(), p.height(), p.pitch())
                                : Picture::grey(p.width(), p.height(), p.pitch());
    c.copy_from(p);
    return c;
}

bool same_bytes(const Picture& a, const Picture& b) {
    if (!a.same_geometry(b)) return false;
    for (int i = 0; i < a.planes(); ++i)
        if (std::memcmp(a.plane(i), b.plane(i), a.plane_size()) != 0) return false;
    return true;
}

struct Case {
    const char* name;
    const char* effect;
    std::vector<std::pair<const char*, const char*>> options;  // as on the command line
    // mattemix: the matte's size as a fraction of the picture's (0: none);
    // lensshift: the map's.
    double matte = 0;
};

const Case kCases[] = {
    {"toneshift_all_three", "toneshift", {{"hue", "-200"}, {"saturation", "37"}, {"lightness", "-20"}}},
    {"toneshift_hue", "toneshift", {{"hue", "85"}}},
    {"mattemix_plain_opacity", "mattemix", {{"opacity", "140"}}},
    {"mattemix_plain_short_narrow_matte", "mattemix", {}, 0.6},
    {"mattemix_key_full_matte", "mattemix", {{"mode", "key"}, {"key", "10,200,30"}}, 1.0},
    {"mattemix_range_outside",
     "mattemix",
     {{"mode", "range-outside"}, {"key", "60,0,90"}, {"key-upper", "200,100,160"}},
     0.3},
    {"mattemix_range_inside",
     "mattemix",
     {{"mode", "range-inside"}, {"key", "0,40,0"}, {"key-upper", "220,255,250"}},
     0.9},
    // The runner's bands on the module's code linked in: each band starts
    // its own destination rows (from the source or --fill), lensshift's
    // smoothing follows the bands, ringunwrap's bands land turned.
    {"lensshift_wrap_smoothed", "lensshift", {{"displace-x", "2.5"}, {"wrap", ""}, {"smooth", "2"}}, 0.7},
    {"lensshift_fill_wide_map", "lensshift", {{"displace-y", "-3"}, {"fill", "10,20,30"}}, 1.5},
    {"ringunwrap_wrap", "ringunwrap", {{"zoom", "0.7"}, {"wrap", ""}}},
    {"ringunwrap_fill_offsets", "ringunwrap", {{"radius-offset", "-4.5"}, {"angle-offset", "9"}, {"fill", "200,0,5"}}},
    // formulatint's first row on its engine, then, for texts that read
    // nothing but the pixel, the other rows on clones; else the whole frame
    // on the engine, which must end as after one call either way.
    {"formulatint_pixel", "formulatint", {{"red", "r*0.5+x"}, {"green", "(g-y)*1.5"}, {"blue", "sin(x/7)*120+b/2"}}},
    {"formulatint_shared", "formulatint", {{"red", "(r+g+b)/3+y"}, {"green", "(r+g+b)/3+y"}, {"blue", "(r+g+b)/3+y"}}},
    {"formulatint_counter", "formulatint", {{"red", "t=t+1"}, {"green", "g"}, {"blue", "t*3"}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Banded : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        REQUIRE_MODULE(c.effect);
        effect_ = host::find_effect(c.effect);
        ASSERT_NE(effect_, nullptr);
        ASSERT_TRUE(effect_->banded);
        // formulatint's bands are its engine's code, which it runs only
        // with the module linked in.
        module_ = effect_->in_order
                      ? std::make_unique<host::Module>(c.effect, host::Entry(&iMathColor0))
                      : std::make_unique<host::Module>(
                            std::filesystem::path(module_path(c.effect)).parent_path().string(), c.effect);
        for (const host::Param& p : effect_->params) values_.push_back(host::default_value(p));
        for (const auto& [name, text] : c.options)
            values_[row_of(*effect_, name)] = host::parse_value(effect_->params[row_of(*effect_, name)], text);
        if (effect_ == host::find_effect("mattemix")) {
            values_[row_of(*effect_, "foreground")].given = true;
            values_[row_of(*effect_, "alpha")].given = c.matte > 0;
        }
        runner_ = effect_->make(*module_, values_);
    }

    // An effect that keeps state starts each comparison afresh.
    void fresh() {
        if (effect_->in_order) runner_ = effect_->make(*module_, values_);
    }

    // A frame of the picture with the case's side pictures, prepared as the
    // run prepares it.
    Frame frame_of(const Picture& source, const std::vector<std::shared_ptr<const Picture>>& inputs) {
        Frame f;
        f.source = copy_of(source);
        f.inputs = inputs;
        runner_->prepare(f);
        return f;
    }

    std::vector<std::shared_ptr<const Picture>> inputs_for(int width, int height, std::uint32_t seed) {
        std::vector<std::shared_ptr<const Picture>> inputs(effect_->params.size());
        if (effect_ == host::find_effect("lensshift")) {
            const double m = GetParam().matte;
            const int mw = std::max(1, static_cast<int>(width * m)), mh = std::max(1, static_cast<int>(height * m));
            inputs[row_of(*effect_, "map")] = std::make_shared<Picture>(random_picture(mw, mh, mw + 3, 1, seed + 3));
        }
        if (effect_ != host::find_effect("mattemix")) return inputs;
        // Another pitch than the background's: each picture keeps its own.
        inputs[row_of(*effect_, "foreground")] =
            std::make_shared<Picture>(random_picture(width, height, width + 5, 3, seed + 1));
        if (const double m = GetParam().matte; m > 0) {
            const int mw = std::max(1, static_cast<int>(width * m)), mh = std::max(1, static_cast<int>(height * m));
            inputs[row_of(*effect_, "alpha")] = std::make_shared<Picture>(random_picture(mw, mh, mw, 1, seed + 2));
        }
        return inputs;
    }

    // Each band [cuts[i], cuts[i + 1]) in turn against one whole call; for
    // an effect that keeps state, the frame after it too (`next`, run whole
    // after the whole call).
    void expect_bands_match(const Picture& whole, const Picture& next, const Picture& source,
                            const std::vector<std::shared_ptr<const Picture>>& inputs, const std::vector<int>& cuts) {
        fresh();
        Frame f = frame_of(source, inputs);
        if (runner_->start_bands(f)) {
            for (std::size_t i = 0; i + 1 < cuts.size(); ++i) runner_->process_rows(f, cuts[i], cuts[i + 1] - cuts[i]);
            runner_->finish_bands(f);
        }
        std::string bands;
        for (int c : cuts) bands += " " + std::to_string(c);
        EXPECT_TRUE(same_bytes(f.result(), whole))
            << source.width() << "x" << source.height() << ", bands cut at" << bands;
        if (!effect_->in_order) return;
        Frame after = frame_of(source, inputs);
        after.index = 1;
        runner_->process(after);
        EXPECT_TRUE(same_bytes(after.result(), next))
            << "the frame after " << source.width() << "x" << source.height() << ", bands cut at" << bands;
    }

    const Effect* effect_ = nullptr;
    std::unique_ptr<host::Module> module_;
    std::vector<Value> values_;
    std::unique_ptr<Runner> runner_;
};

TEST_P(Banded, EveryBandCountGivesTheBytesOfOneCall) {
    // Odd sizes, a single row or column, and pitches beyond the width.
    const struct {
        int width, height, pitch;
    } sizes[] = {{37, 23, 64}, {1, 1, 1}, {5, 1, 7}, {1, 9, 3}, {64, 17, 64}, {63, 40, 100}};
    std::mt19937 rng(7);
    for (const auto& s : sizes) {
        const std::uint32_t seed = static_cast<std::uint32_t>(s.width * 1000 + s.height);
        const Picture source = random_picture(s.width, s.height, s.pitch, 3, seed);
        const auto inputs = inputs_for(s.width, s.height, seed);
        fresh();
        Frame whole = frame_of(source, inputs);
        runner_->process(whole);
        Frame next = frame_of(source, inputs);
        next.index = 1;
        runner_->process(next);
        if (s.width * s.height > 100) {
            ASSERT_FALSE(same_bytes(whole.result(), source)) << "the case changes nothing to compare";
        }

        // Every count n of even bands: sizes that differ by one at most, the
        // larger first, built up band by band (any cut must do, and this one
        // is not the run's own rule copied).
        for (int n = 1; n <= s.height; ++n) {
            std::vector<int> cuts = {0};
            for (int i = 0; i < n; ++i) cuts.push_back(cuts.back() + s.height / n + (i < s.height % n ? 1 : 0));
            ASSERT_EQ(cuts.back(), s.height);
            expect_bands_match(whole.result(), next.result(), source, inputs, cuts);
        }
        // Uneven bands, one to six rows and more.
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<int> cuts = {0};
            while (cuts.back() < s.height)
                cuts.push_back(std::min(s.height, cuts.back() + 1 + static_cast<int>(rng() % 6)));
            expect_bands_match(whole.result(), next.result(), source, inputs, cuts);
        }
    }
}

// The effects whose bands run the module's code linked into the program
// band only the program's own module: one given from elsewhere (here the
// test's, which is not where the test program would look unasked) might be
// another build, whose bytes the linked code need not give.
TEST(Banded, OnlyTheProgramsOwnModuleRunsOnLinkedCode) {
    const struct {
        const char* effect;
        bool linked_code;   // its bands are not calls of the module
        host::Entry entry;  // of the right type; never called
    } cases[] = {{"lensshift", true, host::Entry(static_cast<iRefract0_fn>([](RefractParams*) {}))},
                 {"ringunwrap", true, host::Entry(static_cast<iPolar2Cartesian0_fn>([](Polar2CartesianParams*) {}))},
                 {"toneshift", false, host::Entry(static_cast<iHSL0_fn>([](HslParams*) {}))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        const Effect* e = host::find_effect(c.effect);
        ASSERT_TRUE(e->banded);
        std::vector<Value> values;
        for (const host::Param& p : e->params) values.push_back(host::default_value(p));
        const host::Module linked(c.effect, c.entry);
        EXPECT_TRUE(e->make(linked, values)->in_bands());
        if (!module_built(c.effect)) continue;
        const host::Module loaded(std::filesystem::path(module_path(c.effect)).parent_path().string(), c.effect);
        ASSERT_FALSE(loaded.own());
        EXPECT_EQ(e->make(loaded, values)->in_bands(), !c.linked_code);
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, Banded, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace planefx::test
