// The Python package's extension, planefx._planefx: each effect as a
// function on H x W x 3 (RGB) or H x W x 4 (RGBA, the alpha kept) uint8
// NumPy arrays of any strides that returns a new array or fills `out`, with
// fxhost's option names, units, ranges, defaults and messages. The keyword
// arguments, their checks, the signatures and the docstrings come from the
// effect tables of the host; the effect runs through the host's runner of
// it, over the effect's module linked in, with the GIL released. The
// package (planefx/__init__.py) gives the functions their Python names and
// signatures, which also makes them picklable.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "effects/bands.h"
#include "effects/effect.h"
#include "effects/formulatint_block.h"
#include "effects/formulatint_check.h"
#include "engine.h"
#include "saved_engine.h"
#include "signatures.h"
#include "media/errors.h"
#include "media/reader.h"
#include "lensshift.h"
#include "mattemix.h"
#include "effects/module.h"
#include "ringunwrap.h"
#include "toneshift.h"

namespace py = pybind11;

namespace planefx::python {

namespace {

// fxhost's message, naming the keywords instead of the options.
std::string message_for(const host::Effect& effect, const std::string& message) {
    return host::as_identifiers(effect.params, message);
}

// Stands for an array in the host's messages, which name files.
constexpr const char* kArray = "\x01";

std::string plain(std::string message) {
    const std::string quoted = std::string("'") + kArray + "'";
    for (std::size_t at; (at = message.find(quoted)) != std::string::npos;)
        message.replace(at, quoted.size(), "the array");
    return message;
}

[[noreturn]] void refuse(const host::Effect& effect, const std::string& message) {
    throw py::value_error(plain(message_for(effect, message)));
}

std::string type_name(const py::handle& o) { return py::str(py::type::handle_of(o).attr("__name__")); }

// A Python value as fxhost's command line would have it, parsed as fxhost
// parses it: the same ranges, the same rounding to single precision (from
// the shortest decimal text of the number), the same messages.
host::Value to_value(const host::Effect& effect, const host::Param& row, const py::handle& o) {
    const std::string name = keyword(row);
    auto wrong_type = [&](const std::string& want) {
        throw py::type_error(name + ": give " + want + ", not " + type_name(o));
    };
    const bool is_bool = py::isinstance<py::bool_>(o);
    std::string text;
    switch (row.kind) {
    case host::Kind::Int:
        if (is_bool || !py::hasattr(o, "__index__")) wrong_type(host::describe_range(row));
        text = py::str(py::int_(py::reinterpret_borrow<py::object>(o)));
        break;
    case host::Kind::Float:
        if (is_bool || !(py::isinstance<py::int_>(o) || py::isinstance<py::float_>(o) || py::hasattr(o, "__float__")))
            wrong_type(host::describe_range(row));
        text = py::isinstance<py::int_>(o) ? std::string(py::str(o))
                                           : std::string(py::repr(py::float_(py::reinterpret_borrow<py::object>(o))));
        break;
    case host::Kind::Flag:
        if (!is_bool) wrong_type("True or False");
        {
            host::Value v;
            v.given = o.cast<bool>();
            v.integer = v.given ? 1 : 0;
            return v;
        }
    case host::Kind::Colour:
        if (o.is_none() && !row.fallback) return host::Value{};
        if (py::isinstance<py::str>(o)) {
            text = o.cast<std::string>();
        } else if (py::isinstance<py::tuple>(o) || py::isinstance<py::list>(o)) {
            for (const py::handle& c : o) {
                if (py::isinstance<py::bool_>(c) || !py::hasattr(c, "__index__"))
                    wrong_type("(R, G, B) of integers, or a text such as '#rrggbb'");
                text +=
                    (text.empty() ? "" : ",") + std::string(py::str(py::int_(py::reinterpret_borrow<py::object>(c))));
            }
        } else {
            wrong_type("(R, G, B), '#rrggbb' or a colour name" + std::string(row.fallback ? "" : ", or None"));
        }
        break;
    case host::Kind::Name:  // the common options' kinds, texts too
    case host::Kind::KeyValue:
    case host::Kind::Text:
    case host::Kind::Choice:
        if (!py::isinstance<py::str>(o)) wrong_type(host::describe_range(row));
        text = o.cast<std::string>();
        break;
    case host::Kind::File: break;  // arrays, see below
    }
    try {
        return host::parse_value(row, text);
    } catch (const UsageError& e) {
        refuse(effect, e.what());
    }
}

// The geometry of an array of pictures: H x W x 3, or H x W when grey
// levels are allowed.
struct Shape {
    py::ssize_t height, width, channels;
};

std::string wanted_array(bool grey_allowed) {
    return grey_allowed ? "an H x W or H x W x 3 array of uint8"
                        : "an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8";
}

// The array a picture argument stands for: a NumPy array, or what NumPy
// makes one of (a buffer, nested sequences, an object with __array__). A
// scalar, None, bytes or a text would become an array of no dimension, or
// of characters: the wrong kind of argument, named as such.
py::array array_of(const std::string& name, const py::handle& o, bool grey_allowed) {
    if (!o.is_none() && !py::isinstance<py::str>(o) && !py::isinstance<py::bytes>(o)) {
        py::array a = py::array::ensure(o);
        if (a && (a.ndim() > 0 || py::isinstance<py::array>(o))) return a;
    }
    throw py::type_error(name + ": give " + wanted_array(grey_allowed) + ", not " + type_name(o));
}

Shape shape_of(const host::Effect& effect, const std::string& name, const py::array& a, bool grey_allowed) {
    const std::string want = wanted_array(grey_allowed);
    if (a.dtype().kind() != 'u' || a.itemsize() != 1)
        throw py::type_error(name + ": give " + want + ", not one of " + std::string(py::str(a.dtype())));
    const bool grey = a.ndim() == 2 && grey_allowed;
    // Colours with an alpha channel, where a picture is not grey levels.
    const bool rgba = !grey_allowed && a.ndim() == 3 && a.shape(2) == 4;
    if (!(grey || rgba || (a.ndim() == 3 && a.shape(2) == 3))) {
        std::string dims;
        for (py::ssize_t i = 0; i < a.ndim(); ++i) dims += (i ? " x " : "") + std::to_string(a.shape(i));
        throw py::value_error(name + ": give " + want + ", not " + (dims.empty() ? "a scalar" : dims));
    }
    const Shape s{a.shape(0), a.shape(1), grey ? 1 : a.shape(2)};
    if (s.height < 1 || s.width < 1 || s.height > media::kMaxExtent || s.width > media::kMaxExtent)
        refuse(effect, name + " is " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                           " pixels; the effects take 1 to " + std::to_string(media::kMaxExtent) +
                           " in each direction");
    return s;
}

// The array's pixels through `at(y, x, c)`, whatever its strides.
struct Pixels {
    const std::uint8_t* data;
    py::ssize_t strides[3];
    std::uint8_t at(py::ssize_t y, py::ssize_t x, py::ssize_t c) const {
        return data[y * strides[0] + x * strides[1] + c * strides[2]];
    }
};

Pixels pixels_of(const py::array& a) {
    return Pixels{static_cast<const std::uint8_t*>(a.data()),
                  {a.strides(0), a.strides(1), a.ndim() == 3 ? a.strides(2) : 0}};
}

media::Picture colour_picture(const Shape& s, const Pixels& p) {
    media::Picture pic = media::Picture::rgb(static_cast<int>(s.width), static_cast<int>(s.height));
    for (int i = 0; i < 3; ++i)
        for (py::ssize_t y = 0; y < s.height; ++y)
            for (py::ssize_t x = 0; x < s.width; ++x) pic.plane(i)[y * pic.pitch() + x] = p.at(y, x, i);
    return pic;
}

// Grey levels as they are, or colours read as grey the way fxhost reads a
// picture file as grey; rows packed.
media::Picture grey_picture(const Shape& s, const Pixels& p) {
    const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
    media::Picture pic = media::Picture::grey(w, h, w);
    if (s.channels == 1) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pic.plane(0)[y * w + x] = p.at(y, x, 0);
        return pic;
    }
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) packed[(static_cast<std::size_t>(y) * w + x) * 3 + c] = p.at(y, x, c);
    media::PackedPixels().to_picture(packed.data(), media::PackedPixels::Packing::Rgb, 3 * w, w, h, media::Layout::Grey,
                                     pic);
    return pic;
}

