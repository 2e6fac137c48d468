// The f0r_* functions of every planefx plug-in, over plugin(). Nothing may
// leave them as an exception: a host is C and would abort.
#include "plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/errors.h"
#include "media/log.h"
#include "media/names.h"
#include "rgba.h"

namespace planefx::frei0r {

// The prefix stands before the first line only; a message may hold several.
void warn(const std::string& message) { std::fprintf(stderr, "%s: %s\n", plugin().name, message.c_str()); }

namespace {

// What a number's entry of Instance::refused_ holds once NaN was refused:
// a number has no text of its own that it could be confused with.
constexpr const char* kNotANumber = "NaN";

bool same(int type, const Setting& a, const Setting& b) {
    switch (type) {
    case F0R_PARAM_BOOL:
    case F0R_PARAM_DOUBLE: return a.number == b.number;
    case F0R_PARAM_COLOR: return a.colour.r == b.colour.r && a.colour.g == b.colour.g && a.colour.b == b.colour.b;
    case F0R_PARAM_STRING: return a.text == b.text;
    default: return false;
    }
}

}  // namespace

Plugin effect_plugin(const char* name, std::optional<host::Entry> entry) {
    const Outline& s = outline(name);
    const host::Effect& e = *host::find_effect(s.effect);
    return Plugin{
        .name = s.name,
        .type = s.type,
        .explanation = explanation_of(s),
        .effect = &e,
        .module = entry ? std::make_unique<const host::Module>(e.name, *entry) : nullptr,
        .served = s.served,
        .declaration = declaration_of(s),
    };
}

// Two numberings meet here. values_ and sides_ follow the rows of the effect's table; settings_
// and refused_ follow the declared parameters, which are the host's indices. Declared::row_index
// leads from the second to the first.
Instance::Instance(const Plugin& plugin, int width, int height)
    : plugin_(plugin),
      width_(width),
      height_(height),
      refused_(plugin.declaration.params.size()),
      sides_(plugin.effect->params.size()) {
    for (const host::Param& row : plugin.effect->params) values_.push_back(host::default_value(row));
    for (const Declared& p : plugin.declaration.params) settings_.push_back(p.initial);
}

Instance::~Instance() = default;

const Setting& Instance::own(const char* name) const {
    const auto& params = plugin_.declaration.params;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return settings_[i];
    std::abort();  // a name missing from the plug-in's own declaration is a bug
}

void Instance::set(int index, const void* frei0r_value) {
    if (index < 0 || static_cast<std::size_t>(index) >= settings_.size() || !frei0r_value) return;
    const Declared& p = plugin_.declaration.params[index];
    Setting s = settings_[index];
    switch (p.type) {
    case F0R_PARAM_BOOL:
    case F0R_PARAM_DOUBLE: {
        const double v = *static_cast<const double*>(frei0r_value);
        if (std::isnan(v)) {
            // No number at all: the value stays, told once as a refused
            // text is (hosts set parameters again for every frame).
            if (refused_[index] != kNotANumber) {
                warn(p.name + ": NaN is not a number: give " +
                     (p.type == F0R_PARAM_BOOL ? "0 for off or 1 for on" : "one from 0 to 1") +
                     "\nThe parameter keeps its value.");
                refused_[index] = kNotANumber;
            }
            return;
        }
        s.number = v;
        break;
    }
    case F0R_PARAM_COLOR: s.colour = *static_cast<const f0r_param_color*>(frei0r_value); break;
    case F0R_PARAM_STRING: {
        const char* text = *static_cast<const char* const*>(frei0r_value);
        s.text = text ? text : "";
        break;
    }
    default: return;
    }
    // A parameter set to the setting it has changes nothing. Hosts set
    // parameters again for every frame, GStreamer every one of them, those
    // left alone at their initial settings; and a row with two forms (a
    // number and its native form) keeps the value of the form changed last,
    // not of whichever the host happens to set last.
    if (same(p.type, s, settings_[index]) && !refused_[index]) return;
    if (p.row) {
        try {
            host::Value v = to_value(p, s);
            values_[p.row_index] = std::move(v);
        } catch (const UsageError& e) {
            // Hosts set parameters again for every frame: say it once.
            if (refused_[index] != s.text) {
                std::string message = e.what();
                const std::string option = std::string("--") + p.row->name;
                if (message.starts_with(option)) message = p.name + message.substr(option.size());
                warn(message + "\nThe parameter keeps its value.");
                refused_[index] = s.text;
            }
            return;
        }
    }
    refused_[index].reset();
    settings_[index] = std::move(s);
    changed_ = true;
}

void Instance::get(int index, void* frei0r_value) const {
    // Gives back the setting as accepted, not the value derived from it: a number of 1.7 is
    // returned as 1.7 though the row took it as 1. A string points into settings_ and holds only
    // until that parameter is next set or the instance goes.
    if (index < 0 || static_cast<std::size_t>(index) >= settings_.size() || !frei0r_value) return;
    const Setting& s = settings_[index];
    switch (plugin_.declaration.params[index].type) {
    case F0R_PARAM_BOOL:
    case F0R_PARAM_DOUBLE: *static_cast<double*>(frei0r_value) = s.number; break;
    case F0R_PARAM_COLOR: *static_cast<f0r_param_color*>(frei0r_value) = s.colour; break;
    case F0R_PARAM_STRING: *static_cast<const char**>(frei0r_value) = s.text.c_str(); break;
    default: break;
    }
}

void Instance::update(const Inputs& in, std::uint32_t* out) {
    if (!in.first || !out || width_ < 1 || height_ < 1) return;
    // Multiplied as size_t, since an int would overflow: 30000 by 30000 pixels take 3.6 billion
    // bytes.
    const std::size_t bytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
    if (width_ > media::kMaxExtent || height_ > media::kMaxExtent) {
        // The blocks hold sizes in 16 bits: the frame passes unchanged.
        if (out != in.first) std::memmove(out, in.first, bytes);
        return;
    }
    try {
        process(in, out);
    } catch (const std::exception& e) {
        // Out of memory, or inputs the effect refuses: the frame passes
        // unchanged rather than as whatever the host's buffer held.
        if (out != in.first) std::memmove(out, in.first, bytes);
        try {
            // A lasting failure would otherwise be printed for every frame, so only a message that
            // differs from the last is shown. Building the strings can itself run out of memory,
            // which the inner catch swallows.
            if (failure_ != e.what()) warn(std::string(e.what()) + "\nFrames pass unchanged.");
            failure_ = e.what();
        } catch (...) {}
        return;
    }
    // After a good frame the same failure counts as new and is named again.
    failure_.clear();
}

void Instance::grey(media::PackedPixels& converter, const std::uint32_t* frame, media::Picture& pic) const {
    converter.to_picture(reinterpret_cast<const std::uint8_t*>(frame), media::PackedPixels::Packing::Rgba, 4 * width_,
                         width_, height_, media::Layout::Grey, pic);
}

// As fxhost reads a file beside its input: a still serves every frame, a
// video gives one frame per frame and then keeps its last. A file that
// cannot be opened or read fails every frame alike, as its first message
// said ("Frames pass unchanged"), until the parameter names another file:
// a reader past its failure has no picture to give.
std::shared_ptr<const media::Picture> Instance::next_of_file(const host::Param& row, const host::Value& value,
                                                             SideInput& side) {
    if (!value.given)
        throw UsageError(host::identifier(row.name) + " names no file\n" + host::identifier(row.name) + ": " +
                         host::as_identifiers(plugin_.effect->params, row.help));
    try {
        if (value.text != side.path) {
            side.path = value.text;
            side.current = nullptr;
            side.failed = nullptr;
            side.reader.reset();
            // A plug-in writes no file, so a list may name any: it is read.
            media::ReadOptions reading;
            reading.read_lists = true;
            side.reader = std::make_unique<media::Reader>(value.text,
                                                          row.grey ? media::Layout::Grey : media::Layout::Rgb, reading);
        }
        if (side.failed) std::rethrow_exception(side.failed);
        if (side.reader) {
            auto next = std::make_shared<media::Picture>();
            if (side.reader->read(*next)) side.current = std::move(next);
            else side.reader.reset();
        }
    } catch (const Failure&) {
        side.reader.reset();
        side.failed = std::current_exception();
        throw;
    } catch (const UsageError&) {  // a name that is no file (a URL, a terminal)
        side.reader.reset();
        side.failed = std::current_exception();
        throw;
    }
    // A reader says so when a file ends without a picture; never run the
    // effect without one.
    if (!side.current) throw Failure(media::display_name(value.text) + " holds no picture");
    return side.current;
}

void Instance::process(const Inputs& in, std::uint32_t* out) {
    const host::Effect& effect = *plugin_.effect;
    // The runner is built from values_, so it must be renewed before the frame is prepared
    // whenever a parameter has changed.
    if (changed() || !runner_) runner_ = effect.make(*plugin_.module, values_);
    split_rgb(in.first, width_, height_, frame_.source);
    // frame_ lives on between frames, so what the last one left must be reset. Inputs are indexed
    // by table row, and null means not given.
    frame_.result_in_destination = false;
    frame_.inputs.assign(effect.params.size(), nullptr);
    for (const Served& s : plugin_.served) {
        if (s.side == Side::Unused) continue;
        const std::size_t row = host::row_index(effect.params, s.row);
        SideInput& side = sides_[row];
        if (s.side == Side::File) {
            frame_.inputs[row] = next_of_file(effect.params[row], values_[row], side);
            continue;
        }
        // Picture and converter are made at the first frame that needs them and kept for later
        // ones.
        if (!side.picture) side.picture = std::make_shared<media::Picture>();
        if (!side.converter) side.converter = std::make_unique<media::PackedPixels>();
        media::Picture& pic = *side.picture;
        switch (s.side) {
        case Side::SecondColour: split_rgb(in.second, width_, height_, pic); break;
        case Side::SecondGrey: grey(*side.converter, in.second, pic); break;
        case Side::ThirdGrey: grey(*side.converter, in.third, pic); break;
        case Side::SecondAlpha:
            // This continue belongs to the loop, not the switch: it skips the assignment below,
            // and the row's input stays null.
            if (own(s.row).number < 0.5) continue;  // not given: the effect's own default
            split_alpha(in.second, width_, height_, pic);
            break;
        case Side::File:
        case Side::Unused: break;
        }
        frame_.inputs[row] = side.picture;
    }
    runner_->prepare(frame_);
    runner_->process(frame_);
    join(frame_.result(), in.first, out);
}

}  // namespace planefx::frei0r

