// The GEGL operations through the gegl program, as a GIMP user's picture
// goes through them: each run's picture has fxhost's colours for the same
// settings, and the input's alpha. The pictures are random, an 8-bit RGBA
// one larger than GEGL's tiles (so that the point operations run on parts
// of it and the whole-picture ones must put it together) and a small RGB
// one; the matte and the maps are grey or colour pictures, some smaller
// than the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosts.h"

namespace planefx::test {
namespace {

// A pad's input: a file of the test's directory.
struct Side {
    const char* pad;
    const char* file;
};

struct Case {
    const char* name;
    std::vector<std::string> fxhost;  // the effect and its options
    std::string operation;
    std::vector<std::string> properties;  // name=value, as the gegl program takes them
    std::vector<Side> sides = {};
};

// The vignette of the README's gallery: a variable that red assigns and
// green and blue read, the picture's size and the pixel's place.
const char* const kVignette = "r*(v=1.1-1.8*((x/width-0.5)^2+(y/height-0.5)^2))";
// Two lines, the first an assignment that the second and the other texts
// read, and the random generator, whose state runs on from pixel to pixel.
const char* const kLines = "k=(r+g)/2\nk+rnd(16)";

const Case kCases[] = {
    // Every default is fxhost's.
    {"toneshift_defaults", {"toneshift"}, "planefx:toneshift", {}},
    {"toneshift",
     {"toneshift", "--hue", "85", "--saturation", "-40", "--lightness", "17"},
     "planefx:toneshift",
     {"hue=85", "saturation=-40", "lightness=17"}},
    {"toneshift_range_ends",
     {"toneshift", "--hue", "-255", "--saturation", "255", "--lightness", "-1"},
     "planefx:toneshift",
     {"hue=-255", "saturation=255", "lightness=-1"}},
    {"formulatint_defaults", {"formulatint"}, "planefx:formulatint", {}},
    {"formulatint_vignette",
     {"formulatint", "--red", kVignette, "--green", "g*v", "--blue", "b*v"},
     "planefx:formulatint",
     {std::string("red=") + kVignette, "green=g*v", "blue=b*v"}},
    {"formulatint_lines",
     {"formulatint", "--red", kLines, "--green", "k*frame+g/2", "--blue", "b-k/4"},
     "planefx:formulatint",
     {std::string("red=") + kLines, "green=k*frame+g/2", "blue=b-k/4"}},
    {"ringunwrap_defaults", {"ringunwrap"}, "planefx:ringunwrap", {}},
    {"ringunwrap",
     {"ringunwrap", "--zoom", "0.75", "--radius-offset", "3", "--angle-offset", "-5.5", "--wrap", "--fill", "16,32,48"},
     "planefx:ringunwrap",
     {"zoom=0.75", "radius-offset=3", "angle-offset=-5.5", "wrap=true", "fill=#102030"}},
    // A number that single precision does not hold: rounded from its
    // decimal text, as fxhost rounds it.
    {"ringunwrap_single_precision",
     {"ringunwrap", "--zoom", "0.3", "--angle-offset", "1e-3"},
     "planefx:ringunwrap",
     {"zoom=0.3", "angle-offset=1e-3"}},
    // Just above the midpoint of two floats, the double nearest to it is
    // the midpoint itself: that double cast to single precision rounds to
    // even, below; fxhost rounds the decimal text, above.
    {"ringunwrap_double_rounding",
     {"ringunwrap", "--zoom", "1.00000005960464477539062501"},
     "planefx:ringunwrap",
     {"zoom=1.00000005960464477539062501"}},
    {"lensshift_defaults", {"lensshift", "--map", "map.png"}, "planefx:lensshift", {}, {{"aux", "map.png"}}},
    {"lensshift",
     {"lensshift", "--map", "map.png", "--displace-x", "0.75", "--displace-y", "-0.5", "--smooth", "2", "--fill",
      "#102030"},
     "planefx:lensshift",
     {"displace-x=0.75", "displace-y=-0.5", "smooth=2", "fill=#102030"},
     {{"aux", "map.png"}}},
    // A colour map smaller than the picture, tiled, read as grey levels.
    {"lensshift_small_colour_map_wrapped",
     {"lensshift", "--map", "small-map.png", "--displace-x", "-3.25", "--displace-y", "2", "--wrap"},
     "planefx:lensshift",
     {"displace-x=-3.25", "displace-y=2", "wrap=true"},
     {{"aux", "small-map.png"}}},
    {"mattemix_defaults", {"mattemix", "--foreground", "fore.png"}, "planefx:mattemix", {}, {{"aux", "fore.png"}}},
    {"mattemix_key_opacity",
     {"mattemix", "--foreground", "fore.png", "--mode", "key", "--key", "10,200,30", "--opacity", "200"},
     "planefx:mattemix",
     {"mode=key", "key=#0ac81e", "opacity=200"},
     {{"aux", "fore.png"}}},
    {"mattemix_grey_matte",
     {"mattemix", "--foreground", "fore.png", "--alpha", "matte.png"},
     "planefx:mattemix",
     {},
     {{"aux", "fore.png"}, {"aux2", "matte.png"}}},
    // A colour matte, read as grey levels, smaller than the picture: the
    // background stays outside it.
    {"mattemix_ranges_small_colour_matte",
     {"mattemix", "--foreground", "fore.png", "--alpha", "small-matte.png", "--mode", "range-outside", "--key",
      "40,50,60", "--key-upper", "200,180,220"},
     "planefx:mattemix",
     {"mode=range-outside", "key=#28323c", "key-upper=#c8b4dc"},
     {{"aux", "fore.png"}, {"aux2", "small-matte.png"}}},
    // A foreground smaller than the picture: outside it the background
    // stays, as fxhost leaves it outside a matte of the foreground's size.
    {"mattemix_small_foreground",
     {"mattemix", "--foreground", "fore-padded.png", "--alpha", "opacity-matte.png"},
     "planefx:mattemix",
     {"opacity=200"},
     {{"aux", "small-fore.png"}}},
    {"mattemix_range_inside",
     {"mattemix", "--foreground", "fore.png", "--alpha", "matte.png", "--mode", "range-inside", "--key", "0,100,0",
      "--key-upper", "128,255,128"},
     "planefx:mattemix",
     {"mode=range-inside", "key=#006400", "key-upper=#80ff80"},
     {{"aux", "fore.png"}, {"aux2", "matte.png"}}},
};

// The pictures the operations run on: larger than a tile of GEGL's (128
// pixels) and with an alpha of its own; small and without one.
struct Picture {
    const char* name;
    int width, height;
    bool alpha;
};
const Picture kPictures[] = {{"rgba_300x170", 300, 170, true}, {"rgb_37x23", 37, 23, false}};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Picture& p, std::ostream* os) { *os << p.name; }

class GeglTest : public HostProgramTest {
protected:
    void SetUp() override {
        HostProgramTest::SetUp();
        gegl_ = find_program("gegl");
        if (gegl_.empty()) GTEST_SKIP() << "gegl is not installed: its tests are skipped (scripts/setup.sh editors)";
    }

