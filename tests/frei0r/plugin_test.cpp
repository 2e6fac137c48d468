// The plug-ins loaded the way a frei0r host loads them: what each declares
// (the names FFmpeg users give by position), the maps from [0, 1] onto the
// effects' ranges, values a plug-in refuses, and frames with random
// parameters compared with fxhost given the same values in its own units.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "effects/effect.h"
#include "effects/shared_object.h"
#include "frei0r_api.h"
#include "guarded.h"
#include "hosts.h"
#include "media/errors.h"
#include "params.h"

namespace planefx::test {
namespace {

// The f0r_* functions of one loaded plug-in.
class Frei0r {
public:
    explicit Frei0r(const std::string& name) : path_(std::string(PLANEFX_FREI0R_DIR) + "/" + name + ".so") {
        if (std::string why; !object_.open(path_, why)) throw std::runtime_error("cannot load " + path_ + ": " + why);
        init = sym<decltype(init)>("f0r_init");
        info = sym<decltype(info)>("f0r_get_plugin_info");
        param_info = sym<decltype(param_info)>("f0r_get_param_info");
        construct = sym<decltype(construct)>("f0r_construct");
        destruct = sym<decltype(destruct)>("f0r_destruct");
        set = sym<decltype(set)>("f0r_set_param_value");
        get = sym<decltype(get)>("f0r_get_param_value");
        update = sym<decltype(update)>("f0r_update");
        update2 = sym<decltype(update2)>("f0r_update2");
        EXPECT_EQ(init(), 1);
    }
    Frei0r(const Frei0r&) = delete;
    Frei0r& operator=(const Frei0r&) = delete;

    f0r_plugin_info_t plugin_info() const {
        // Zeroed first, so that a field the plug-in leaves alone reads as 0 or null and not as
        // stack garbage.
        f0r_plugin_info_t i{};
        info(&i);
        return i;
    }
    // Asks the plug-in afresh on each call. The structs carry bare pointers to names and
    // explanations, not copies of them, so they must not be used once the plug-in is unloaded.
    std::vector<f0r_param_info_t> params() const {
        std::vector<f0r_param_info_t> all(plugin_info().num_params);
        for (std::size_t i = 0; i < all.size(); ++i) param_info(&all[i], static_cast<int>(i));
        return all;
    }
    // Turns a name into the position that the get and set functions expect, by a linear search
    // over the declared parameters. An unknown name marks the test as failed and gives -1, but
    // does not throw.
    int index(const std::string& name) const {
        const auto all = params();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (name == all[i].name) return static_cast<int>(i);
        ADD_FAILURE() << path_ << " has no parameter " << name;
        return -1;
    }