using planefx::frei0r::Inputs;
using planefx::frei0r::Instance;
using planefx::frei0r::plugin;

// Every function is exported; a mixer is never sent f0r_update and a filter
// gets the same from f0r_update2 as from f0r_update.
#define PLANEFX_F0R extern "C" __attribute__((visibility("default")))

PLANEFX_F0R int f0r_init() {
    try {
        // FFmpeg's messages are the host's, and the plug-in may be unloaded.
        planefx::media::leave_messages_to_host();
        planefx::media::set_program_name(plugin().name);
        // frei0r reads 1 as success and 0 as failure. The first call of plugin() builds the
        // description and may throw, which must not reach the host.
        return 1;
    } catch (...) {
        return 0;
    }
}

PLANEFX_F0R void f0r_deinit() {}

PLANEFX_F0R void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    const auto& p = plugin();
    // The strings belong to the static description, so the host may keep the pointers while the
    // plug-in is loaded.
    info->name = p.name;
    info->author = "planefx";
    info->plugin_type = p.type;
    // Bytes lie as R, G, B, A in memory, the order that Instance::grey relies on.
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = PLANEFX_MAJOR_VERSION;
    info->minor_version = PLANEFX_MINOR_VERSION;
    info->num_params = static_cast<int>(p.declaration.params.size());
    info->explanation = p.explanation.c_str();
}