// The picture argument of a call: its planes, and its alpha channel when it
// has one, which the result keeps as the frei0r plug-ins keep theirs.
struct Source {
    media::Picture picture;
    Shape shape;
    std::vector<std::uint8_t> alpha;  // row after row; empty for RGB
};

Source source_of(const host::Effect& effect, const py::handle& o) {
    const py::array img = array_of("img", o, false);
    // The shape first: the pixels' strides exist only for the dimensions it checks.
    Source s{media::Picture(), shape_of(effect, "img", img, false), {}};
    const Pixels p = pixels_of(img);
    s.picture = colour_picture(s.shape, p);
    if (s.shape.channels == 4) {
        s.alpha.reserve(static_cast<std::size_t>(s.shape.width * s.shape.height));
        for (py::ssize_t y = 0; y < s.shape.height; ++y)
            for (py::ssize_t x = 0; x < s.shape.width; ++x) s.alpha.push_back(p.at(y, x, 3));
    }
    return s;
}

// Where a call's result goes: `out`, an array of img's shape (img itself
// too, or any other layout), or else a new array.
py::array result_array(const py::object& out, const Shape& s) {
    const std::vector<py::ssize_t> shape = {s.height, s.width, s.channels};
    if (out.is_none()) return py::array_t<std::uint8_t>(shape);
    if (!py::isinstance<py::array>(out)) throw py::type_error("out: give an array of uint8, not " + type_name(out));
    py::array a = py::reinterpret_borrow<py::array>(out);
    if (a.dtype().kind() != 'u' || a.itemsize() != 1)
        throw py::type_error("out: give an array of uint8, not one of " + std::string(py::str(a.dtype())));
    std::string want, got;
    for (std::size_t i = 0; i < shape.size(); ++i) want += (i ? " x " : "") + std::to_string(shape[i]);
    for (py::ssize_t i = 0; i < a.ndim(); ++i) got += (i ? " x " : "") + std::to_string(a.shape(i));
    if (want != got) throw py::value_error("out: give an array of img's shape, " + want + ", not " + got);
    if (!a.writeable()) throw py::value_error("out: the array is read-only; give one that can be written");
    return a;
}