    int (*init)();
    void (*info)(f0r_plugin_info_t*);
    void (*param_info)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    // The value goes as an untyped address: of a double for numbers and flags, of a char pointer
    // for texts, of an f0r_param_color for colours. Nothing checks that the type fits the index,
    // so the callers in Instance must match the declaration.
    void (*set)(f0r_instance_t, f0r_param_t, int);
    void (*get)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*);
    void (*update2)(f0r_instance_t, double, const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                    std::uint32_t*);

private:
    template <class F>
    F sym(const char* name) {
        void* p = object_.find(name);
        if (!p) throw std::runtime_error(path_ + " does not export " + name);
        return reinterpret_cast<F>(p);
    }
    std::string path_;
    host::SharedObject object_;
};

// One instance, destroyed at the end of the scope.
struct Instance {
    // A null instance throws from the constructor, in which case the destructor does not run and
    // f0r_destruct is not called on null.
    Instance(const Frei0r& p, int w, int h) : plugin(p), handle(p.construct(w, h)) {
        if (!handle) throw std::runtime_error("f0r_construct failed");
    }
    ~Instance() { plugin.destruct(handle); }
    // Serves flags as well, since frei0r passes a boolean as a double too; the random test below
    // sets flags to 0, 1, 0.25 or 0.75.
    void number(const std::string& name, double v) { plugin.set(handle, &v, plugin.index(name)); }
    void text(const std::string& name, const std::string& t) {
        // A frei0r text is passed as the address of a char pointer, not as the pointer itself,
        // hence the named variable.
        const char* s = t.c_str();
        plugin.set(handle, &s, plugin.index(name));
    }
    void colour(const std::string& name, f0r_param_color c) { plugin.set(handle, &c, plugin.index(name)); }
    double number(const std::string& name) const {
        // Starts outside [0, 1], so a getter that writes nothing does not look like a setting.
        double v = -1;
        plugin.get(handle, &v, plugin.index(name));
        return v;
    }
    std::string text(const std::string& name) const {
        // Starts null for the same reason: a getter that writes nothing gives "(null)", which
        // differs from an empty text. The result is copied into a string, so it does not hang on
        // the plug-in's storage.
        const char* s = nullptr;
        plugin.get(handle, &s, plugin.index(name));
        return s ? s : "(null)";
    }
    // Kept by reference: the Frei0r must outlive the instance, whose destructor calls through it.
    const Frei0r& plugin;
    f0r_instance_t handle;
};

// What the user of each plug-in sees, parameter by parameter: the names
// FFmpeg users pass by position, in this order.
struct Declared {
    // Serves both as the file name to load, without .so, and as the name the plug-in has to
    // report.
    const char* plugin;
    int type;
    std::vector<std::pair<const char*, int>> params;
};

const Declared kDeclared[] = {
    {"planefx_formulatint",
     F0R_PLUGIN_TYPE_FILTER,
     {{"red", F0R_PARAM_STRING},
      {"green", F0R_PARAM_STRING},
      {"blue", F0R_PARAM_STRING},
      {"red_escaped", F0R_PARAM_STRING},
      {"green_escaped", F0R_PARAM_STRING},
      {"blue_escaped", F0R_PARAM_STRING},
      {"frames_per_1000_hours", F0R_PARAM_DOUBLE}}},
    {"planefx_toneshift",
     F0R_PLUGIN_TYPE_FILTER,
     {{"hue", F0R_PARAM_DOUBLE},
      {"saturation", F0R_PARAM_DOUBLE},
      {"lightness", F0R_PARAM_DOUBLE},
      {"hue_native", F0R_PARAM_DOUBLE},
      {"saturation_native", F0R_PARAM_DOUBLE},
      {"lightness_native", F0R_PARAM_DOUBLE}}},
    {"planefx_ringunwrap",
     F0R_PLUGIN_TYPE_FILTER,
     {{"zoom", F0R_PARAM_DOUBLE},
      {"radius_offset", F0R_PARAM_DOUBLE},
      {"angle_offset", F0R_PARAM_DOUBLE},
      {"wrap", F0R_PARAM_BOOL},
      {"fill", F0R_PARAM_STRING},
      {"zoom_native", F0R_PARAM_DOUBLE},
      {"radius_offset_native", F0R_PARAM_DOUBLE},
      {"angle_offset_native", F0R_PARAM_DOUBLE}}},
    {"planefx_lensshift",
     F0R_PLUGIN_TYPE_FILTER,
     {{"map", F0R_PARAM_STRING},
      {"displace_x", F0R_PARAM_DOUBLE},
      {"displace_y", F0R_PARAM_DOUBLE},
      {"wrap", F0R_PARAM_BOOL},
      {"smooth", F0R_PARAM_DOUBLE},
      {"fill", F0R_PARAM_STRING},
      {"displace_x_native", F0R_PARAM_DOUBLE},
      {"displace_y_native", F0R_PARAM_DOUBLE},
      {"smooth_native", F0R_PARAM_DOUBLE}}},
    {"planefx_lensshift_mix",
     F0R_PLUGIN_TYPE_MIXER2,
     {{"displace_x", F0R_PARAM_DOUBLE},
      {"displace_y", F0R_PARAM_DOUBLE},
      {"wrap", F0R_PARAM_BOOL},
      {"smooth", F0R_PARAM_DOUBLE},
      {"fill", F0R_PARAM_STRING},
      {"displace_x_native", F0R_PARAM_DOUBLE},
      {"displace_y_native", F0R_PARAM_DOUBLE},
      {"smooth_native", F0R_PARAM_DOUBLE}}},
    {"planefx_mattemix",
     F0R_PLUGIN_TYPE_MIXER2,
     {{"alpha", F0R_PARAM_BOOL},
      {"opacity", F0R_PARAM_DOUBLE},
      {"mode", F0R_PARAM_STRING},
      {"key", F0R_PARAM_COLOR},
      {"key_upper", F0R_PARAM_COLOR},
      {"opacity_native", F0R_PARAM_DOUBLE}}},
    {"planefx_mattemix_matte",
     F0R_PLUGIN_TYPE_MIXER3,
     {{"mode", F0R_PARAM_STRING}, {"key", F0R_PARAM_COLOR}, {"key_upper", F0R_PARAM_COLOR}}},
};

TEST(Declares, NameTypeColourModelAndParametersInFxhostsOrder) {
    for (const Declared& d : kDeclared) {
        SCOPED_TRACE(d.plugin);
        Frei0r p(d.plugin);
        const f0r_plugin_info_t info = p.plugin_info();
        EXPECT_STREQ(info.name, d.plugin);  // FFmpeg finds a plug-in by its file name
        EXPECT_EQ(info.plugin_type, d.type);
        // The tests hand over bytes in the order R, G, B, A and compare them one by one, so
        // another colour model would swap channels.
        EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
        EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
        // Stops the test on a mismatch, because the loop below indexes d.params by the plug-in's
        // own count.
        ASSERT_EQ(info.num_params, static_cast<int>(d.params.size()));
        const auto params = p.params();
        for (std::size_t i = 0; i < params.size(); ++i) {
            EXPECT_STREQ(params[i].name, d.params[i].first);
            EXPECT_EQ(params[i].type, d.params[i].second) << params[i].name;
            // Stops here on null, which strlen in the next check could not take.
            ASSERT_NE(params[i].explanation, nullptr);
            EXPECT_GT(std::strlen(params[i].explanation), 20u) << params[i].name;
        }
    }
}

// The maps of the issue's own example, spelled out in the explanations.
TEST(Declares, ExplanationsTellTheMap) {
    Frei0r t("planefx_toneshift");
    // For example, v = 0.5 gives round(255) - 255 = 0 and v = 1 gives 510 - 255 = 255, which is
    // why 0.5 has to be named as the default below.
    EXPECT_NE(std::string(t.params()[0].explanation).find("round(v*510) - 255"), std::string::npos)
        << t.params()[0].explanation;
    EXPECT_NE(std::string(t.params()[0].explanation).find("default 0 at v = 0.5"), std::string::npos);
    Frei0r r("planefx_ringunwrap");
    // Parameter 1 is radius_offset. Here nothing is rounded: v = 0 gives -32767, v = 0.5 gives 0
    // and v = 1 gives 32767.
    EXPECT_NE(std::string(r.params()[1].explanation).find("v*65534 - 32767"), std::string::npos)
        << r.params()[1].explanation;
    Frei0r m("planefx_mattemix");
    EXPECT_NE(std::string(m.params()[1].explanation).find("round(v*255)"), std::string::npos);
    EXPECT_NE(std::string(m.params()[2].explanation).find("plain, key, range-outside, range-inside"),
              std::string::npos);
}

// --- the maps, on every row of every table ------------------------------------

TEST(Maps, EveryIntegerOfARangeComesBackAndRoundsToTheNearest) {
    for (const host::Effect* e : host::effects()) {
        for (const host::Param& row : e->params) {
            if (row.kind != host::Kind::Int) continue;
            SCOPED_TRACE(std::string(e->name) + " --" + row.name);
            // The map the explanations give, v = (k - min) / (max - min),
            // written out here rather than taken from the plug-ins.
            const double span = row.max - row.min;
            for (double k = row.min; k <= row.max; ++k) {
                const double v = (k - row.min) / span;
                ASSERT_EQ(frei0r::integer_of(row, v), k);
                // Anything within less than half a step rounds to k.
                ASSERT_EQ(frei0r::integer_of(row, v + 0.49 / span), k);
                ASSERT_EQ(frei0r::integer_of(row, v - 0.49 / span), k);
            }
            EXPECT_EQ(frei0r::integer_of(row, -3), row.min);
            EXPECT_EQ(frei0r::integer_of(row, 7), row.max);
        }
    }
}

// Values a frei0r host sends, with the integers the explanations make of
// them: round(v*255) for 0 to 255 and round(v*510) - 255 for -255 to 255,
// halves rounding up, anything beyond [0, 1] counting as its end.
TEST(Maps, IntegersOfSomeValues) {
    const struct {
        const char* effect;
        const char* row;
        double v;
        std::int64_t integer;
    } kCases[] = {
        {"lensshift", "smooth", 0.0, 0},
        {"lensshift", "smooth", 1.0, 255},
        {"lensshift", "smooth", 0.5, 128},
        {"lensshift", "smooth", 0.0019, 0},
        {"lensshift", "smooth", 0.002, 1},
        {"lensshift", "smooth", 0.1, 26},
        {"lensshift", "smooth", -3.0, 0},
        {"lensshift", "smooth", 7.0, 255},
        {"mattemix", "opacity", 0.75, 191},
        {"toneshift", "hue", 0.0, -255},
        {"toneshift", "hue", 0.5, 0},
        {"toneshift", "hue", 1.0, 255},
        {"toneshift", "hue", 0.25, -127},
        {"toneshift", "hue", 0.2, -153},
        {"toneshift", "saturation", 0.999, 254},
        {"toneshift", "lightness", 0.501, 1},
        {"toneshift", "lightness", -1.0, -255},
        {"toneshift", "lightness", 2.0, 255},
    };
    for (const auto& c : kCases) {
        const host::Effect* e = host::find_effect(c.effect);
        ASSERT_NE(e, nullptr) << c.effect;
        const host::Param* row = nullptr;
        for (const host::Param& r : e->params)
            if (std::string(r.name) == c.row) row = &r;
        ASSERT_NE(row, nullptr) << c.effect << " --" << c.row;
        EXPECT_EQ(frei0r::integer_of(*row, c.v), c.integer) << c.effect << " --" << c.row << " at v = " << c.v;
    }
}

TEST(Maps, NumbersComeBackInSinglePrecision) {
    std::mt19937 rng(7);
    for (const host::Effect* e : host::effects()) {
        for (const host::Param& row : e->params) {
            if (row.kind != host::Kind::Float) continue;
            SCOPED_TRACE(std::string(e->name) + " --" + row.name);
            // The ends must come out exactly, not merely close, or a host could not reach the
            // limits of the range.
            EXPECT_EQ(frei0r::real_of(row, 0), static_cast<float>(row.min));
            EXPECT_EQ(frei0r::real_of(row, 1), static_cast<float>(row.max));
            EXPECT_EQ(frei0r::real_of(row, -1), static_cast<float>(row.min));
            // Values a user writes: a few decimals, well away from zero.
            std::uniform_int_distribution<int> hundredths(-100000, 100000);
            // The draws are hundredths from -1000 to 1000, and those outside the row's range are
            // skipped. Exact equality is a fair demand: near 32767 doubles lie about 4e-12 apart,
            // while floats near 0.01, the smallest nonzero draw, lie about 9e-10 apart, so the
            // error of the round trip vanishes on conversion to float.
            for (int i = 0; i < 2000; ++i) {
                const float x = static_cast<float>(hundredths(rng) / 100.0);
                if (x < row.min || x > row.max) continue;
                ASSERT_EQ(frei0r::real_of(row, frei0r::unit_of(row, x)), x) << x;
            }
        }
    }
}

TEST(Maps, ColourComponents) {
    for (int c = 0; c <= 255; ++c) {
        ASSERT_EQ(frei0r::byte_of(c / 255.0f), c);
        // Less than half a step above c must still give c. For c = 255 the value is over 1 and has
        // to be clamped, not wrapped to 0.
        ASSERT_EQ(frei0r::byte_of((c + 0.49f) / 255.0f), c);
    }
    EXPECT_EQ(frei0r::byte_of(-1), 0);
    EXPECT_EQ(frei0r::byte_of(2), 255);
    // Converting a NaN to an integer is undefined in C++, so it needs an answer of its own, which
    // is 0.
    EXPECT_EQ(frei0r::byte_of(std::nanf("")), 0);
}

// The initial setting of every parameter gives fxhost's default.
TEST(Maps, InitialSettingsGiveFxhostsDefaults) {
    for (const host::Effect* e : host::effects()) {
        const frei0r::Declaration d = frei0r::declare(e->params);
        // Every row but fxhost's own switches, then each number and text
        // again in its native or escaped form.
        std::size_t settings = 0;
        for (const host::Param& row : e->params)
            settings += row.command_line_only ? 0
                        : row.kind == host::Kind::Int || row.kind == host::Kind::Float || row.kind == host::Kind::Text
                            ? 2
                            : 1;
        ASSERT_EQ(d.params.size(), settings);
        for (const frei0r::Declared& p : d.params) {
            SCOPED_TRACE(std::string(e->name) + " " + p.name);
            const host::Value got = frei0r::to_value(p, p.initial);
            const host::Value want = host::default_value(*p.row);
            EXPECT_EQ(got.given, want.given);
            EXPECT_EQ(got.integer, want.integer);
            EXPECT_EQ(got.real, want.real);
            EXPECT_EQ(got.colour.r, want.colour.r);
            EXPECT_EQ(got.colour.g, want.colour.g);
            EXPECT_EQ(got.colour.b, want.colour.b);
            if (p.row->kind == host::Kind::Text || p.row->kind == host::Kind::Choice) {
                EXPECT_EQ(got.text, want.text);
            }
        }
    }
}

// --- values a plug-in cannot use --------------------------------------------------

// Runs `body` with stderr in a file; returns what was written there.
template <class F>
std::string stderr_of(F body) {
    // mkstemp overwrites the X's with the name it picks, so this must be a writable array. The
    // descriptor is redirected rather than the stream, so whatever writes to descriptor 2 is
    // caught, the plug-in's library included.
    char name[] = "/tmp/planefx-frei0r-stderr-XXXXXX";
    const int fd = mkstemp(name);
    // Sends out what is already buffered, which would otherwise end up in the file and in the
    // result.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    body();
    // Must come before the descriptor is put back: text still buffered would go to the real stderr
    // and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string text = read_file(name);
    std::remove(name);
    return text;
}

TEST(Refuses, TextsTheRowRefusesAreToldOnceAndChangeNothing) {
    Frei0r p("planefx_mattemix");
    Instance i(p, 16, 8);
    // A valid setting comes first, so that the value kept after the refusals is one the test chose
    // itself.
    i.text("mode", "key");
    std::string err = stderr_of([&] {
        for (int frame = 0; frame < 3; ++frame) i.text("mode", "keyed");  // as MLT sets it, frame after frame
    });
    // Comparing the whole output also proves the count: three refused calls leave one message.
    EXPECT_EQ(err,
              "planefx_mattemix: mode: 'keyed' is not known: give one of plain, key, range-outside, range-inside\n"
              "The parameter keeps its value.\n");
    EXPECT_EQ(i.text("mode"), "key");

    Frei0r r("planefx_ringunwrap");
    Instance j(r, 16, 8);
    err = stderr_of([&] { j.text("fill", "ultraviolet"); });
    EXPECT_NE(err.find("fill: 'ultraviolet' is not R,G,B"), std::string::npos) << err;
    // Nothing was set before on this instance, so the refused text must leave the empty initial
    // one.
    EXPECT_EQ(j.text("fill"), "");
}

TEST(Refuses, NumbersBeyondTheUnitRangeCountAsItsEndsAndNanChangesNothing) {
    Frei0r p("planefx_toneshift");
    Instance i(p, 16, 8);
    i.number("hue", 0.25);
    // Told once while it is set again and again, and again after a number.
    const std::string err = stderr_of([&] {
        for (int frame = 0; frame < 3; ++frame) i.number("hue", std::nan(""));
        EXPECT_EQ(i.number("hue"), 0.25);
        i.number("hue", 0.5);
        i.number("hue", std::nan(""));
    });
    const std::string told =
        "planefx_toneshift: hue: NaN is not a number: give one from 0 to 1\nThe parameter keeps its value.\n";
    EXPECT_EQ(err, told + told);
    EXPECT_EQ(i.number("hue"), 0.5);
    Frei0r r("planefx_ringunwrap");
    Instance j(r, 16, 8);
    EXPECT_EQ(stderr_of([&] { j.number("wrap", -std::nan("")); }),
              "planefx_ringunwrap: wrap: NaN is not a number: give 0 for off or 1 for on\nThe parameter keeps its "
              "value.\n");
    Instance a(p, 8, 1), b(p, 8, 1);
    a.number("hue", 7.5);
    b.number("hue", 1);
    const Rgba in = random_rgba(8, 1, 3, false);
    Rgba out_a = in, out_b = in;
    auto frame = [](const Rgba& f) { return reinterpret_cast<const std::uint32_t*>(f.bytes.data()); };
    auto frame_out = [](Rgba& f) { return reinterpret_cast<std::uint32_t*>(f.bytes.data()); };
    p.update(a.handle, 0, frame(in), frame_out(out_a));
    p.update(b.handle, 0, frame(in), frame_out(out_b));
    EXPECT_EQ(out_a.bytes, out_b.bytes);
}

// --- frames -------------------------------------------------------------------

const std::uint32_t* frame(const Rgba& f) { return reinterpret_cast<const std::uint32_t*>(f.bytes.data()); }
// The overload on const picks the side: a const frame gives an input pointer, a mutable one an
// output pointer. The bytes are reinterpreted, not swapped, so each 32-bit pixel keeps R, G, B, A
// in memory order.
std::uint32_t* frame(Rgba& f) { return reinterpret_cast<std::uint32_t*>(f.bytes.data()); }

// --- the forms an editor saves exactly ----------------------------------------

// Every text of up to four characters of the escapes' own alphabet comes
// back from its escaped form, which holds none of the characters MLT's
// properties take apart or that a line of a file would not keep.
TEST(Forms, EscapedTextsComeBackExactlyAndHoldNoEqualsSignOrLineBreak) {
    const std::string alphabet = "%=\n\r3DA0a;\"";
    std::vector<std::string> texts = {""};
    for (std::size_t from = 0, length = 0; length < 4; ++length) {
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i)
            for (char c : alphabet) texts.push_back(texts[i] + c);
        from = to;
    }
    for (const std::string& t : texts) {
        const std::string e = frei0r::escape_text(t);
        ASSERT_EQ(e.find_first_of("=\n\r"), std::string::npos) << e;
        ASSERT_EQ(frei0r::unescape_text(e), t) << e;
    }
    EXPECT_EQ(frei0r::unescape_text("v%3d1%0a"), "v=1\n");  // either case of hexadecimal digits
    for (const char* bad : {"%", "%3", "a%3G", "%41", "%%", "%20", "x%0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(frei0r::unescape_text(bad), UsageError);
    }
}

// A number in its native form is checked as fxhost checks the option: a
// value fxhost refuses is refused and the parameter keeps its value, told
// once in fxhost's words under the parameter's name.
TEST(Forms, NativeNumbersOutsideTheirRowsAreRefusedInFxhostsWords) {
    const struct {
        const char* plugin;
        const char* name;
        double value;
        const char* told;  // empty: taken
    } kCases[] = {
        {"planefx_toneshift", "hue_native", 85, ""},
        {"planefx_toneshift", "hue_native", -255, ""},
        {"planefx_toneshift", "hue_native", 85.5, "hue_native: '85.5' is not an integer"},
        {"planefx_toneshift", "hue_native", 256, "hue_native: '256' is out of range: give an integer from -255 to 255"},
        {"planefx_lensshift", "displace_x_native", 0.1, ""},
        {"planefx_lensshift", "displace_x_native", 32767, ""},
        {"planefx_lensshift", "displace_x_native", 32767.5,
         "displace_x_native: '32767.5' is out of range: give a number from -32767 to 32767"},
        {"planefx_mattemix", "opacity_native", 0, ""},
        {"planefx_mattemix", "opacity_native", -1,
         "opacity_native: '-1' is out of range: give an integer from 0 to 255"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.name + " " + std::to_string(c.value));
        Frei0r p(c.plugin);
        Instance i(p, 4, 4);
        const double before = i.number(c.name);
        const std::string err = stderr_of([&] { i.number(c.name, c.value); });
        if (!*c.told) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(i.number(c.name), c.value);
        } else {
            EXPECT_NE(err.find(std::string(c.plugin) + ": " + c.told), std::string::npos) << err;
            EXPECT_NE(err.find("The parameter keeps its value."), std::string::npos) << err;
            EXPECT_EQ(i.number(c.name), before);
        }
    }
}

