// The driver's handling of the engine's variables, seen from inside: what a
// frame stores before and while it evaluates, and the frames it refuses.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine_state.h"
#include "picture.h"

namespace formulatint::test {
namespace {

class FormulatintEffect : public ::testing::Test {
protected:
    void run(Picture& p) { math_color(engine, p.params); }
    double var(const char* name) { return *getSymPtr(engine, name); }

    Engine engine;
};

// What the driver stores for the frame, the row and the pixel is what the
// texts read: here each text combines some of the eight variables, on a
// picture whose rows are padded.
TEST_F(FormulatintEffect, DriverVariablesReachTheTexts) {
    Picture p(3, 4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            p.planes.r.at(x, y) = static_cast<uint8_t>(10 + x);
            p.planes.g.at(x, y) = static_cast<uint8_t>(20 + y);
            p.planes.b.at(x, y) = 40;
        }
    p.params.frameNumber = 1;
    p.texts("x+10*y", "frame*100+width*10+height", "r-g+b");
    run(p);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(p.planes.r.at(x, y), x + 10 * y) << x << "," << y;
            EXPECT_EQ(p.planes.g.at(x, y), 132) << x << "," << y;
            EXPECT_EQ(p.planes.b.at(x, y), 30 + x - y) << x << "," << y;
        }
}

// After the built-in names, thirteen records are left for names that texts
// introduce; the fourteenth new name gets none and its line is faulty, in
// this frame and in every later one, while the others keep their values.
TEST_F(FormulatintEffect, ThirteenNewNames) {
    Picture p(1, 1, 1);
    p.texts("v0=v1=v2=v3=v4=1", "v5=v6=v7=v8=2", "v9=v10=v11=v12=3");
    run(p);
    EXPECT_EQ(p.planes.r.at(0, 0), 1);
    EXPECT_EQ(p.planes.g.at(0, 0), 2);
    EXPECT_EQ(p.planes.b.at(0, 0), 3);
    EXPECT_EQ(engine.error_count, 0);

    for (int frame = 0; frame < 2; ++frame) {
        p.texts("v13=9", "v12+v0", "v13");
        run(p);
        EXPECT_EQ(p.planes.r.at(0, 0), frame == 0 ? 3 : 4) << frame;  // the value before: the last blue's
        EXPECT_EQ(p.planes.g.at(0, 0), 4) << frame;
        EXPECT_EQ(p.planes.b.at(0, 0), 4) << frame;  // faulty too: green's value stays
        EXPECT_EQ(engine.error_count, 1) << frame;
        EXPECT_EQ(getSymPtr(engine, "v13"), nullptr) << frame;
    }
}

// No pixel is visited, but frame, width and height are stored, and y runs
// through the rows when only the width is empty.
TEST_F(FormulatintEffect, EmptyGeometry) {
    const struct {
        int width, height;
        double y;
    } cases[] = {{0, 3, 2}, {-5, 4, 3}, {5, 0, -1}, {5, -2, -1}, {0, 0, -1}};
    for (const auto& c : cases) {
        engine = Engine{};
        Picture p(2, 2, 2);
        std::mt19937 rng(1);
        p.planes.fill_random(rng);
        const planefx::test::Rgb before = p.planes;
        p.texts("x=77", "", "");
        p.params.width = static_cast<int16_t>(c.width);
        p.params.height = static_cast<int16_t>(c.height);
        p.params.frameNumber = 9;
        engine.parse_error = 1;
        initParser(engine);
        *getSymPtr(engine, "y") = -1;
        run(p);
        EXPECT_TRUE(p.planes == before) << c.width << "x" << c.height;
        EXPECT_EQ(var("frame"), 9);
        EXPECT_EQ(var("width"), c.width);
        EXPECT_EQ(var("height"), c.height);
        EXPECT_EQ(var("y"), c.y) << c.width << "x" << c.height;
        EXPECT_EQ(var("x"), 0);  // the text never ran
        EXPECT_EQ(engine.parse_error, 0);
    }
}

// Every text sees the pixel's samples as they were before its writes,
// unless a text assigns r, g or b itself.
TEST_F(FormulatintEffect, TextsSeeTheSamplesBeforeTheWrites) {
    Picture p(3, 3, 1);
    for (int x = 0; x < 3; ++x) {
        p.planes.r.at(x, 0) = static_cast<uint8_t>(10 + x);
        p.planes.g.at(x, 0) = static_cast<uint8_t>(20 + x);
        p.planes.b.at(x, 0) = static_cast<uint8_t>(30 + x);
    }
    p.texts("255", "r", "g");
    run(p);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(p.planes.r.at(x, 0), 255);
        EXPECT_EQ(p.planes.g.at(x, 0), 10 + x);
        EXPECT_EQ(p.planes.b.at(x, 0), 20 + x);
    }
    EXPECT_EQ(var("r"), 12);
    EXPECT_EQ(var("x"), 2);
    EXPECT_EQ(var("y"), 0);
}

// A field longer than a working copy holds (126 characters), or without a
// terminator, makes the call return before it stores anything.
TEST_F(FormulatintEffect, TextsTooLongForAWorkingCopy) {
    std::string fits;
    for (int i = 0; i < 62; ++i) fits += "0+";
    fits += "99";
    ASSERT_EQ(fits.size(), 126u);
    const std::string too_long = fits + "9";

    for (int field = 0; field < 4; ++field) {
        engine = Engine{};
        Picture p(2, 1, 1);
        p.texts("1", "2", "3");
        p.params.frameNumber = 5;
        run(p);
        ASSERT_EQ(p.planes.r.at(1, 0), 1);
        ASSERT_EQ(p.planes.b.at(1, 0), 3);

        char(&target)[256] = field == 0 ? p.params.redExpr : field == 1 ? p.params.greenExpr : p.params.blueExpr;
        if (field < 3) Picture::set(target, too_long);
        else std::memset(p.params.greenExpr, '1', sizeof p.params.greenExpr);  // no terminator at all
        p.params.frameNumber = 6;
        p.params.width = 1;
        engine.parse_error = 1;
        const Engine before = engine;
        run(p);
        EXPECT_EQ(p.planes.r.at(0, 0), 1) << field;
        EXPECT_EQ(var("frame"), 5) << field;
        EXPECT_EQ(var("width"), 2) << field;
        EXPECT_EQ(engine.parse_error, 1) << field;
        EXPECT_EQ(differences(before, engine), "") << field;

        Picture::set(field < 3 ? target : p.params.greenExpr, fits);
        run(p);
        EXPECT_EQ(var("frame"), 6) << field;
        EXPECT_EQ(p.planes.r.at(0, 0), field == 0 ? 99 : 1) << field;
        EXPECT_EQ(p.planes.g.at(0, 0), field == 1 || field == 3 ? 99 : 2) << field;
        EXPECT_EQ(p.planes.b.at(0, 0), field == 2 ? 99 : 3) << field;
    }
}

// Rows start pitch bytes apart; the bytes between them are no pixels.
TEST_F(FormulatintEffect, RowsFollowThePitch) {
    Picture p(3, 5, 3);
    p.texts("x+10*y", "", "");
    std::memset(p.planes.r.data(), 200, p.planes.r.size());
    run(p);
    const int expected[] = {0, 1, 2, 200, 200, 10, 11, 12, 200, 200, 20, 21, 22};
    ASSERT_EQ(p.planes.r.size(), 13u);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(p.planes.r.data()[i], expected[i]) << i;
}

}  // namespace
}  // namespace formulatint::test