// The result into `to`: the picture's colours and the source's alpha.
void write_result(const media::Picture& pic, const Source& source, py::array& to) {
    auto* data = static_cast<std::uint8_t*>(to.mutable_data());
    const py::ssize_t sy = to.strides(0), sx = to.strides(1), sc = to.strides(2);
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < pic.height(); ++y)
            for (int x = 0; x < pic.width(); ++x) data[y * sy + x * sx + i * sc] = pic.plane(i)[y * pic.pitch() + x];
    if (source.alpha.empty()) return;
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            data[y * sy + x * sx + 3 * sc] = source.alpha[static_cast<std::size_t>(y) * pic.width() + x];
}

// --- the keywords of an effect's table -------------------------------------

// The keywords' names, for a message about one the callable does not take.
std::string keyword_names(const std::vector<PyParam>& params) {
    std::string s;
    for (const PyParam& p : params)
        if (p.kind == PyParam::kKeyword) s += (s.empty() ? "" : ", ") + p.name;
    return s;
}

// One line per row: what it does, in the effect's units.
std::string row_docs(const host::Effect& effect) {
    std::string s;
    for (const host::Param& row : effect.params) {
        if (row.command_line_only) continue;
        s += keyword(row) + ": " + message_for(effect, row.help);
        if (row.kind == host::Kind::File) s += row.grey ? " (H x W grey levels, or H x W x 3 colours)" : " (H x W x 3)";
        else if (row.kind != host::Kind::Flag) s += " (" + host::describe_range(row) + ")";
        s += "\n";
    }
    return s;
}