// A row with two forms takes the value of the form changed last: hosts set
// every parameter again for every frame, GStreamer those it was never given
// too, at their initial settings.
TEST(Forms, TheFormChangedLastGivesTheRow) {
    Frei0r p("planefx_toneshift");
    Instance i(p, 1, 1);
    const Rgba in{1, 1, {200, 40, 90, 255}};  // a saturated colour: every hue shift moves it
    const auto unit_of_hue = [](int h) { return (h + 255) / 510.0; };
    const struct {
        const char* name;
        double value;
        int hue;  // the hue the row then has
    } kSteps[] = {
        {"hue", unit_of_hue(40), 40}, {"hue_native", 0, 40},          // the native form's initial setting: no change
        {"hue_native", -90, -90},     {"hue", unit_of_hue(40), -90},  // the plain one unchanged
        {"hue", unit_of_hue(41), 41}, {"hue_native", -90, 41},       {"hue_native", 0, 0},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(std::string(step.name) + " " + std::to_string(step.value));
        i.number(step.name, step.value);
        Instance want(p, 1, 1);
        want.number("hue_native", step.hue);
        Rgba got = in, expected = in;
        p.update(i.handle, 0, frame(in), frame(got));
        p.update(want.handle, 0, frame(in), frame(expected));
        EXPECT_EQ(got.bytes, expected.bytes);
    }
}