PLANEFX_F0R void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const auto& params = plugin().declaration.params;
    // An index out of range leaves the host's structure untouched.
    if (index < 0 || static_cast<std::size_t>(index) >= params.size()) return;
    info->name = params[index].name.c_str();
    info->type = params[index].type;
    info->explanation = params[index].explanation.c_str();
}

PLANEFX_F0R f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        const auto& p = plugin();
        // Sizes beyond the blocks' 16 bits only pass frames unchanged.
        const int w = width > 65535 ? 65535 : static_cast<int>(width);
        const int h = height > 65535 ? 65535 : static_cast<int>(height);
        // Ownership passes to the host until f0r_destruct. Both branches yield an Instance pointer
        // before it becomes void, which the casts back in the other functions depend on.
        return p.make ? p.make(p, w, h).release() : new Instance(p, w, h);
    } catch (...) {
        return nullptr;
    }
}

PLANEFX_F0R void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

PLANEFX_F0R void f0r_set_param_value(f0r_instance_t instance, f0r_param_t value, int index) {
    try {
        static_cast<Instance*>(instance)->set(index, value);
    } catch (...) {
        // Out of memory: the parameter keeps its value.
    }
}

PLANEFX_F0R void f0r_get_param_value(f0r_instance_t instance, f0r_param_t value, int index) {
    // Needs no try block: get() only copies a number, a colour or a pointer.
    static_cast<const Instance*>(instance)->get(index, value);
}

PLANEFX_F0R void f0r_update(f0r_instance_t instance, double time, const std::uint32_t* inframe,
                            std::uint32_t* outframe) {
    if (plugin().type != F0R_PLUGIN_TYPE_FILTER) return;
    static_cast<Instance*>(instance)->update(Inputs{inframe, nullptr, nullptr, time}, outframe);
}

PLANEFX_F0R void f0r_update2(f0r_instance_t instance, double time, const std::uint32_t* inframe1,
                             const std::uint32_t* inframe2, const std::uint32_t* inframe3, std::uint32_t* outframe) {
    const int type = plugin().type;
    if ((type == F0R_PLUGIN_TYPE_MIXER2 || type == F0R_PLUGIN_TYPE_MIXER3) && !inframe2) return;
    if (type == F0R_PLUGIN_TYPE_MIXER3 && !inframe3) return;
    static_cast<Instance*>(instance)->update(Inputs{inframe1, inframe2, inframe3, time}, outframe);
}
