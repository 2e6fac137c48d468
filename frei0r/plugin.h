// What every planefx frei0r plug-in shares: the f0r_* entry points (plugin.cpp)
// over one description per plug-in, and the instance that the host drives.
//
// Each plug-in is one shared object with one effect's code linked in; it
// defines planefx::frei0r::plugin() and exports nothing but the f0r_*
// functions. An instance runs the effect the way fxhost does, through the
// effect's runner of the host, on the planes of the host's RGBA frames. A
// host may use several instances at once, each on one thread at a time;
// nothing is shared between instances but the immutable description.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effects/effect.h"
#include "frei0r_api.h"
#include "media/reader.h"
#include "effects/module.h"
#include "params.h"

namespace planefx::frei0r {

// The frames of one update: input 1 always, inputs 2 and 3 for mixers.
struct Inputs {
    const std::uint32_t* first = nullptr;
    const std::uint32_t* second = nullptr;
    const std::uint32_t* third = nullptr;
    double time = 0;  // the host's time of the frame, in its own unit
};

// Where a plug-in takes the picture of one of the table's file rows from.
enum class Side {
    SecondColour,  // input 2's red, green and blue
    SecondGrey,    // input 2 read as grey levels, the way fxhost reads a file as grey
    SecondAlpha,   // input 2's alpha, when the plug-in's flag of the row's name is on
    ThirdGrey,     // input 3 read as grey levels
    File,          // the file the row's own parameter names, read as fxhost reads it
    Unused,        // a row of no use to this plug-in: not declared
};

struct Served {
    const char* row;
    Side side;
    const char* help = nullptr;  // SecondAlpha: what the flag does
};

struct Plugin;

class Instance {
public:
    Instance(const Plugin& plugin, int width, int height);
    virtual ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void set(int index, const void* frei0r_value);
    void get(int index, void* frei0r_value) const;
    // One frame: the inputs through the effect into `out`, alpha from input
    // 1. A frame the effect cannot take passes unchanged.
    void update(const Inputs& in, std::uint32_t* out);

protected:
    // The effect on one frame of width() x height() pixels.
    virtual void process(const Inputs& in, std::uint32_t* out);
    int width() const { return width_; }
    int height() const { return height_; }
    const Plugin& plugin() const { return plugin_; }
    // The value of each row of the effect's table, in table order.
    const std::vector<host::Value>& values() const { return values_; }
    // True once after a parameter has changed.
    bool changed() { return std::exchange(changed_, false); }
    // The setting of a parameter of the plug-in's own, by name.
    const Setting& own(const char* name) const;

private:
    struct SideInput;
    std::shared_ptr<const media::Picture> next_of_file(const host::Param& row, const host::Value& value,
                                                       SideInput& side);
    // A frame's colours as grey levels, read the way fxhost reads a file as grey.
    void grey(media::PackedPixels& converter, const std::uint32_t* frame, media::Picture& pic) const;

    const Plugin& plugin_;
    int width_, height_;
    std::vector<Setting> settings_;                    // one per declared parameter
    std::vector<host::Value> values_;                  // one per table row
    std::vector<std::optional<std::string>> refused_;  // the last text (or NaN) refused per parameter, told once
    std::string failure_;                              // the last failure of a frame, told once
    bool changed_ = true;
    // The default process(): fxhost's runner of the effect on a frame.
    std::unique_ptr<host::Runner> runner_;
    host::Frame frame_;
    // What the instance keeps of each of the table's file rows.
    struct SideInput {
        std::shared_ptr<media::Picture> picture;         // the frame's, from an input
        std::unique_ptr<media::PackedPixels> converter;  // for grey levels
        std::string path;                                // Side::File: the file being read,
        std::unique_ptr<media::Reader> reader;           // until it ends,
        std::shared_ptr<const media::Picture> current;   // and its picture for this frame;
        std::exception_ptr failed;                       // or why the file gives none
    };
    std::vector<SideInput> sides_;  // one per table row
};

// What a plug-in is before its effect's entry is linked in: its name, type,
// effect, where its file rows come from, what its inputs are and the
// parameters of its own. The catalogue of every plug-in (catalogue.cpp) is
// the one place these are written; the plug-ins and the editors'
// descriptions of them (descriptions.cpp) both read it.
struct Outline {
    const char* name;
    int type;  // F0R_PLUGIN_TYPE_*
    const char* effect;
    std::vector<Served> served = {};
    const char* inputs = nullptr;      // what the inputs are, for the explanation
    std::vector<Declared> extra = {};  // parameters of the plug-in's own, after the rows
};
const std::vector<Outline>& catalogue();
const Outline& outline(const char* name);
// The explanation and the parameters of the plug-in an outline describes.
std::string explanation_of(const Outline& outline);
Declaration declaration_of(const Outline& outline);

// The parameter of formulatint's plug-in that makes `frame` the host's
// position: the number of frames in 1000 hours at the host's rate, which
// MLT gives for the text 1000:00:00.000.
inline constexpr const char* kFramesPer1000Hours = "frames_per_1000_hours";
inline constexpr double kSecondsOf1000Hours = 3600000;

// One plug-in: its frei0r name, type and explanation, the effect it runs,
// where its file rows come from, and its parameters.
struct Plugin {
    const char* name;
    int type;  // F0R_PLUGIN_TYPE_*
    std::string explanation;
    const host::Effect* effect;
    // The effect's module, linked in: the effect's name and entry over the
    // entry linked into the plug-in (null for an instance of its own kind).
    std::unique_ptr<const host::Module> module;
    std::vector<Served> served;
    Declaration declaration;
    // An instance of its own kind; null: Instance.
    std::unique_ptr<Instance> (*make)(const Plugin& plugin, int width, int height) = nullptr;
};

// The plug-in of the catalogue's outline of this name, with its parameters
// declared from the effect's table: every row but those served otherwise; a
// row served by SecondAlpha becomes a flag of its name. `entry` is the
// effect's entry function, linked in (null: no module).
Plugin effect_plugin(const char* name, std::optional<host::Entry> entry);

// The plug-in of this shared object, built on first use and never changed.
const Plugin& plugin();

// Tells the user about a parameter the plug-in cannot use, on stderr: a
// frei0r host has no other way to hear of it.
void warn(const std::string& message);

}  // namespace planefx::frei0r