// formulatint's `frame` is the host's position where the host tells its
// rate as MLT does, whole frames in 1000 hours: positions at the common
// rates, up to a day in, come back from MLT's times in seconds, in any
// order; without the rate `frame` counts the calls.
TEST(Forms, FrameIsThePositionOfTheHostsTimeAtItsRate) {
    Frei0r p("planefx_formulatint");
    const Rgba in = random_rgba(1, 1, 9, true);
    Rgba out = in;
    const auto red_at = [&](Instance& i, double time) {
        p.update(i.handle, time, frame(in), frame(out));
        return int(out.bytes[0]);
    };
    const double kRates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    const long kPositions[] = {0, 1, 2, 25, 200, 3599, 86399 * 60L, 86400 * 60L - 1};
    for (double fps : kRates) {
        SCOPED_TRACE(fps);
        Instance i(p, 1, 1);
        i.number("frames_per_1000_hours", std::floor(fps * 3600000));  // MLT drops the fraction
        for (long position : kPositions) {
            // The red of frame - (seen - 100): 100 where frame is the
            // position, as the block's 16 bits hold it.
            const long seen = static_cast<std::int16_t>(static_cast<std::uint16_t>(position & 0xffff));
            const long back = seen - 100;
            i.text("red", "frame-" + std::string(back < 0 ? "(" + std::to_string(back) + ")" : std::to_string(back)));
            EXPECT_EQ(red_at(i, double(position) / fps), 100) << position;
        }
    }
    Instance counting(p, 1, 1);
    counting.text("red", "frame*10");
    for (int call = 0; call < 5; ++call) EXPECT_EQ(red_at(counting, 100 - call), call * 10);
}