    void write_inputs(const Picture& p) {
        width_ = p.width;
        height_ = p.height;
        picture_ = random_rgba(p.width, p.height, 1, !p.alpha);
        write_png(path("picture.png"), picture_, p.alpha ? PngFormat::Rgba : PngFormat::Rgb);
        // Some pixels of the foreground in the key colour of the cases.
        Rgba fore = random_rgba(p.width, p.height, 2, false);
        for (int y = 0; y < p.height; ++y)
            for (int x = y % 3; x < p.width; x += 3) {
                std::uint8_t* px = fore.at(x, y);
                px[0] = 10, px[1] = 200, px[2] = 30;
            }
        write_png(path("fore.png"), fore, PngFormat::Rgba);
        write_png(path("matte.png"), random_rgba(p.width, p.height, 3, true), PngFormat::Grey);
        // A smaller foreground at the top left; for fxhost, the same in a
        // foreground of the picture's size, under a matte of its size.
        const int sw = p.width * 2 / 3, sh = p.height / 2;
        Rgba small = random_rgba(sw, sh, 7, false), padded = random_rgba(p.width, p.height, 8, false);
        Rgba opacity = random_rgba(sw, sh, 9, true);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                std::copy_n(small.at(x, y), 4, padded.at(x, y));
                opacity.at(x, y)[0] = 200;
            }
        write_png(path("small-fore.png"), small, PngFormat::Rgba);
        write_png(path("fore-padded.png"), padded, PngFormat::Rgba);
        write_png(path("opacity-matte.png"), opacity, PngFormat::Grey);
        write_png(path("small-matte.png"), random_rgba(p.width / 2 + 1, p.height / 3 + 1, 4, true), PngFormat::Rgb);
        // Ripples, so that pixels move by a few and between pixels.
        Rgba map = random_rgba(p.width, p.height, 5, true);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                std::uint8_t* px = map.at(x, y);
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(128 + 40 * ((x * 7 + y * 3) % 9 - 4) / 4);
            }
        write_png(path("map.png"), map, PngFormat::Grey);
        write_png(path("small-map.png"), random_rgba(13, 7, 6, true), PngFormat::Rgb);
    }

    // gegl picture.png -- OPERATION PROPERTIES PAD=[ gegl:load path=FILE ]
    // ... gegl:png-save: the picture written, as RGBA frames.
    struct Run {
        int status = -1;
        std::string err;
        Rgba picture;
    };
    Run gegl(const std::string& operation, const std::vector<std::string>& properties, const std::vector<Side>& sides) {
        const std::string out = path("gegl-" + std::to_string(++runs_) + ".png");
        std::vector<std::string> args = {path("picture.png"), "--", operation};
        args.insert(args.end(), properties.begin(), properties.end());
        for (const Side& s : sides)
            args.insert(args.end(), {std::string(s.pad) + "=[", "gegl:load", "path=" + path(s.file), "]"});
        // 8 bits a channel: png-save writes 16 by default.
        args.insert(args.end(), {"gegl:png-save", "path=" + out, "bitdepth=8"});
        ProcessOptions options;
        // The build's operations and GEGL's own, and no user's plug-ins.
        options.env["GEGL_PATH"] = std::string(PLANEFX_GEGL_DIR) + ":" + PLANEFX_GEGL_SYSTEM_DIR;
        options.env["HOME"] = path("");
        options.env["XDG_DATA_HOME"] = path("data");
        options.env["XDG_CACHE_HOME"] = path("cache");
        options.env["XDG_CONFIG_HOME"] = path("config");
        const ProcessResult r = run_process(gegl_, args, options);
        Run run{r.status, r.err, {}};
        if (r.status != 0) return run;
        const std::string raw = out + ".rgba";
        const ProcessResult c = run_process(find_program("ffmpeg"), {"-v", "error", "-nostdin", "-i", out, "-f",
                                                                     "rawvideo", "-pix_fmt", "rgba", "-y", raw});
        EXPECT_EQ(c.status, 0) << c.err;
        const std::vector<Rgba> frames = read_raw(raw, width_, height_);
        if (frames.size() == 1) run.picture = frames[0];
        else ADD_FAILURE() << "gegl wrote " << frames.size() << " pictures of " << width_ << "x" << height_;
        return run;
    }

    Rgba fxhost_picture(const std::vector<std::string>& args) {
        const std::vector<Rgba> frames = fxhost_frames(args, "picture.png", 1);
        return frames.empty() ? Rgba{} : frames[0];
    }

    std::string gegl_;
    int width_ = 0, height_ = 0;
    Rgba picture_;
    int runs_ = 0;
};

