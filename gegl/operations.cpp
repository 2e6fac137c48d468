// The GEGL operations planefx:toneshift, planefx:lensshift, planefx:mattemix,
// planefx:ringunwrap and planefx:formulatint, for GIMP's GEGL tool and the
// gegl program: one GEGL module with the effects' code linked in.
//
// Each operation is a GObject type registered by this module, its
// properties made from the effect's table (names, ranges, defaults, help,
// choices as enums, colours as GeglColor), and it runs the effect through
// the host's runner of it, as fxhost does. The table's pictures are pads:
// lensshift's map is the aux pad, mattemix's foreground the aux pad and its
// matte the aux2 pad; the map and the matte are read as grey levels the way
// fxhost reads a picture file as grey.
//
// Every operation asks for 8-bit R'G'B' in the input's own colour space
// (with alpha when the input has one, which passes through unchanged), so
// that an 8-bit picture reaches the effect byte for byte and its result
// comes back the same way; GEGL converts pictures of other precisions.
// toneshift and mattemix see each pixel on its own and run on any part of
// the picture (point operations, on GEGL's threads); lensshift and
// ringunwrap move pixels over the whole picture and formulatint evaluates
// its texts in row order over the whole picture, so those three work on the
// input's whole extent at once and on one thread.
//
// Nothing may leave the GObject functions as an exception: GEGL is C. A
// setting the effect cannot take (a text too long, faulty expressions)
// makes the operation pass its input unchanged, told once on the log.
#define G_LOG_DOMAIN "planefx"

#include <gegl-plugin.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/effect.h"
#include "effects/formulatint_block.h"
#include "effects/formulatint_check.h"
#include "effects/module.h"
#include "engine.h"
#include "media/errors.h"
#include "media/reader.h"

namespace planefx::gegl {
namespace {

using host::Kind;
using host::Param;
using host::Value;
using media::Picture;

enum class Base {
    PointFilter,     // one input, any part of it at a time
    Filter,          // one input, all of it at once
    Composer,        // input and aux, all of both at once
    PointComposer3,  // input, aux and aux2, any part at a time
};

// Where a picture row of the table comes from.
struct Pad {
    const char* row;
    const char* pad;  // "aux" or "aux2"
    const char* label;
    const char* description;
};

struct Operation {
    const char* name;  // GEGL's name of it
    const char* type_name;
    const char* effect;
    const char* title;
    const char* categories;
    Base base;
    std::optional<host::Entry> entry;  // null: formulatint, on engines of its own
    std::vector<Pad> pads;
    const char* inputs;  // what the pads are, for the description
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"planefx:toneshift",
         "PlanefxToneshift",
         "toneshift",
         "Tone shift (planefx)",
         "color:planefx",
         Base::PointFilter,
         &iHSL0,
         {},
         ""},
        {"planefx:lensshift",
         "PlanefxLensshift",
         "lensshift",
         "Lens shift (planefx)",
         "distort:planefx",
         Base::Composer,
         &iRefract0,
         {{"map", "aux", "Height map", "the height map, read as grey levels"}},
         " The height map is the aux input, read as grey levels the way fxhost reads a picture file as grey; "
         "without one the picture passes unchanged."},
        {"planefx:mattemix",
         "PlanefxMattemix",
         "mattemix",
         "Matte mix (planefx)",
         "blend:planefx",
         Base::PointComposer3,
         &iAlphaCompose0,
         {{"foreground", "aux", "Foreground", "the picture blended in"},
          {"alpha", "aux2", "Matte", "the matte, read as grey levels, 255 = all foreground"}},
         " The input is the background, the aux input the foreground and the aux2 input the matte, read as grey "
         "levels the way fxhost reads a picture file as grey (without one, every pixel has alpha opacity). "
         "Where the foreground or the matte has no pixels, the background stays; without a foreground the "
         "picture passes unchanged."},
        {"planefx:ringunwrap",
         "PlanefxRingunwrap",
         "ringunwrap",
         "Ring unwrap (planefx)",
         "distort:planefx",
         Base::Filter,
         &iPolar2Cartesian0,
         {},
         ""},
        {"planefx:formulatint",
         "PlanefxFormulatint",
         "formulatint",
         "Formula tint (planefx)",
         "color:planefx",
         Base::Filter,
         std::nullopt,
         {},
         " The picture is evaluated as frame 0 of a run on fresh variables, pixel after pixel in row order, "
         "every time it is rendered: a render gives the same picture as the one before. Texts with faults "
         "(those that fxhost refuses) are not run: the picture passes unchanged, and the faults are told on "
         "the log."},
    };
    return all;
}