TEST(Frames, InPlaceGivesWhatSeparateBuffersGive) {
    // One effect that sees each pixel alone and one that fetches pixels from elsewhere in the
    // picture. The second is the hard case: written in place, it could overwrite pixels it has yet
    // to read.
    for (const char* name : {"planefx_toneshift", "planefx_ringunwrap"}) {
        SCOPED_TRACE(name);
        Frei0r p(name);
        Instance i(p, 21, 13);
        i.number(name == std::string("planefx_toneshift") ? "hue" : "zoom", 0.6);
        const Rgba in = random_rgba(21, 13, 5, false);
        Rgba apart = in, same = in;
        p.update(i.handle, 0, frame(in), frame(apart));
        p.update(i.handle, 0, frame(same), frame(same));
        EXPECT_EQ(apart.bytes, same.bytes);
    }
}

// Both calls lack an input of a three-input mixer: update2 is given a null third frame, and update
// takes one frame only. The output starts with other random bytes than the input, so copying the
// input through would be noticed as well.
TEST(Frames, MixersWithoutTheirInputsTouchNothing) {
    Frei0r p("planefx_mattemix_matte");
    Instance i(p, 8, 8);
    const Rgba in = random_rgba(8, 8, 6, false);
    Rgba out = random_rgba(8, 8, 7, false);
    const Rgba before = out;
    p.update2(i.handle, 0, frame(in), frame(in), nullptr, frame(out));
    p.update(i.handle, 0, frame(in), frame(out));
    EXPECT_EQ(out.bytes, before.bytes);
}

// A map that cannot be read is named once, and frames pass unchanged.
TEST(Frames, WithoutAMapTheyPassUnchanged) {
    Frei0r p("planefx_lensshift");
    Instance i(p, 8, 8);
    const Rgba in = random_rgba(8, 8, 9, false);
    Rgba out = random_rgba(8, 8, 10, false);
    std::string err = stderr_of([&] {
        for (int n = 0; n < 3; ++n) p.update(i.handle, 0, frame(in), frame(out));
    });
    EXPECT_EQ(out.bytes, in.bytes);
    // A position of 0 means the output starts with the message; the search from position 1 below
    // would find a second one.
    EXPECT_EQ(err.find("planefx_lensshift: map names no file\nmap: height map: a picture read as grey levels"), 0u)
        << err;
    EXPECT_EQ(err.find("planefx_lensshift", 1), std::string::npos) << "told more than once: " << err;
    // A new file name is a new fault and is reported again, although the missing map has been
    // reported already.
    i.text("map", "/nonexistent/map.png");
    // Refilled, because the output already equals the input and a frame that wrote nothing would
    // pass.
    out = random_rgba(8, 8, 11, false);
    err = stderr_of([&] { p.update(i.handle, 0, frame(in), frame(out)); });
    EXPECT_EQ(out.bytes, in.bytes);
    EXPECT_NE(err.find("cannot read '/nonexistent/map.png'"), std::string::npos) << err;
}

// A map that turns out damaged as it is read, or holds nothing a reader
// can decode, is named once and every frame after it passes unchanged (the
// reader has no picture to give once it has failed).
class MapFiles : public ScratchDirTest {};