// The values of every row: from the keywords, through `take` (which also
// sees the positional rows, and is given the row's index), else the row's
// default. Unknown keywords are refused; `also` names every keyword the
// callable takes, for that message.
template <class Take>
std::vector<host::Value> read_keywords(const host::Effect& effect, const char* callable, const py::args& args,
                                       std::size_t first_positional, const py::dict& kwargs, Take&& take,
                                       const std::string& also = "") {
    std::vector<host::Value> values(effect.params.size());
    std::vector<bool> set(effect.params.size(), false);
    std::size_t n = first_positional;
    for (std::size_t i = 0; i < effect.params.size(); ++i) {
        if (!positional(effect.params[i])) continue;
        values[i] = take(i, args[n++]);
        set[i] = true;
    }
    for (const auto& [key, value] : kwargs) {
        const std::string k = py::str(key);
        std::size_t i = 0;
        while (i < effect.params.size() && keyword(effect.params[i]) != k) ++i;
        if (i == effect.params.size() || !keyword_row(effect.params[i]))
            throw py::type_error(std::string(callable) + "() got an unexpected keyword argument '" + k +
                                 "'; it takes " + also);
        values[i] = take(i, value);
        set[i] = true;
    }
    for (std::size_t i = 0; i < effect.params.size(); ++i)
        if (!set[i]) values[i] = host::default_value(effect.params[i]);
    return values;
}

// --- the stateless effects: functions -----------------------------------------

constexpr const char* kPictures =
    "img: the picture, an H x W x 3 array of uint8 in RGB order (red, green, blue), or H x W x 4 in RGBA "
    "order, whose alpha the result keeps as it is\n";
constexpr const char* kOut =
    "out: an array of img's shape to write the result into (img itself too), returned; by default a new "
    "C-contiguous array\n";

// threads=, taken out of a function's keywords: the bands of rows the
// picture is split over, one a thread (never more than it has rows); None,
// the default, is one per core.
constexpr const char* kThreadsWanted = "an integer of 1 or more (or None: one per core)";
int take_threads(py::dict& kwargs, int rows) {
    int n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (kwargs.contains("threads")) {
        const py::object o = kwargs.attr("pop")("threads");
        if (!o.is_none()) {
            if (!py::isinstance<py::int_>(o) || py::isinstance<py::bool_>(o))
                throw py::type_error(std::string("threads: give ") + kThreadsWanted + ", not " + type_name(o));
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
            if (overflow < 0 || (overflow == 0 && v < 1))
                throw py::value_error("threads: '" + std::string(py::str(o)) + "' is out of range: give " +
                                      kThreadsWanted);
            n = overflow > 0 || v > rows ? rows : static_cast<int>(v);
        }
    }
    return std::min(n, rows);
}

// One effect as a Python function: the picture, then the table's required
// files as positional arrays, then every other row as a keyword. It runs
// through the host's runner of the effect, as in fxhost, over the effect's
// module linked in: the effect's name and entry over `entry`.
class Function {
public:
    Function(const host::Effect& effect, host::Entry entry)
        : effect_(effect), module_(std::make_shared<const host::Module>(effect.name, entry)) {}