constexpr const char* kFormats =
    " It works on 8-bit R'G'B' in the input's colour space, so an 8-bit picture gets exactly fxhost's bytes; "
    "GEGL converts a picture of another precision or in linear light to that and back. An alpha channel "
    "passes through unchanged, and the colours are taken as they are stored, not multiplied by it.";

// A property: the row of the table it sets, and its GParamSpec.
struct Property {
    std::size_t row;
    GParamSpec* pspec;
};

// What the class of one operation knows, made once and never freed (the
// module stays loaded).
struct Class {
    const Operation* op;
    const host::Effect* effect;
    std::unique_ptr<const host::Module> module;
    std::vector<Property> properties;  // made by class_init
    std::string description;
    std::vector<std::pair<std::size_t, GType>> enums;  // of the table's choice rows
};

GQuark class_quark() {
    static const GQuark q = g_quark_from_static_string("planefx-class");
    return q;
}
GQuark state_quark() {
    static const GQuark q = g_quark_from_static_string("planefx-state");
    return q;
}

const Class& class_of(GType type) {
    for (GType t = type; t; t = g_type_parent(t))
        if (auto* c = static_cast<const Class*>(g_type_get_qdata(t, class_quark()))) return *c;
    std::abort();  // an instance of a type this module did not register
}

// An instance's properties as set, and what prepare() made of them for
// process(), which may run on several threads at once and only reads.
struct State {
    std::vector<GValue> properties;
    std::vector<Value> values;
    std::string refused;  // why the settings cannot run; empty: they can
    std::string told;     // the last message on the log
    const Babl* format = nullptr;
    const Babl* side_format = nullptr;  // of the aux pads: always with alpha
    bool has_alpha = false;
    bool pads[2] = {};  // aux and aux2 connected
    ~State() {
        for (GValue& v : properties) g_value_unset(&v);
    }
};

State& state_of(gpointer object) { return *static_cast<State*>(g_object_get_qdata(G_OBJECT(object), state_quark())); }

// --- properties from the table --------------------------------------------------

