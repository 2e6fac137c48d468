// What every planefx frei0r plug-in shares: the f0r_* entry points (plugin.cpp)
// over one description per plug-in, and the instance that the host drives.
//
// Each plug-in is one shared object with one effect's code linked in; it
// defines planefx::frei0r::plugin() and nothing else is exported but the
// f0r_* functions. A host may construct and use several instances at once,
// each on one thread at a time; nothing is shared between instances but the
// immutable description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frei0r_api.h"
#include "params.h"

namespace planefx::frei0r {

// The frames of one update: input 1 always, inputs 2 and 3 for mixers.
struct Inputs {
    const std::uint32_t* first = nullptr;
    const std::uint32_t* second = nullptr;
    const std::uint32_t* third = nullptr;
};

class Instance {
public:
    Instance(const Declaration& declaration, int width, int height);
    virtual ~Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void set(int index, const void* frei0r_value);
    void get(int index, void* frei0r_value) const;
    // One frame: the planes of the inputs through the effect into `out`,
    // alpha from input 1.
    void update(const Inputs& in, std::uint32_t* out);

protected:
    // The effect on one frame of width() x height() pixels.
    virtual void process(const Inputs& in, std::uint32_t* out) = 0;
    int width() const { return width_; }
    int height() const { return height_; }
    // The value of each row of the effect's table, in table order.
    const std::vector<host::Value>& values() const { return values_; }
    const host::Value& value(const char* row) const;
    // The frei0r setting of a parameter the plug-in declares beside the
    // table's rows (see Declaration::extra).
    const Setting& extra(const char* name) const;

private:
    const Declaration& declaration_;
    int width_, height_;
    std::vector<Setting> settings_;     // one per declared parameter
    std::vector<host::Value> values_;   // one per table row
    std::vector<std::optional<std::string>> refused_;  // the last text refused per parameter, told once
    std::string failure_;               // the last failure of a frame, told once
};

// One plug-in: its frei0r name, type, explanation and parameters, and how
// to make an instance.
struct Plugin {
    const char* name;
    int type;  // F0R_PLUGIN_TYPE_*
    std::string explanation;
    Declaration declaration;
    std::unique_ptr<Instance> (*make)(const Declaration& declaration, int width, int height);
};

// The plug-in of this shared object, built on first use and never changed.
const Plugin& plugin();

// Instance::make for an instance class whose constructor takes
// (declaration, width, height).
template <class I>
std::unique_ptr<Instance> make_instance(const Declaration& declaration, int width, int height) {
    return std::make_unique<I>(declaration, width, height);
}

// Tells the user about a parameter the plug-in cannot use, on stderr: a
// frei0r host has no other way to hear of it.
void warn(const std::string& message);

}  // namespace planefx::frei0r
