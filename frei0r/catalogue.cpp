// Every planefx plug-in as the catalogue has it (plugin.h, Outline): the
// plug-ins are built from it, and so are the editors' descriptions of them.
#include <cstdlib>
#include <cstring>

#include "plugin.h"

namespace planefx::frei0r {

// Built on the first call and handed out by reference, so what outline() returns stays valid for
// the rest of the run. Both editors' descriptions list the plug-ins in this order.
const std::vector<Outline>& catalogue() {
    static const std::vector<Outline> outlines = {
        {"planefx_toneshift", F0R_PLUGIN_TYPE_FILTER, "toneshift"},
        {"planefx_formulatint",
         F0R_PLUGIN_TYPE_FILTER,
         "formulatint",
         {},
         nullptr,
         {own_number(kFramesPer1000Hours, 0,
                     "makes frame the host's position rather than the count of this instance's frames: the number "
                     "of frames in 1000 hours at the host's frame rate, and frame is round(time * "
                     "frames_per_1000_hours / 3600000) for the host's time in seconds (MLT gives the number for "
                     "the text 1000:00:00.000); 0 (default) or less: frame counts the frames")}},
        {"planefx_ringunwrap", F0R_PLUGIN_TYPE_FILTER, "ringunwrap"},
        {"planefx_lensshift",
         F0R_PLUGIN_TYPE_FILTER,
         "lensshift",
         {{"map", Side::File}},
         "The height map is the file that map names."},
        {"planefx_lensshift_mix",
         F0R_PLUGIN_TYPE_MIXER2,
         "lensshift",
         {{"map", Side::SecondGrey}},
         "Input 1 is the picture, input 2 the height map (read as grey levels)."},
        {"planefx_mattemix",
         F0R_PLUGIN_TYPE_MIXER2,
         "mattemix",
         {{"foreground", Side::SecondColour},
          {"alpha", Side::SecondAlpha, "the matte is input 2's alpha channel; off: every pixel has alpha opacity"}},
         "Input 1 is the background, input 2 the foreground; the matte is input 2's alpha (alpha on) or opacity "
         "everywhere."},
        {"planefx_mattemix_matte",
         F0R_PLUGIN_TYPE_MIXER3,
         "mattemix",
         {{"foreground", Side::SecondColour}, {"alpha", Side::ThirdGrey}, {"opacity", Side::Unused}},
         "Input 1 is the background, input 2 the foreground, input 3 the matte (read as grey levels)."},
    };
    return outlines;
}

// Matches the whole name, planefx_ included. The effect would be no key: lensshift and mattemix
// each have two entries.
const Outline& outline(const char* name) {
    for (const Outline& s : catalogue())
        if (std::strcmp(s.name, name) == 0) return s;
    std::abort();  // a plug-in missing from the catalogue is a bug
}

// The effect's name must be in the host's table, as the result of find_effect is used without a
// check. An entry whose inputs is null adds no sentence about its inputs.
std::string explanation_of(const Outline& outline) {
    const host::Effect& e = *host::find_effect(outline.effect);
    std::string explanation = host::as_identifiers(e.params, e.description);
    if (outline.inputs) explanation += std::string(" ") + outline.inputs;
    return explanation;
}

// Sorts the served rows into those passed on by name and those replaced by a flag of the plug-in's
// own. For planefx_mattemix, foreground goes into rows and alpha becomes a flag; for
// planefx_mattemix_matte all three rows, the unused opacity too, go into rows; for
// planefx_lensshift both lists stay empty.
Declaration declaration_of(const Outline& outline) {
    const host::Effect& e = *host::find_effect(outline.effect);
    std::vector<const char*> rows;
    std::vector<Own> own;
    for (const Served& s : outline.served) {
        if (s.side == Side::File) continue;  // the row is the file's parameter
        // help is null where the entry gives none, and an empty text takes its place.
        if (s.side == Side::SecondAlpha) own.push_back({s.row, own_flag(s.row, s.help ? s.help : "")});
        else rows.push_back(s.row);
    }
    return declare(e.params, rows, std::move(own), outline.extra);
}

}  // namespace planefx::frei0r