std::string nick_of(const char* name) {
    std::string s = name;
    for (char& c : s)
        if (c == '-') c = ' ';
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// fxhost's text under the operation's names: an option is the property of
// its name, or the input pad that takes its picture ("matte (aux2)").
std::string renamed(const Class& c, const std::string& text) {
    return host::renamed_options(c.effect->params, text, [&c](const char* option) {
        for (const Pad& p : c.op->pads)
            if (std::strcmp(p.row, option) == 0) {
                std::string label = p.label;
                label[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
                return label + " (" + p.pad + ")";
            }
        return std::string(option);
    });
}

const char* kept(std::string s) { return g_intern_string(s.c_str()); }

GType enum_type(GTypeModule* module, const Operation& op, const Param& row) {
    // Names of the form PlanefxMattemixMode.
    std::string name = op.type_name;
    for (const char* p = row.name; *p; ++p)
        if (*p != '-')
            name +=
                (p == row.name || p[-1] == '-') ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    static std::vector<std::pair<std::string, std::unique_ptr<GEnumValue[]>>> made;  // for good
    const GEnumValue* values = nullptr;
    for (const auto& [n, v] : made)
        if (n == name) values = v.get();
    if (!values) {
        auto v = std::make_unique<GEnumValue[]>(row.choices.size() + 1);  // ends with a zeroed entry
        for (std::size_t i = 0; i < row.choices.size(); ++i) {
            const host::Choice& c = row.choices[i];
            v[i] = {c.value, kept(std::string(c.name) + ": " + c.help), c.name};
        }
        values = v.get();
        made.emplace_back(name, std::move(v));
    }
    // Registered again on each load, as the operations are.
    return g_type_module_register_enum(module, kept(name), values);
}

GParamSpec* pspec_of(const Class& c, const Param& row) {
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_CONSTRUCT);
    const char* name = row.name;
    const char* nick = kept(nick_of(row.name));
    std::string help = renamed(c, row.help);
    const Value fallback = host::default_value(row);
    switch (row.kind) {
    case Kind::Int: {
        GParamSpec* s = gegl_param_spec_int(name, nick, kept(help), static_cast<gint>(row.min),
                                            static_cast<gint>(row.max), static_cast<gint>(fallback.integer),
                                            static_cast<gint>(row.min), static_cast<gint>(row.max), 1.0, flags);
        gegl_param_spec_int_set_steps(GEGL_PARAM_SPEC_INT(s), 1, 10);
        return s;
    }
    case Kind::Float: {
        help += " (kept in single precision)";
        GParamSpec* s = gegl_param_spec_double(name, nick, kept(help), row.min, row.max, fallback.real, row.min,
                                               row.max, 1.0, flags);
        gegl_param_spec_double_set_steps(GEGL_PARAM_SPEC_DOUBLE(s), 0.01, 1.0);
        gegl_param_spec_double_set_digits(GEGL_PARAM_SPEC_DOUBLE(s), 3);
        return s;
    }
    case Kind::Flag: return g_param_spec_boolean(name, nick, kept(help), FALSE, flags);
    case Kind::Colour: {
        GeglColor* c = gegl_color_new(nullptr);
        if (fallback.given) {
            const std::uint8_t px[4] = {fallback.colour.r, fallback.colour.g, fallback.colour.b, 255};
            gegl_color_set_pixel(c, babl_format("R'G'B'A u8"), px);
        } else {
            const std::uint8_t px[4] = {0, 0, 0, 0};
            gegl_color_set_pixel(c, babl_format("R'G'B'A u8"), px);
            help += " (a colour of alpha 0: none)";
        }
        GParamSpec* s = gegl_param_spec_color(name, nick, kept(help), c, flags);
        g_object_unref(c);
        return s;
    }
    case Kind::Text: {
        help += " (at most " + std::to_string(static_cast<int>(row.max)) + " characters)";
        GParamSpec* s = gegl_param_spec_string(name, nick, kept(help), FALSE, FALSE, row.fallback, flags);
        gegl_param_spec_set_property_key(s, "multiline", "true");
        return s;
    }
    case Kind::Choice:
        for (const auto& [i, type] : c.enums)
            if (&c.effect->params[i] == &row)
                return gegl_param_spec_enum(name, nick, kept(help), type, static_cast<gint>(fallback.integer), flags);
        break;
    case Kind::File:
    case Kind::Name:
    case Kind::KeyValue: break;
    }
    return nullptr;
}

// A property's value as fxhost's command line would have it, parsed as
// fxhost parses it: the same checks, and a number rounded to single
// precision from the shortest decimal text of the double GEGL holds.
Value value_of(const Param& row, const GValue& v, const Babl* colour_format) {
    std::string text;
    switch (row.kind) {
    case Kind::Int: text = std::to_string(g_value_get_int(&v)); break;
    case Kind::Float: {
        char buf[64];
        const auto end = std::to_chars(buf, buf + sizeof buf, g_value_get_double(&v)).ptr;
        text.assign(buf, end);
        break;
    }
    case Kind::Flag: {
        Value f;
        f.given = g_value_get_boolean(&v);
        f.integer = f.given ? 1 : 0;
        return f;
    }
    case Kind::Colour: {
        std::uint8_t px[4] = {0, 0, 0, 0};
        if (auto* c = GEGL_COLOR(g_value_get_object(&v))) gegl_color_get_pixel(c, colour_format, px);
        if (px[3] == 0 && !row.fallback) return Value{};
        text = std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
        break;
    }
    case Kind::Text: {
        const char* s = g_value_get_string(&v);
        text = s ? s : "";
        break;
    }
    case Kind::Choice: {
        const int n = g_value_get_enum(&v);
        for (const host::Choice& c : row.choices)
            if (c.value == n) text = c.name;
        break;
    }
    case Kind::File:
    case Kind::Name:
    case Kind::KeyValue: break;
    }
    return host::parse_value(row, text);
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec*) {
    State& s = state_of(object);
    if (id < 1 || id > s.properties.size()) return;
    g_value_copy(value, &s.properties[id - 1]);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
    State& s = state_of(object);
    if (id < 1 || id > s.properties.size()) return;
    g_value_copy(&s.properties[id - 1], value);
}

void delete_state(gpointer p) { delete static_cast<State*>(p); }

void instance_init(GTypeInstance* instance, gpointer klass) {
    const Class& c = class_of(G_TYPE_FROM_CLASS(klass));
    auto* s = new State;
    s->properties.resize(c.properties.size());
    for (std::size_t i = 0; i < c.properties.size(); ++i) {
        s->properties[i] = G_VALUE_INIT;
        g_value_init(&s->properties[i], G_PARAM_SPEC_VALUE_TYPE(c.properties[i].pspec));
        g_param_value_set_default(c.properties[i].pspec, &s->properties[i]);
    }
    g_object_set_qdata_full(G_OBJECT(instance), state_quark(), s, delete_state);
}

// --- running the effect ------------------------------------------------------------

void tell(const Class& c, State& s, const std::string& message) {
    if (message == s.told) return;
    s.told = message;
    g_warning("%s: %s\nThe picture passes unchanged.", c.op->name, message.c_str());
}

std::size_t row_of(const Class& c, const char* name) { return host::row_index(c.effect->params, name); }

bool connected(GeglOperation* op, const char* pad) { return gegl_operation_get_source_node(op, pad) != nullptr; }

void prepare(GeglOperation* op) {
    const Class& c = class_of(G_OBJECT_TYPE(op));
    State& s = state_of(op);
    const Babl* space = gegl_operation_get_source_space(op, "input");
    const Babl* source = gegl_operation_get_source_format(op, "input");
    s.has_alpha = !source || babl_format_has_alpha(source);
    s.format = babl_format_with_space(s.has_alpha ? "R'G'B'A u8" : "R'G'B' u8", space);
    s.side_format = babl_format_with_space("R'G'B'A u8", space);
    gegl_operation_set_format(op, "input", s.format);
    gegl_operation_set_format(op, "output", s.format);
    const char* pads[] = {"aux", "aux2"};
    for (int i = 0; i < 2; ++i) {
        s.pads[i] = false;
        for (const Pad& p : c.op->pads)
            if (std::strcmp(p.pad, pads[i]) == 0) {
                gegl_operation_set_format(op, pads[i], s.side_format);
                s.pads[i] = connected(op, pads[i]);
            }
    }
    s.refused.clear();
    try {
        std::vector<Value> values;
        for (const Param& row : c.effect->params) values.push_back(host::default_value(row));
        for (std::size_t i = 0; i < c.properties.size(); ++i)
            values[c.properties[i].row] =
                value_of(c.effect->params[c.properties[i].row], s.properties[i], s.side_format);
        if (!c.op->entry) {
            formulatint::Engine engine{};
            const auto faults =
                host::formulatint_faults(engine, values, [](const Param& row) { return std::string(row.name); });
            if (!faults.empty()) s.refused = host::formulatint_faults_message(faults, false, "Correct the text.");
        }
        s.values = std::move(values);
    } catch (const std::exception& e) {
        s.refused = renamed(c, e.what());
    }
    if (!s.refused.empty()) tell(c, s, s.refused);
}

// Interleaved 8-bit pixels and the planes of a picture.
void split(const std::uint8_t* px, int bpp, Picture& pic) {
    for (int y = 0; y < pic.height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.pitch());
        for (int x = 0; x < pic.width(); ++x, px += bpp)
            for (int i = 0; i < 3; ++i) pic.plane(i)[row + x] = px[i];
    }
}
void join(const Picture& pic, int bpp, std::uint8_t* px) {
    for (int y = 0; y < pic.height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(pic.pitch());
        for (int x = 0; x < pic.width(); ++x, px += bpp)
            for (int i = 0; i < 3; ++i) px[i] = pic.plane(i)[row + x];
    }
}
Picture colour_picture(const std::uint8_t* px, int bpp, int width, int height) {
    Picture pic = Picture::rgb(width, height);
    split(px, bpp, pic);
    return pic;
}
// RGBA pixels as grey levels, read the way fxhost reads a picture file as grey.
std::shared_ptr<Picture> grey_picture(const std::uint8_t* px, int width, int height) {
    auto pic = std::make_shared<Picture>();
    media::PackedPixels().to_picture(px, media::PackedPixels::Packing::Rgba, 4 * width, width, height,
                                     media::Layout::Grey, *pic);
    return pic;
}

