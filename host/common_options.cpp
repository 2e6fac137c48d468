#include "common_options.h"

#include <vector>

#include "run.h"

namespace planefx::host {

namespace {

template <auto Member>
void output_field(void* run, const Value& v) {
    static_cast<RunOptions*>(run)->output.*Member = v.text;
}

void add_codec_option(void* run, const Value& v) {
    const std::size_t eq = v.text.find('=');
    static_cast<RunOptions*>(run)->output.codec_options.emplace_back(v.text.substr(0, eq), v.text.substr(eq + 1));
}

void frames_field(void* run, const Value& v) {
    if (v.given) parse_frames(v.text, *static_cast<RunOptions*>(run));
}

using Form = CommonOption::Form;
using media::OutputSettings;

constexpr CommonOption kOptions[] = {
    {name_param("input", "input picture, picture sequence (in%04d.png), video, or - for standard input",
                PLANEFX_FIELD(RunOptions, input)),
     "", "INPUT", Form::Positional},
    {name_param("output",
                "output file; the format follows from its name (.png, .mkv, ...); out%04d.png for a sequence; "
                "- for standard output (raw planes in NUT)",
                Field{"output.path", &output_field<&OutputSettings::path>}),
     "", "OUTPUT", Form::Positional},
    {int_param("jobs", 1, 1024, nullptr,
               "frames processed at once, or bands of one picture (default: one per core, within the memory budget)",
               PLANEFX_FIELD(RunOptions, jobs)),
     "-j", "N"},
    {flag_param("quiet", "no progress bar", PLANEFX_FIELD(RunOptions, quiet)), "-q"},
    {flag_param("verbose", "show FFmpeg's own messages", PLANEFX_FIELD(RunOptions, verbose)), "-v"},
    {name_param("codec", "video encoder (default: png for .png, ffv1 or another lossless codec for video)",
                Field{"output.codec", &output_field<&OutputSettings::codec>})},
    {key_value_param("codec-option", "an encoder option, e.g. crf=18; may be repeated",
                     Field{"output.codec_options", &add_codec_option}),
     "", "", Form::Repeated},
    {name_param("pixel-format", "encoder pixel format, e.g. yuv420p (default: closest to RGB)",
                Field{"output.pixel_format", &output_field<&OutputSettings::pixel_format>})},
    {name_param("format", "output container, e.g. matroska, nut, mp4 (default: from the name)",
                Field{"output.format", &output_field<&OutputSettings::format>})},
    {name_param("frames",
                "only the frames by index FIRST to END - 1 (from 0, in the whole input; END left out: to the last) "
                "are processed and written, e.g. 0:100 and 100:200 for the first two hundred; formulatint's frame "
                "numbers stay those of the whole input (default: every frame)",
                Field{"frames", &frames_field}),
     "", "FIRST:END"},
    {flag_param("keep-going-past-damage",
                "process a damaged or truncated input as FFmpeg decodes it, with a warning for each damaged frame "
                "(default: stop with an error that names the frame, and write nothing)",
                PLANEFX_FIELD(RunOptions, keep_going_past_damage))},
    {flag_param("allow-lists",
                "read inputs that name further files to read (ffconcat lists, HLS playlists), each file they name "
                "checked as an input is (default: refuse them)",
                PLANEFX_FIELD(RunOptions, allow_lists))},
    {flag_param("allow-gaps",
                "read a picture sequence with numbers missing (in1.png, in2.png, in4.png): the files there are, "
                "in number order, one frame each (default: stop with an error that names the first missing file)",
                PLANEFX_FIELD(RunOptions, allow_gaps))},
};

}  // namespace

std::span<const CommonOption> common_options() { return kOptions; }

const char* value_name(const CommonOption& o) { return *o.value_name ? o.value_name : value_name(o.param); }

std::string common_options_summary() {
    std::string positionals;
    std::vector<std::string> items;
    for (const CommonOption& o : kOptions) {
        if (o.form == Form::Positional) {
            positionals += (positionals.empty() ? "" : " ") + std::string(o.value_name);
            continue;
        }
        // The short form with its value where there is one, else the name.
        if (*o.short_name)
            items.push_back(o.short_name + (o.param.kind == Kind::Flag ? "" : " " + std::string(value_name(o))));
        else items.push_back("--" + std::string(o.param.name));
    }
    items.insert(items.begin(), positionals);
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i)
        s += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return s;
}

}  // namespace planefx::host