    py::array operator()(const py::args& args, const py::kwargs& kwargs) const {
        std::size_t wanted = 1;
        for (const host::Param& row : effect_.params) wanted += positional(row);
        const std::vector<PyParam> params = function_params(effect_);
        if (args.size() != wanted)
            throw py::type_error(std::string(effect_.name) + "() takes " + std::to_string(wanted) +
                                 " positional arguments (" + signature_text(params) + "), not " +
                                 std::to_string(args.size()));
        py::dict settings;
        py::object out = py::none();
        for (const auto& [key, value] : kwargs) {
            if (std::string(py::str(key)) == "out") out = py::reinterpret_borrow<py::object>(value);
            else settings[key] = value;
        }
        Source source = source_of(effect_, args[0]);
        py::array result = result_array(out, source.shape);
        host::Frame frame;
        frame.source = std::move(source.picture);
        frame.inputs.assign(effect_.params.size(), nullptr);
        const int threads = take_threads(settings, frame.source.height());
        const std::vector<host::Value> values = read_keywords(
            effect_, effect_.name, args, 1, settings,
            [&](std::size_t i, const py::handle& o) {
                const host::Param& row = effect_.params[i];
                if (row.kind != host::Kind::File) return to_value(effect_, row, o);
                if (o.is_none() && !row.required) return host::Value{};  // none, as by default
                frame.inputs[i] = std::make_shared<media::Picture>(side_picture(row, o));
                host::Value v;
                v.given = true;
                v.text = kArray;
                return v;
            },
            keyword_names(params));
        try {
            const std::unique_ptr<host::Runner> runner = effect_.make(*module_, values);
            runner->prepare(frame);
            py::gil_scoped_release unlocked;
            host::process_in_bands(*runner, frame, effect_.banded && runner->in_bands() ? threads : 1);
        } catch (const UsageError& e) {
            refuse(effect_, e.what());
        } catch (const Failure& e) {
            throw std::runtime_error(plain(message_for(effect_, e.what())));
        }
        write_result(frame.result(), source, result);
        return result;
    }

    std::string doc() const {
        return std::string(effect_.name) + "(" + signature_text(function_params(effect_)) + ")\n\n" +
               message_for(effect_, effect_.description) + "\n\n" + kPictures + row_docs(effect_) + kOut +
               "threads: the bands of rows the picture is split over, one a thread, with the bytes of one; " +
               kThreadsWanted + "\n";
    }

private:
    // The picture of an array given for one of the table's file rows.
    media::Picture side_picture(const host::Param& row, const py::handle& o) const {
        const std::string name = keyword(row);
        const py::array a = array_of(name, o, row.grey);
        const Shape s = shape_of(effect_, name, a, row.grey);
        return row.grey ? grey_picture(s, pixels_of(a)) : colour_picture(s, pixels_of(a));
    }

    const host::Effect& effect_;
    std::shared_ptr<const host::Module> module_;  // shared by the copies pybind11 keeps
};

// --- formulatint: an object with an engine of its own ---------------------------

// The category of the warnings about texts that run with faults; made with
// the module.
PyObject* faulty_expression_warning = nullptr;

// The texts are given once; the object's expression engine keeps the
// variables from call to call, as the module keeps them from frame to frame
// in fxhost, and shares them with no other object. Faulty texts are told at
// construction, as fxhost tells them before a run: they are the object's
// for its life, and the engine is fresh.
class FormulaTint {
public:
    explicit FormulaTint(const py::kwargs& kwargs) : engine_(std::make_unique<formulatint::Engine>()) {
        // allow_faulty is the object's switch, as --allow-faulty is fxhost's;
        // every other keyword is a row of the table.
        const host::Param& allow = effect().params[allow_faulty_row()];
        py::dict settings;
        bool allow_faulty = false;
        for (const auto& [key, value] : kwargs) {
            if (std::string(py::str(key)) == keyword(allow)) allow_faulty = to_value(effect(), allow, value).given;
            else settings[key] = value;
        }
        values_ = read_keywords(
            effect(), "FormulaTint", py::args(), 0, settings,
            [](std::size_t i, const py::handle& o) { return to_value(effect(), effect().params[i], o); },
            keyword_names(formula_tint_params()));
        values_[allow_faulty_row()].given = allow_faulty;
        check_texts();
    }