TEST_F(MapFiles, DamagedOnesPassEveryFrameUnchanged) {
    const Rgba in = random_rgba(8, 8, 12, false);
    write_png(path("map.png"), random_rgba(16, 8, 13, true), PngFormat::Grey);
    const std::string whole = read_file(path("map.png"));
    std::ofstream(path("cut.png"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    std::ofstream(path("text.png"), std::ios::binary) << "not a picture";
    std::ofstream(path("empty.png"), std::ios::binary);
    Frei0r p("planefx_lensshift");
    for (const char* name : {"cut.png", "text.png", "empty.png"}) {
        SCOPED_TRACE(name);
        Instance i(p, 8, 8);
        i.text("map", path(name));
        i.number("displace_x", 0.5 + 3.0 / 65534);  // 3 on -32767 ... 32767
        const std::string err = stderr_of([&] {
            for (int n = 0; n < 6; ++n) {
                Rgba out = random_rgba(8, 8, 14 + n, false);
                p.update(i.handle, 0, frame(in), frame(out));
                EXPECT_EQ(out.bytes, in.bytes) << "frame " << n + 1;
            }
        });
        // FFmpeg's own lines come first: the host's.
        std::size_t told = 0;
        for (std::size_t at = 0; (at = err.find("Frames pass unchanged.", at)) != std::string::npos; ++at) ++told;
        EXPECT_EQ(told, 1u) << err;
        EXPECT_NE(err.find("planefx_lensshift: '" + path(name) + "'"), std::string::npos) << err;
        // Another file is read afresh.
        i.text("map", path("map.png"));
        Rgba out = in;
        p.update(i.handle, 0, frame(in), frame(out));
        EXPECT_NE(out.bytes, in.bytes) << "the good map changes nothing";
    }
}

// The blocks hold sizes in 16 bits: a wider frame passes unchanged.
TEST(Frames, FramesTooLargeForTheBlocksPassUnchanged) {
    // 32768 is one more than the largest signed 16-bit number, so this is the narrowest frame that
    // does not fit.
    Frei0r p("planefx_toneshift");
    Instance i(p, 32768, 1);
    // A shift of round(459) - 255 = 204. With the initial hue of no shift, an unchanged frame
    // would prove nothing.
    i.number("hue", 0.9);
    const Rgba in = random_rgba(32768, 1, 8, false);
    Rgba out(in);
    // Cleared, so that equality below shows the frame was copied and not just left alone.
    std::fill(out.bytes.begin(), out.bytes.end(), 0);
    p.update(i.handle, 0, frame(in), frame(out));
    EXPECT_EQ(out.bytes, in.bytes);
}

// --- planes the converter touches, guarded ---------------------------------

// ctest runs these cases with PLANEFX_GUARD_PLANES: every plane of the
// plug-in's pictures, and every plane it hands FFmpeg's converter, ends
// right before a page that faults (media/plane_memory.h), and the host's
// frames end at their last pixel, as a host's may. Frames 1 to 5 pixels
// wide and small ones, where the converter's 8 and 16 bytes at a time
// overran rows of grey levels and a host's frames; each result is fxhost's.
class GuardedPlanes : public ScratchDirTest {};

TEST_F(GuardedPlanes, NarrowInputsReadAsGreyGiveFxhostsColours) {
    ASSERT_NE(std::getenv("PLANEFX_GUARD_PLANES"), nullptr) << "run by ctest, which guards the planes";
    const struct {
        const char* plugin;
        std::vector<std::string> args;  // fxhost's, for inputs 2 and 3 as second.png and third.png
    } kUses[] = {
        {"planefx_lensshift", {"lensshift", "--displace-x", "2", "--map"}},  // the map is the file third.png
        {"planefx_lensshift_mix", {"lensshift", "--displace-x", "2", "--map", "second.png"}},
        {"planefx_mattemix_matte", {"mattemix", "--foreground", "second.png", "--alpha", "third.png"}},
    };
    const struct { int width, height; } kSizes[] = {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {4, 4}, {2, 16}, {1, 1}};
    for (const auto& use : kUses) {
        Frei0r p(use.plugin);
        for (const auto& s : kSizes) {
            SCOPED_TRACE(std::string(use.plugin) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
            const Rgba picture = random_rgba(s.width, s.height, 31, false),
                       second = random_rgba(s.width, s.height, 32, false),
                       third = random_rgba(s.width, s.height, 33, true);
            write_png(path("picture.png"), picture, PngFormat::Rgb);
            write_png(path("second.png"), second, PngFormat::Rgb);
            write_png(path("third.png"), third, PngFormat::Rgb);
            const fuzz::GuardedBuffer first = fuzz::guarded_copy(picture.bytes.data(), picture.bytes.size()),
                                      in2 = fuzz::guarded_copy(second.bytes.data(), second.bytes.size()),
                                      in3 = fuzz::guarded_copy(third.bytes.data(), third.bytes.size());
            const auto frame_of = [](const fuzz::GuardedBuffer& g) {
                return reinterpret_cast<const std::uint32_t*>(g.data());
            };

            Instance i(p, s.width, s.height);
            if (use.args[0] == "lensshift") i.number("displace_x", 0.5 + 2.0 / 65534);  // 2 on -32767 ... 32767
            std::vector<std::string> args;
            for (const std::string& a : use.args) args.push_back(a.ends_with(".png") ? path(a) : a);
            if (use.plugin == std::string("planefx_lensshift")) {
                i.text("map", path("third.png"));
                args.push_back(path("third.png"));
            }
            Rgba got = picture;
            p.update2(i.handle, 0, frame_of(first), frame_of(in2), frame_of(in3), frame(got));
            args.insert(args.end(), {"-q", path("picture.png"), path("fxhost.png")});
            const ProcessResult r = fxhost(args);
            ASSERT_EQ(r.status, 0) << r.err;
            expect_same_frame(got, read_picture_file(path("fxhost.png")), picture, use.plugin);
        }
    }
}

// --- formulatint: an engine per instance ------------------------------------

// One frame of 1 x 1 pixels through an instance; the red result.
int red_of(const Frei0r& p, Instance& i, std::uint8_t red = 0) {
    Rgba f{1, 1, {red, 0, 0, 255}};
    // Runs in place, and the time is 0 on each call, so a `frame` that rises in an expression
    // comes from the instance's own count.
    p.update(i.handle, 0, frame(f), frame(f));
    return f.bytes[0];
}

// The frame is one pixel, so each call runs the text once. The calls alternate on purpose: a
// shared n would give 1, 11, 12, 22 instead of 1, 10, 2, 20.
TEST(Formulatint, EachInstanceKeepsItsOwnVariables) {
    Frei0r p("planefx_formulatint");
    Instance a(p, 1, 1), b(p, 1, 1);
    a.text("red", "n=n+1");
    b.text("red", "n=n+10");
    EXPECT_EQ(red_of(p, a), 1);
    EXPECT_EQ(red_of(p, b), 10);
    EXPECT_EQ(red_of(p, a), 2);
    EXPECT_EQ(red_of(p, b), 20);
    Instance c(p, 1, 1);  // a new instance starts afresh
    c.text("red", "n=n+1");
    EXPECT_EQ(red_of(p, c), 1);
}

// Each instance counts its frames from 0, as fxhost numbers the frames of
// its input, and passes the count in 16 bits.
TEST(Formulatint, FrameNumbersCountPerInstanceInSixteenBits) {
    Frei0r p("planefx_formulatint");
    Instance i(p, 1, 1), other(p, 1, 1);
    i.text("red", "128+127*sig(frame)");  // 128 at 0, 255 above, 1 below
    other.text("red", "frame");
    std::vector<int> seen;
    for (int n = 0; n <= 65536; ++n) {
        const int r = red_of(p, i);
        if (n == 0 || n == 1 || n == 32767 || n == 32768 || n == 65535 || n == 65536) seen.push_back(r);
        if (n < 3) {
            EXPECT_EQ(red_of(p, other), n);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{128, 255, 255, 1, 1, 128}));
}

TEST(Formulatint, TextsTooLongAreRefused) {
    Frei0r p("planefx_formulatint");
    Instance i(p, 1, 1);
    i.text("red", "r+1");
    // One character over the limit of 126.
    const std::string err = stderr_of([&] { i.text("red", std::string(127, 'r')); });
    EXPECT_NE(err.find("planefx_formulatint: red: the text is 127 characters long; the effect takes at most 126"),
              std::string::npos)
        << err;
    EXPECT_EQ(i.text("red"), "r+1");
    // 7 + 1 = 8: the earlier text is still the one that runs, not just the one that is read back.
    EXPECT_EQ(red_of(p, i, 7), 8);
}

// Faulty texts are never run: frames pass unchanged (and are counted) until
// the texts are corrected, and the faults are named once, in fxhost's words.
TEST(Formulatint, FaultyTextsPassFramesUnchangedAndAreNamedOnce) {
    Frei0r p("planefx_formulatint");
    Instance i(p, 1, 1);
    i.text("red", "frame*10");
    // Frames 0 and 1 run with good texts and give 0 * 10 and 1 * 10. Red's text stays good
    // throughout the faulty stretch, yet red must pass as 7 there: a fault in one text stops all
    // three.
    EXPECT_EQ(red_of(p, i, 7), 0);
    EXPECT_EQ(red_of(p, i, 7), 10);
    std::vector<int> passed;
    const std::string err = stderr_of([&] {
        for (int frame = 2; frame < 5; ++frame) {  // as MLT sets them, frame after frame
            i.text("green", "g+");
            i.text("blue", "b+(frame>0)");
            passed.push_back(red_of(p, i, 7));
        }
    });
    EXPECT_EQ(passed, (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(err,
              "planefx_formulatint: 2 faults in the expressions:\n"
              "green, line 1, column 3: unexpected end of the line; expected '-', '(', a number, a variable or a "
              "function\n    g+\n      ^\n"
              "blue, line 1, column 9: unexpected '>'; expected '+', '-', '*', '/', '^' or ')'\n"
              "    b+(frame>0)\n            ^\n"
              "A faulty line gives no value: its channel would take that of the text's last good line, or of the "
              "evaluation before it.\nCorrect the text.\nFrames pass unchanged.\n");
    EXPECT_EQ(i.text("green"), "g+");  // the host's value, as it gave it
    i.text("green", "g");
    i.text("blue", "b");
    EXPECT_EQ(red_of(p, i, 7), 50);  // frame 5: the frames that passed were counted

    // Another fault is named in turn; one told before is told again once
    // good texts have run in between.
    std::string again = stderr_of([&] {
        // A good text has to run between the two faulty ones, hence a frame after each setting;
        // the second report of the same fault depends on it.
        i.text("red", "r)");
        red_of(p, i);
        i.text("red", "r");
        red_of(p, i);
        i.text("red", "r)");
        red_of(p, i);
    });
    const std::string told = "planefx_formulatint: a faulty expression:\nred, line 1, column 2: unexpected ')'";
    EXPECT_EQ(again.find(told), 0u) << again;
    EXPECT_NE(again.find(told, 1), std::string::npos) << again;
}

// A blank text and a name that nothing assigns are faults as fxhost tells
// them; a name that earlier texts of the instance assigned holds a value.
TEST(Formulatint, BlankTextsAndNamesNothingAssignsPassFramesUnchanged) {
    Frei0r p("planefx_formulatint");
    Instance i(p, 1, 1);
    std::vector<int> passed;
    const std::string err = stderr_of([&] {
        for (const char* red : {"R*2", " \n", "k=r+1"}) {
            i.text("red", red);
            passed.push_back(red_of(p, i, 7));
        }
    });
    EXPECT_EQ(passed, (std::vector<int>{7, 7, 8}));
    EXPECT_EQ(err,
              "planefx_formulatint: a faulty expression:\n"
              "red, line 1, column 1: the name 'R' is neither built in nor assigned by any text, so it reads as 0; did "
              "you mean 'r'?\n    R*2\n    ^\n"
              "A name that no text assigns is a variable that keeps the 0 it starts with.\nCorrect the text.\n"
              "Frames pass unchanged.\n"
              "planefx_formulatint: a faulty expression:\n"
              "red, line 1, column 1: the text is blank; give 0 for a channel of 0\n     \n    ^\n"
              "A blank text gives no value: its channel would take that of the evaluation before it.\n"
              "Correct the text.\nFrames pass unchanged.\n");
    i.text("red", "k*2");  // k holds the 8 of the frame before
    EXPECT_EQ(red_of(p, i, 7), 16);
}

// The texts are judged on the instance's engine as it stands: the names
// that earlier texts have taken leave no room for a new one later.
TEST(Formulatint, FaultsAreJudgedOnTheInstancesOwnTable) {
    Frei0r p("planefx_formulatint");
    Instance i(p, 1, 1), fresh(p, 1, 1);
    i.text("red", "n0=n1=n2=n3=n4=n5=n6=n7=n8=n9=n10=n11=n12=r+1");  // the 13 new names there is room for
    EXPECT_EQ(red_of(p, i, 7), 8);
    const std::string err = stderr_of([&] {
        for (Instance* each : {&i, &fresh}) {
            each->text("red", "r");
            each->text("blue", "q=b+1");
            EXPECT_EQ(red_of(p, *each, 7), 7);
        }
    });
    EXPECT_EQ(err.find("planefx_formulatint: a faulty expression:\nblue, line 1, column 1: the name 'q' would be a "
                       "new variable, but the 13 places for new names are taken (the table holds 32 names, 19 of them "
                       "built in; the names of all three texts count together)\n    q=b+1\n    ^\n"),
              0u)
        << err;
    EXPECT_EQ(err.find("planefx_formulatint", 1), std::string::npos) << "the fresh instance has room: " << err;
    i.text("red", "n12");  // names it has run well
    i.text("blue", "b");
    EXPECT_EQ(red_of(p, i, 7), 8);
}

// --- random parameters against fxhost -------------------------------------------

struct Plugin {
    const char* name;
    const char* effect;
    // In the order of the plug-in's inputs: the first option takes the second picture, the next
    // one the third. The lensshift filter has none, since its map is a parameter.
    std::vector<std::string> inputs;  // fxhost's options for inputs 2 and 3
};

const Plugin kPlugins[] = {
    {"planefx_formulatint", "formulatint", {}},
    {"planefx_toneshift", "toneshift", {}},
    {"planefx_ringunwrap", "ringunwrap", {}},
    {"planefx_lensshift", "lensshift", {}},
    {"planefx_lensshift_mix", "lensshift", {"--map"}},
    {"planefx_mattemix", "mattemix", {"--foreground"}},
    {"planefx_mattemix_matte", "mattemix", {"--foreground", "--alpha"}},
};

// Nine significant digits are enough to tell any two floats apart, so fxhost reads back the very
// number the map gave.
std::string shortest(float x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", x);
    return buf;
}

class RandomParameters : public ScratchDirTest {};

// Each parameter gets a random v (numbers near their default, so that the
// picture stays in view) or a random text; fxhost gets the value the map
// gives, in its own units, worked out here from the row's range.
TEST_F(RandomParameters, GiveFxhostsColours) {
    const int w = 29, h = 17;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1), near(-1, 1);
    const Rgba picture = random_rgba(w, h, 21, false), fore = random_rgba(w, h, 22, false),
               third = random_rgba(w, h, 23, true);
    write_png(path("picture.png"), picture, PngFormat::Rgba);
    write_png(path("second.png"), fore, PngFormat::Rgba);
    write_png(path("third.png"), third, PngFormat::Rgb);
    Rgba fore_alpha = fore;
    for (std::size_t i = 0; i < fore.bytes.size(); i += 4) fore_alpha.bytes[i] = fore.bytes[i + 3];
    write_png(path("second-alpha.png"), fore_alpha, PngFormat::Grey);
    const char* const texts[] = {"", "black", "16,32,48", "#ff8000"};
    const char* const expressions[] = {
        "", "0", "r", "(r+g+b)/3", "255-g+x", "q=q+y/3", "rnd(255)*sin(x/4)", "q=x+7\nq*3", "g*(v=2)+v\n"};

    for (const Plugin& pl : kPlugins) {
        const host::Effect& effect = *host::find_effect(pl.effect);
        Frei0r p(pl.name);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(pl.name) + " round " + std::to_string(round));
            Instance i(p, w, h);
            std::vector<std::string> args = {pl.effect};
            for (std::size_t n = 0; n < pl.inputs.size(); ++n) {
                args.push_back(pl.inputs[n]);
                args.push_back(path(n == 0 ? "second.png" : "third.png"));
            }
            bool alpha_of_second = false;
            // Each number and text in its plain form or, set after it, in
            // its native or escaped form, which then gives the value.
            const auto second_form = [&](const std::string& name) { return p.index(name) >= 0 && unit(rng) < 0.5; };
            for (const f0r_param_info_t& info : p.params()) {
                const std::string name = info.name;
                if (name.ends_with("_native") || name.ends_with("_escaped") || name == "frames_per_1000_hours")
                    continue;  // set with their rows'
                if (name == "alpha") {
                    alpha_of_second = unit(rng) < 0.5;
                    i.number(name, alpha_of_second ? 1 : 0);
                    continue;
                }
                std::string option = name;
                for (char& c : option)
                    if (c == '_') c = '-';
                const host::Param& row = effect.params[row_of(effect, option)];
                const double span = row.max - row.min;
                switch (row.kind) {
                case host::Kind::Int: {
                    const double v = unit(rng);
                    i.number(name, v);
                    long k = static_cast<long>(std::floor(v * span + 0.5) + row.min);
                    if (second_form(name + "_native")) {
                        k = static_cast<long>(row.min) + static_cast<long>(rng() % static_cast<unsigned>(span + 1));
                        i.number(name + "_native", double(k));
                    }
                    args.push_back("--" + option);
                    args.push_back(std::to_string(k));
                    break;
                }
                case host::Kind::Float: {
                    const double d = std::strtod(row.fallback, nullptr);
                    const double v = (d - row.min) / span + near(rng) * 4 / span;
                    i.number(name, v);
                    std::string value = shortest(static_cast<float>(row.min + v * span));
                    if (second_form(name + "_native")) {
                        // A decimal as an editor saves it, rounded once to
                        // single precision as fxhost rounds it.
                        const double x = std::round((d + near(rng) * 4) * 1000) / 1000;
                        i.number(name + "_native", x);
                        char buf[32];
                        std::snprintf(buf, sizeof buf, "%.17g", x);
                        value = buf;
                    }
                    args.push_back("--" + option);
                    args.push_back(value);
                    break;
                }
                case host::Kind::Flag: {
                    const bool on = unit(rng) < 0.5;
                    i.number(name, on ? 0.75 : 0.25);
                    if (on) args.push_back("--" + option);
                    break;
                }
                case host::Kind::Colour: {
                    if (!row.fallback) {
                        const std::string t = texts[rng() % 4];
                        i.text(name, t);
                        if (!t.empty()) args.insert(args.end(), {"--" + option, t});
                        break;
                    }
                    const int c[3] = {int(rng() % 256), int(rng() % 256), int(rng() % 256)};
                    i.colour(name, {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f});
                    args.push_back("--" + option);
                    args.push_back(std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]));
                    break;
                }
                case host::Kind::Choice: {
                    const std::string t = row.choices[rng() % row.choices.size()].name;
                    i.text(name, t);
                    args.insert(args.end(), {"--" + option, t});
                    break;
                }
                case host::Kind::Text: {
                    const std::string t = expressions[rng() % std::size(expressions)];
                    i.text(name, t);
                    if (second_form(name + "_escaped")) {
                        i.text(name, "0");  // the escaped form gives the value
                        i.text(name + "_escaped", frei0r::escape_text(t));
                    }
                    args.insert(args.end(), {"--" + option, t});
                    break;
                }
                case host::Kind::File:  // the map of the filter
                    i.text(name, path("third.png"));
                    args.insert(args.end(), {"--" + option, path("third.png")});
                    break;
                case host::Kind::Name:
                case host::Kind::KeyValue:
                    ADD_FAILURE() << "a plug-in parameter of a kind only fxhost's own options have: " << name;
                    break;
                }
            }
            if (alpha_of_second) args.insert(args.end(), {"--alpha", path("second-alpha.png")});

            Rgba got = picture;
            p.update2(i.handle, 0, frame(picture), frame(fore), frame(third), frame(got));
            std::string line;
            for (const std::string& a : args) line += " " + a;
            SCOPED_TRACE("fxhost" + line);
            args.insert(args.end(), {"-q", path("picture.png"), path("fxhost.png")});
            const ProcessResult r = fxhost(args);
            ASSERT_EQ(r.status, 0) << r.err;
            expect_same_frame(got, read_picture_file(path("fxhost.png")), picture, pl.name);
        }
    }
}

}  // namespace
}  // namespace planefx::test
