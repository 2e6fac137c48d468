// The plug-ins as the video editors built on MLT list them: Kdenlive's
// effect and composition descriptions and Shotcut's filter folders, made
// from the catalogue (plugin.h) and the effects' tables, so that their
// controls have the names, units, ranges, defaults and help of fxhost's
// options. Numbers travel in their native forms and texts in their escaped
// forms (params.h), which the editors save exactly.
#pragma once

#include <string>
#include <vector>

namespace planefx::frei0r {

// A file of a description: its path under the folder it is written into,
// and its text.
struct DescriptionFile {
    std::string path;
    std::string text;
};

// Kdenlive: effects/NAME.xml for the filters, transitions/NAME.xml for the
// mixers of two inputs (compositions; MLT has none of three), under the
// folder that share/kdenlive is.
std::vector<DescriptionFile> kdenlive_descriptions();

// Shotcut: NAME/meta.qml and NAME/ui.qml for each filter, under the folder
// that share/shotcut/qml/filters is. Shotcut has no folders for mixers.
std::vector<DescriptionFile> shotcut_descriptions();

// The text MLT turns into the number of frames in 1000 hours at the
// project's rate, for formulatint's frames_per_1000_hours.
inline constexpr const char* kThousandHours = "1000:00:00.000";

}  // namespace planefx::frei0r