    // One frame: frame is the variable `frame`, by default the number of
    // frames this object has run; the block holds 16 bits of it, as fxhost
    // passes them.
    py::array operator()(const py::handle& img, const py::object& frame, const py::object& out) {
        std::int64_t number = 0;
        if (!frame.is_none()) {
            if (py::isinstance<py::bool_>(frame) || !py::hasattr(frame, "__index__"))
                throw py::type_error("frame: give an integer (the frame's number from 0), not " + type_name(frame));
            const py::int_ wrapped = py::int_(py::reinterpret_borrow<py::object>(frame)).attr("__and__")(0xffff);
            number = wrapped.cast<std::int64_t>();
        }
        Source source = source_of(effect(), img);
        py::array result = result_array(out, source.shape);
        {
            py::gil_scoped_release unlocked;
            // One engine runs one frame at a time, whichever thread asks.
            std::lock_guard lock(mutex_);
            const MathColorParams b =
                host::formulatint_block(values_, source.picture, frame.is_none() ? frames_ : number);
            ++frames_;
            formulatint::math_color(*engine_, b);
        }
        write_result(source.picture, source, result);
        return result;
    }

    std::int64_t frames() const { return frames_; }

    // Whether the frames after those run so far depend on nothing the
    // frames before them leave, so a fresh engine gives any one of them the
    // bytes this engine would in sequence: what lets a clip be cut into
    // parts that run apart. False before a frame has run, and whenever the
    // engine cannot tell.
    bool frames_independent() {
        std::lock_guard lock(mutex_);
        if (frames_ == 0) return false;
        media::Picture pic = media::Picture::rgb(1, 1);
        const MathColorParams b = host::formulatint_block(values_, pic, frames_);
        return formulatint::frames_independent(*engine_, b);
    }
    std::string text(const char* row) const { return values_[host::row_index(effect().params, row)].text; }
    bool allow_faulty() const { return values_[allow_faulty_row()].given; }

    // The engine's state, as fxhost's --engine-state file holds it.
    py::bytes engine_state() {
        std::lock_guard lock(mutex_);
        return py::bytes(formulatint::save_state(*engine_));
    }
    void set_engine_state(const py::handle& state) {
        if (!py::isinstance<py::bytes>(state))
            throw py::type_error("engine_state: give bytes (a pickle's, or a file fxhost --engine-state wrote), not " +
                                 type_name(state));
        std::string why;
        std::lock_guard lock(mutex_);
        if (!formulatint::load_state(*engine_, state.cast<std::string>(), why))
            throw py::value_error("engine_state: the bytes " + why);
    }

    // What a pickle holds: the texts, the switch, the frames run and the
    // engine, so that a copy goes on exactly where the original stood.
    py::tuple state() {
        return py::make_tuple(kPickleVersion, text("red"), text("green"), text("blue"), allow_faulty(), frames_,
                              engine_state());
    }
    static std::unique_ptr<FormulaTint> from_state(const py::tuple& t) {
        if (t.size() != 7 || !py::isinstance<py::int_>(t[0]) || t[0].cast<int>() != kPickleVersion)
            throw py::value_error(
                "this FormulaTint was pickled by another version of planefx, which this one cannot "
                "read; make it anew with planefx.FormulaTint(red=..., green=..., blue=...)");
        auto f = std::unique_ptr<FormulaTint>(new FormulaTint());
        f->values_.resize(effect().params.size());
        const char* const rows[] = {"red", "green", "blue"};
        for (int i = 0; i < 3; ++i) {
            const std::size_t row = host::row_index(effect().params, rows[i]);
            f->values_[row] = to_value(effect(), effect().params[row], t[1 + i]);
        }
        f->values_[allow_faulty_row()].given = t[4].cast<bool>();
        f->frames_ = t[5].cast<std::int64_t>();
        // The texts were checked when the original was made; told again
        // they would warn once more for every copy.
        f->set_engine_state(t[6]);
        return f;
    }

