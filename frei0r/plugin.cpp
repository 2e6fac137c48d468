// The f0r_* functions of every planefx plug-in, over plugin(). Nothing may
// leave them as an exception: a host is C and would abort.
#include "plugin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "errors.h"

namespace planefx::frei0r {

void warn(const std::string& message) { std::fprintf(stderr, "%s: %s\n", plugin().name, message.c_str()); }

Instance::Instance(const Declaration& declaration, int width, int height)
    : declaration_(declaration), width_(width), height_(height), refused_(declaration.params.size()) {
    for (const host::Param& row : *declaration.rows) values_.push_back(host::default_value(row));
    for (const Declared& p : declaration.params) settings_.push_back(p.initial);
}

const host::Value& Instance::value(const char* row) const {
    const std::vector<host::Param>& rows = *declaration_.rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::strcmp(rows[i].name, row) == 0) return values_[i];
    std::abort();  // a name missing from the effect's own table is a bug
}

const Setting& Instance::extra(const char* name) const {
    for (std::size_t i = 0; i < declaration_.params.size(); ++i)
        if (declaration_.params[i].name == name) return settings_[i];
    std::abort();  // a name missing from the plug-in's own declaration is a bug
}

void Instance::set(int index, const void* frei0r_value) {
    if (index < 0 || static_cast<std::size_t>(index) >= settings_.size() || !frei0r_value) return;
    const Declared& p = declaration_.params[index];
    Setting s = settings_[index];
    switch (p.type) {
    case F0R_PARAM_BOOL:
    case F0R_PARAM_DOUBLE: {
        const double v = *static_cast<const double*>(frei0r_value);
        if (std::isnan(v)) return;  // no number at all: the value stays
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
    if (p.row) {
        try {
            values_[p.row_index] = to_value(p, s);
        } catch (const host::UsageError& e) {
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
}

void Instance::get(int index, void* frei0r_value) const {
    if (index < 0 || static_cast<std::size_t>(index) >= settings_.size() || !frei0r_value) return;
    const Setting& s = settings_[index];
    switch (declaration_.params[index].type) {
    case F0R_PARAM_BOOL:
    case F0R_PARAM_DOUBLE: *static_cast<double*>(frei0r_value) = s.number; break;
    case F0R_PARAM_COLOR: *static_cast<f0r_param_color*>(frei0r_value) = s.colour; break;
    case F0R_PARAM_STRING: *static_cast<const char**>(frei0r_value) = s.text.c_str(); break;
    default: break;
    }
}

void Instance::update(const Inputs& in, std::uint32_t* out) {
    if (!in.first || !out || width_ < 1 || height_ < 1) return;
    const std::size_t bytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
    if (width_ > host::kMaxExtent || height_ > host::kMaxExtent) {
        // The blocks hold sizes in 16 bits: the frame passes unchanged.
        if (out != in.first) std::memmove(out, in.first, bytes);
        return;
    }
    try {
        process(in, out);
    } catch (const std::exception& e) {
        // Out of memory, or a map that cannot be read: the frame passes
        // unchanged rather than as whatever the host's buffer held.
        if (out != in.first) std::memmove(out, in.first, bytes);
        try {
            if (failure_ != e.what()) warn(std::string(e.what()) + "\nFrames pass unchanged.");
            failure_ = e.what();
        } catch (...) {}
        return;
    }
    failure_.clear();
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
        plugin();
        return 1;
    } catch (...) {
        return 0;
    }
}

PLANEFX_F0R void f0r_deinit() {}

PLANEFX_F0R void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    const auto& p = plugin();
    info->name = p.name;
    info->author = "planefx";
    info->plugin_type = p.type;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = PLANEFX_MAJOR_VERSION;
    info->minor_version = PLANEFX_MINOR_VERSION;
    info->num_params = static_cast<int>(p.declaration.params.size());
    info->explanation = p.explanation.c_str();
}

PLANEFX_F0R void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const auto& params = plugin().declaration.params;
    if (index < 0 || static_cast<std::size_t>(index) >= params.size()) return;
    info->name = params[index].name.c_str();
    info->type = params[index].type;
    info->explanation = params[index].explanation.c_str();
}

PLANEFX_F0R f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        const auto& p = plugin();
        // Sizes beyond an int are no frame at all; larger than the blocks
        // allow, the instance passes frames unchanged.
        const int w = width > 65535 ? 65535 : static_cast<int>(width);
        const int h = height > 65535 ? 65535 : static_cast<int>(height);
        return p.make(p.declaration, w, h).release();
    } catch (...) {
        return nullptr;
    }
}

PLANEFX_F0R void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

PLANEFX_F0R void f0r_set_param_value(f0r_instance_t instance, f0r_param_t value, int index) {
    try {
        static_cast<Instance*>(instance)->set(index, value);
    } catch (...) {
        planefx::frei0r::warn("out of memory while setting a parameter");
    }
}

PLANEFX_F0R void f0r_get_param_value(f0r_instance_t instance, f0r_param_t value, int index) {
    static_cast<const Instance*>(instance)->get(index, value);
}

PLANEFX_F0R void f0r_update(f0r_instance_t instance, double, const std::uint32_t* inframe, std::uint32_t* outframe) {
    if (plugin().type != F0R_PLUGIN_TYPE_FILTER) return;
    static_cast<Instance*>(instance)->update(Inputs{inframe, nullptr, nullptr}, outframe);
}

PLANEFX_F0R void f0r_update2(f0r_instance_t instance, double, const std::uint32_t* inframe1,
                             const std::uint32_t* inframe2, const std::uint32_t* inframe3, std::uint32_t* outframe) {
    const int type = plugin().type;
    if ((type == F0R_PLUGIN_TYPE_MIXER2 || type == F0R_PLUGIN_TYPE_MIXER3) && !inframe2) return;
    if (type == F0R_PLUGIN_TYPE_MIXER3 && !inframe3) return;
    static_cast<Instance*>(instance)->update(Inputs{inframe1, inframe2, inframe3}, outframe);
}