// The effect on a frame whose inputs are set; the result into `out`, alpha
// kept.
void run(const Class& c, const State& s, host::Frame& f, std::uint8_t* out, int bpp) {
    if (!c.op->entry) {
        formulatint::Engine engine{};  // fresh, as a freshly loaded module's
        const MathColorParams b = host::formulatint_block(s.values, f.source, 0);
        formulatint::math_color(engine, b);
    } else {
        const std::unique_ptr<host::Runner> runner = c.effect->make(*c.module, s.values);
        runner->prepare(f);
        runner->process(f);
    }
    join(f.result(), bpp, out);
}

int bpp_of(const State& s) { return s.has_alpha ? 4 : 3; }

// Point operations: `samples` pixels of `roi` in row order, in runs of at
// most the effects' widest picture, each a picture one row high.
template <class Each>
gboolean each_run(GeglOperation* op, void* in, void* out, glong samples, const GeglRectangle* roi, Each&& each) {
    const Class& c = class_of(G_OBJECT_TYPE(op));
    State& s = state_of(op);
    const int bpp = bpp_of(s);
    auto* src = static_cast<const std::uint8_t*>(in);
    auto* dst = static_cast<std::uint8_t*>(out);
    // The alpha, and the colours while the settings cannot run.
    if (dst != src) std::memmove(dst, src, static_cast<std::size_t>(samples) * bpp);
    if (!s.refused.empty()) return TRUE;
    try {
        for (glong at = 0; at < samples; at += media::kMaxExtent) {
            const int n = static_cast<int>(std::min<glong>(media::kMaxExtent, samples - at));
            host::Frame f;
            f.source = colour_picture(dst + at * bpp, bpp, n, 1);
            f.inputs.assign(c.effect->params.size(), nullptr);
            each(c, s, f, at, n, *roi);
            run(c, s, f, dst + at * bpp, bpp);
        }
    } catch (const std::exception& e) {
        if (dst != src) std::memmove(dst, src, static_cast<std::size_t>(samples) * bpp);
        g_warning("%s: %s", c.op->name, renamed(c, e.what()).c_str());
    }
    return TRUE;
}