    static std::string doc() {
        const std::string allow = keyword(effect().params[allow_faulty_row()]);
        return "FormulaTint(" + signature_text(formula_tint_params()) + ")\n\n" +
               message_for(effect(), effect().description) +
               "\n\nAn object whose calls, ft(img, frame=None, *, out=None), each run one frame: a new array from "
               "img's (or `out` filled), RGB or RGBA as for the effect functions. The object keeps its variables "
               "from call to call and shares them with no other; frame defaults to the number of frames it has "
               "run. It pickles with its whole engine (variables, rnd's generator, frames run), so that a copy "
               "goes on exactly where it stood; engine_state is that engine as bytes, the form of fxhost's "
               "--engine-state files.\n\n" +
               row_docs(effect()) + allow +
               ": run faulty texts (lines the grammar does not take, blank texts, names that no text assigns) as "
               "they stand, each fault told in a FaultyExpressionWarning; without "
               "it, a faulty text raises ValueError with the line and column of each fault\n";
    }

    static const host::Effect& effect() { return *host::find_effect("formulatint"); }

private:
    static constexpr int kPickleVersion = 1;
    FormulaTint() : engine_(std::make_unique<formulatint::Engine>()) {}

    static std::size_t allow_faulty_row() { return host::row_index(effect().params, "allow-faulty"); }

    // The texts as the fresh engine takes them at the first call, on the
    // engine itself, which is left as it was: the faults, keywords for
    // options, in fxhost's words.
    void check_texts() {
        const std::vector<host::FormulatintFault> faults = host::formulatint_faults(*engine_, values_, keyword);
        if (faults.empty()) return;
        const std::string allow = keyword(effect().params[allow_faulty_row()]);
        if (!allow_faulty())
            throw py::value_error(host::formulatint_faults_message(
                faults, false, "Correct the text, or give " + allow + "=True to run it as it stands."));
        // Level 1: the warning names the line that made the object.
        if (PyErr_WarnEx(faulty_expression_warning, host::formulatint_faults_message(faults, true, "").c_str(), 1) < 0)
            throw py::error_already_set();
    }

    std::vector<host::Value> values_;
    std::unique_ptr<formulatint::Engine> engine_;
    std::mutex mutex_;
    std::int64_t frames_ = 0;
};

// The FormulaTint of an object, which holds one once __init__ has made it.
// FormulaTint.__new__ alone (not copy.copy, which pickles) gives an object
// with room for one and nothing in it, which pybind11 would hand over as it
// is: a clear error instead.
FormulaTint& made(py::handle self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    if (!instance->get_value_and_holder().holder_constructed())
        throw py::type_error(
            "this FormulaTint was made by FormulaTint.__new__ without __init__, so it holds no texts; make one "
            "with planefx.FormulaTint(red=..., green=..., blue=...)");
    return self.cast<FormulaTint&>();
}

}  // namespace

}  // namespace planefx::python

// The parameters of a callable for planefx/__init__.py, which makes the
// signature that inspect.signature and help() show: (name, keyword only,
// the default's Python source or None).
py::list python_params(const std::vector<planefx::python::PyParam>& params) {
    py::list l;
    for (const planefx::python::PyParam& p : params)
        l.append(py::make_tuple(p.name, p.kind == planefx::python::PyParam::kKeyword,
                                p.default_value.empty() ? py::object(py::none()) : py::str(p.default_value)));
    return l;
}