class Operations : public GeglTest, public ::testing::WithParamInterface<std::tuple<Picture, Case>> {};

TEST_P(Operations, GiveFxhostsColoursAndKeepTheAlpha) {
    const auto& [picture, c] = GetParam();
    write_inputs(picture);
    const Run got = gegl(c.operation, c.properties, c.sides);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err.find("planefx"), std::string::npos) << got.err;
    expect_same_frame(got.picture, fxhost_picture(c.fxhost), picture_, c.name);
}

INSTANTIATE_TEST_SUITE_P(Gegl, Operations,
                         ::testing::Combine(::testing::ValuesIn(kPictures), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- settings and inputs the effects cannot take ----------------------------------

struct Refused {
    const char* name;
    std::string operation;
    std::vector<std::string> properties;
    std::vector<Side> sides;
    const char* told;  // in the message on the log; null: nothing told
};

const Refused kRefused[] = {
    // fxhost refuses these texts; the operation passes the picture and
    // names the fault and its place, under the operation's names.
    {"formulatint_faulty_line",
     "planefx:formulatint",
     {"red=r+", "green=g*vv"},
     {},
     "red, line 1, column 3: unexpected end of the line"},
    {"formulatint_unassigned_name",
     "planefx:formulatint",
     {"green=g*vv"},
     {},
     "green, line 1, column 3: the name 'vv' is neither built in nor assigned"},
    {"formulatint_text_too_long", "planefx:formulatint", {"blue=" + std::string(127, '1')}, {}, "blue:"},
    // Without the pictures the table requires, nothing to do.
    {"lensshift_without_map", "planefx:lensshift", {"displace-x=3"}, {}, nullptr},
    {"mattemix_without_foreground", "planefx:mattemix", {"opacity=128"}, {{"aux2", "matte.png"}}, nullptr},
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class Refusals : public GeglTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(Refusals, PassThePictureUnchanged) {
    const Refused& c = GetParam();
    write_inputs(kPictures[0]);
    const Run got = gegl(c.operation, c.properties, c.sides);
    ASSERT_EQ(got.status, 0) << got.err;
    expect_same_frame(got.picture, picture_, picture_, c.name);
    if (c.told) {
        EXPECT_NE(got.err.find(c.told), std::string::npos) << got.err;
        EXPECT_NE(got.err.find("The picture passes unchanged."), std::string::npos) << got.err;
    } else {
        EXPECT_EQ(got.err.find("planefx"), std::string::npos) << got.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Gegl, Refusals, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what the gegl program tells of them ------------------------------------------

TEST_F(GeglTest, EveryOperationExistsAndTellsItsFormats) {
    for (const char* op :
         {"planefx:toneshift", "planefx:lensshift", "planefx:mattemix", "planefx:ringunwrap", "planefx:formulatint"}) {
        ProcessOptions options;
        options.env["GEGL_PATH"] = std::string(PLANEFX_GEGL_DIR) + ":" + PLANEFX_GEGL_SYSTEM_DIR;
        options.env["HOME"] = path("");
        options.stdout_path = path("info.txt");
        EXPECT_EQ(run_process(gegl_, {"--exists", op}, options).status, 0) << op;
        const ProcessResult info = run_process(gegl_, {"--info", op}, options);
        EXPECT_EQ(info.status, 0) << op << ": " << info.err;
        // The text as one line: gegl wraps it.
        std::string text;
        for (char ch : read_file(path("info.txt"))) {
            const bool blank = ch == ' ' || ch == '\n';
            if (!blank || (!text.empty() && text.back() != ' ')) text += blank ? ' ' : ch;
        }
        EXPECT_NE(text.find("It works on 8-bit R'G'B' in the input's colour space, so an 8-bit picture gets exactly "
                            "fxhost's bytes; GEGL converts a picture of another precision"),
                  std::string::npos)
            << op << ":\n"
            << text;
    }
}

// Installed under any prefix, the module lies where GEGL's own modules lie
// under GEGL's prefix: with /usr, in GEGL's folder.
TEST_F(GeglTest, InstalledModuleLiesAsGeglsOwnUnderItsPrefix) {
    const std::string prefix = path("prefix");
    ProcessResult r = run_process("/usr/bin/env", {"cmake", "--install", PLANEFX_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string installed = prefix + "/" + PLANEFX_GEGL_INSTALL_DIR;
    EXPECT_TRUE(std::string(PLANEFX_GEGL_SYSTEM_DIR).ends_with("/" + std::string(PLANEFX_GEGL_INSTALL_DIR)))
        << PLANEFX_GEGL_INSTALL_DIR << " is not where " << PLANEFX_GEGL_SYSTEM_DIR << " lies under GEGL's prefix";
    ProcessOptions options;
    options.env["GEGL_PATH"] = installed + ":" + PLANEFX_GEGL_SYSTEM_DIR;
    options.env["HOME"] = path("");
    EXPECT_EQ(run_process(gegl_, {"--exists", "planefx:formulatint"}, options).status, 0) << installed;
}

}  // namespace
}  // namespace planefx::test