gboolean point_filter_process(GeglOperation* op, void* in, void* out, glong samples, const GeglRectangle* roi, gint) {
    return each_run(op, in, out, samples, roi,
                    [](const Class&, const State&, host::Frame&, glong, int, const GeglRectangle&) {});
}

// mattemix: the foreground and the matte of the same pixels. A pixel where
// the foreground has none (outside its extent) gets alpha 0, so that the
// background stays there, as outside a matte smaller than the picture.
gboolean point_composer3_process(GeglOperation* op, void* in, void* aux, void* aux2, void* out, glong samples,
                                 const GeglRectangle* roi, gint) {
    State& s = state_of(op);
    if (!aux || !s.pads[0]) {
        if (out != in) std::memmove(out, in, static_cast<std::size_t>(samples) * bpp_of(s));
        return TRUE;
    }
    const GeglRectangle* fore_box = gegl_operation_source_get_bounding_box(op, "aux");
    const GeglRectangle fore = fore_box ? *fore_box : GeglRectangle{0, 0, 0, 0};
    return each_run(op, in, out, samples, roi,
                    [&](const Class& c, const State& st, host::Frame& f, glong at, int n, const GeglRectangle& r) {
                        const auto* fp = static_cast<const std::uint8_t*>(aux) + at * 4;
                        f.inputs[row_of(c, "foreground")] = std::make_shared<Picture>(colour_picture(fp, 4, n, 1));
                        std::shared_ptr<Picture> matte;
                        if (aux2 && st.pads[1]) {
                            matte = grey_picture(static_cast<const std::uint8_t*>(aux2) + at * 4, n, 1);
                        } else {
                            matte = std::make_shared<Picture>(Picture::grey(n, 1, n));
                            const Value& opacity = st.values[row_of(c, "opacity")];
                            matte->fill(media::Colour{static_cast<std::uint8_t>(opacity.integer), 0, 0});
                        }
                        for (int i = 0; i < n; ++i) {
                            const glong k = at + i;
                            const int x = r.x + static_cast<int>(k % r.width), y = r.y + static_cast<int>(k / r.width);
                            if (x < fore.x || y < fore.y || x >= fore.x + fore.width || y >= fore.y + fore.height)
                                matte->plane(0)[i] = 0;
                        }
                        f.inputs[row_of(c, "alpha")] = matte;
                    });
}