PYBIND11_MODULE(_planefx, m) {
    using namespace planefx;
    m.doc() = "planefx's extension: the effects on NumPy arrays; use them through the package planefx.";
    m.attr("__version__") = PLANEFX_VERSION;
    py::options options;
    options.disable_function_signatures();

    // The effects' entry functions, linked in, in the order of `fxhost list`.
    const std::pair<const char*, host::Entry> functions[] = {{"toneshift", &iHSL0},
                                                             {"lensshift", &iRefract0},
                                                             {"ringunwrap", &iPolar2Cartesian0},
                                                             {"mattemix", &iAlphaCompose0}};
    py::list names;
    for (const auto& [name, entry] : functions) {
        const host::Effect& effect = *host::find_effect(name);
        const python::Function f(effect, entry);
        m.def(name, f, f.doc().c_str());
        m.attr(("_params_" + std::string(name)).c_str()) = python_params(python::function_params(effect));
        names.append(name);
    }
    m.attr("_functions") = names;
    m.attr("_params_FormulaTint") = python_params(python::formula_tint_params());

    python::faulty_expression_warning = PyErr_NewExceptionWithDoc(
        "planefx.FaultyExpressionWarning",
        "FormulaTint(..., allow_faulty=True) with a faulty text: the message tells each fault, as fxhost's "
        "refusal would.",
        PyExc_UserWarning, nullptr);
    if (!python::faulty_expression_warning) throw py::error_already_set();
    m.attr("FaultyExpressionWarning") = py::handle(python::faulty_expression_warning);

    using python::FormulaTint;
    using python::made;
    py::class_<FormulaTint> formula_tint(m, "FormulaTint", FormulaTint::doc().c_str());
    formula_tint.def(py::init<const py::kwargs&>())
        .def(
            "__call__",
            [](py::handle self, const py::handle& img, const py::object& frame, const py::object& out) {
                return made(self)(img, frame, out);
            },
            py::arg("img"), py::arg("frame") = py::none(), py::kw_only(), py::arg("out") = py::none(),
            // The first line, then "--", is the signature inspect reads.
            "__call__(self, img, frame=None, *, out=None)\n--\n\n"
            "ft(img, frame=None, *, out=None): one frame through the expressions; a new array of img's shape, or "
            "out filled")
        .def_property_readonly(
            "frames", [](py::handle self) { return made(self).frames(); }, "the number of frames this object has run")
        .def_property_readonly(
            "frames_independent", [](py::handle self) { return made(self).frames_independent(); },
            "whether each later frame gives the same bytes on a fresh FormulaTint of the same texts as here, "
            "which holds once a frame has run and the texts keep no state (no assignment, no rnd)")
        .def_property_readonly("red", [](py::handle self) { return made(self).text("red"); })
        .def_property_readonly("green", [](py::handle self) { return made(self).text("green"); })
        .def_property_readonly("blue", [](py::handle self) { return made(self).text("blue"); })
        .def_property(
            "engine_state", [](py::handle self) { return made(self).engine_state(); },
            [](py::handle self, const py::handle& state) { made(self).set_engine_state(state); },
            "the engine's state (variables, rnd's generator, the value of the last line) as bytes, in the form "
            "of fxhost's --engine-state files; assigning one makes the engine that one")
        .def(py::pickle([](py::handle self) { return made(self).state(); },
                        [](const py::tuple& t) { return FormulaTint::from_state(t); }))
        .def("__repr__", [](py::handle self) {
            const FormulaTint& f = made(self);
            return "planefx.FormulaTint(red=" + std::string(py::repr(py::str(f.text("red")))) +
                   ", green=" + std::string(py::repr(py::str(f.text("green")))) +
                   ", blue=" + std::string(py::repr(py::str(f.text("blue")))) +
                   (f.allow_faulty() ? ", allow_faulty=True)" : ")");
        });
    // Pickles name it where users find it.
    formula_tint.attr("__module__") = "planefx";
}