// --- the whole-picture operations --------------------------------------------------

GeglRectangle source_box(GeglOperation* op, const char* pad) {
    const GeglRectangle* r = gegl_operation_source_get_bounding_box(op, pad);
    return r ? *r : GeglRectangle{0, 0, 0, 0};
}

GeglRectangle whole_required(GeglOperation* op, const gchar* pad, const GeglRectangle*) { return source_box(op, pad); }
GeglRectangle whole_cached(GeglOperation* op, const GeglRectangle*) { return source_box(op, "input"); }
GeglRectangle whole_invalidated(GeglOperation* op, const gchar*, const GeglRectangle*) {
    return source_box(op, "input");
}

bool fits(const GeglRectangle& r) {
    return r.width >= 1 && r.height >= 1 && r.width <= media::kMaxExtent && r.height <= media::kMaxExtent;
}

std::string size_of(const GeglRectangle& r) { return std::to_string(r.width) + "x" + std::to_string(r.height); }

gboolean whole_process(GeglOperation* op, GeglBuffer* input, GeglBuffer* aux, GeglBuffer* output,
                       const GeglRectangle* result) {
    const Class& c = class_of(G_OBJECT_TYPE(op));
    State& s = state_of(op);
    const GeglRectangle box = source_box(op, "input");
    const auto pass = [&] { gegl_buffer_copy(input, result, GEGL_ABYSS_NONE, output, result); };
    if (!s.refused.empty()) return pass(), TRUE;
    if (!fits(box)) {
        tell(c, s,
             "the picture is " + size_of(box) + " pixels; the effects take 1 to " + std::to_string(media::kMaxExtent) +
                 " in each direction");
        return pass(), TRUE;
    }
    const int bpp = bpp_of(s);
    try {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(box.width) * box.height * bpp);
        gegl_buffer_get(input, &box, 1.0, s.format, px.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        host::Frame f;
        f.source = colour_picture(px.data(), bpp, box.width, box.height);
        f.inputs.assign(c.effect->params.size(), nullptr);
        for (const Pad& p : c.op->pads) {  // lensshift's map
            const GeglRectangle side = source_box(op, p.pad);
            if (!aux || !s.pads[0] || side.width < 1 || side.height < 1) return pass(), TRUE;
            if (!fits(side)) {
                tell(c, s,
                     std::string(p.row) + ": the picture is " + size_of(side) + " pixels; the effects take 1 to " +
                         std::to_string(media::kMaxExtent) + " in each direction");
                return pass(), TRUE;
            }
            std::vector<std::uint8_t> sp(static_cast<std::size_t>(side.width) * side.height * 4);
            gegl_buffer_get(aux, &side, 1.0, s.side_format, sp.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
            f.inputs[row_of(c, p.row)] = grey_picture(sp.data(), side.width, side.height);
        }
        run(c, s, f, px.data(), bpp);
        gegl_buffer_set(output, &box, 0, s.format, px.data(), GEGL_AUTO_ROWSTRIDE);
    } catch (const std::exception& e) {
        tell(c, s, renamed(c, e.what()));
        pass();
    }
    return TRUE;
}

gboolean filter_process(GeglOperation* op, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* result, gint) {
    return whole_process(op, input, nullptr, output, result);
}
gboolean composer_process(GeglOperation* op, GeglBuffer* input, GeglBuffer* aux, GeglBuffer* output,
                          const GeglRectangle* result, gint) {
    return whole_process(op, input, aux, output, result);
}

// --- the types ---------------------------------------------------------------------

void class_init(gpointer klass, gpointer data) {
    auto* c = static_cast<Class*>(data);
    c->properties.clear();
    for (std::size_t i = 0; i < c->effect->params.size(); ++i) {
        const Param& row = c->effect->params[i];
        bool on_pad = false;
        for (const Pad& p : c->op->pads) on_pad = on_pad || std::strcmp(p.row, row.name) == 0;
        if (on_pad || row.command_line_only) continue;
        if (GParamSpec* pspec = pspec_of(*c, row)) c->properties.push_back({i, pspec});
    }
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GeglOperationClass* op_class = GEGL_OPERATION_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    op_class->prepare = prepare;
    switch (c->op->base) {
    case Base::PointFilter: GEGL_OPERATION_POINT_FILTER_CLASS(klass)->process = point_filter_process; break;
    case Base::PointComposer3: {
        GEGL_OPERATION_POINT_COMPOSER3_CLASS(klass)->process = point_composer3_process;
        auto* composer = GEGL_OPERATION_COMPOSER3_CLASS(klass);
        composer->aux_label = c->op->pads[0].label;
        composer->aux_description = c->op->pads[0].description;
        composer->aux2_label = c->op->pads[1].label;
        composer->aux2_description = c->op->pads[1].description;
        break;
    }
    case Base::Filter:
    case Base::Composer:
        if (c->op->base == Base::Filter) {
            GEGL_OPERATION_FILTER_CLASS(klass)->process = filter_process;
        } else {
            auto* composer = GEGL_OPERATION_COMPOSER_CLASS(klass);
            composer->process = composer_process;
            composer->aux_label = c->op->pads[0].label;
            composer->aux_description = c->op->pads[0].description;
        }
        op_class->get_required_for_output = whole_required;
        op_class->get_cached_region = whole_cached;
        op_class->get_invalidated_by_change = whole_invalidated;
        op_class->threaded = FALSE;
        break;
    }
    for (std::size_t i = 0; i < c->properties.size(); ++i)
        g_object_class_install_property(object_class, static_cast<guint>(i + 1), c->properties[i].pspec);
    gegl_operation_class_set_keys(op_class, "name", c->op->name, "title", c->op->title, "categories", c->op->categories,
                                  "description", c->description.c_str(), nullptr);
}

GType parent_of(Base base) {
    switch (base) {
    case Base::PointFilter: return GEGL_TYPE_OPERATION_POINT_FILTER;
    case Base::Filter: return GEGL_TYPE_OPERATION_FILTER;
    case Base::Composer: return GEGL_TYPE_OPERATION_COMPOSER;
    case Base::PointComposer3: return GEGL_TYPE_OPERATION_POINT_COMPOSER3;
    }
    return G_TYPE_INVALID;
}

// GEGL loads the module for its types' first use and may unload it when
// they are out of use; each load registers every type again, and the
// classes, made again, take their properties afresh.
void register_operation(GTypeModule* module, const Operation& op) {
    static std::vector<std::unique_ptr<Class>> classes;  // one per operation, for good
    Class* c = nullptr;
    for (const auto& k : classes)
        if (k->op == &op) c = k.get();
    if (!c) {
        const host::Effect& effect = *host::find_effect(op.effect);
        classes.push_back(std::make_unique<Class>(
            Class{&op,
                  &effect,
                  op.entry ? std::make_unique<const host::Module>(effect.name, *op.entry) : nullptr,
                  {},
                  {},
                  {}}));
        c = classes.back().get();
        c->description = renamed(*c, effect.description) + op.inputs + kFormats;
    }
    c->enums.clear();
    for (std::size_t i = 0; i < c->effect->params.size(); ++i)
        if (c->effect->params[i].kind == Kind::Choice)
            c->enums.emplace_back(i, enum_type(module, op, c->effect->params[i]));
    GTypeQuery parent;
    g_type_query(parent_of(op.base), &parent);
    const GTypeInfo info = {
        static_cast<guint16>(parent.class_size),    nullptr, nullptr,       class_init, nullptr, c,
        static_cast<guint16>(parent.instance_size), 0,       instance_init, nullptr,
    };
    const GType type = gegl_module_register_type(module, parent_of(op.base), op.type_name, &info, GTypeFlags(0));
    g_type_set_qdata(type, class_quark(), c);
}

const GeglModuleInfo kModuleInfo = {GEGL_MODULE_ABI_VERSION};

}  // namespace
}  // namespace planefx::gegl

extern "C" {

G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule*) { return &planefx::gegl::kModuleInfo; }

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module) {
    try {
        for (const auto& op : planefx::gegl::operations()) planefx::gegl::register_operation(module, op);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}
}
