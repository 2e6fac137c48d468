/*
 * Turns the catalogue's entries into the text of the editors' description files, returned in
 * memory for the caller to write. For each entry the declared parameters are reduced to one
 * control per row, and a writer for Kdenlive's XML or Shotcut's QML then picks a widget by the
 * row's kind. Both writers share the labels, help texts and number format, but each has its own
 * switch over the kinds, so a new kind needs a case in both. The controls only point into the
 * declaration they were made from, which must outlive them.
 */
#include "descriptions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/param.h"
#include "plugin.h"

namespace planefx::frei0r {

namespace {

// One control of an editor's panel: a declared parameter in the form the
// editors use (native numbers, escaped texts), in the order of the rows.
struct Control {
    // Points into the params of the Declaration given to controls_of; it is not a copy.
    const Declared* param;
    const host::Param* row;  // null: a parameter of the plug-in's own
    bool hidden;             // filled in by the description, never shown
};

// Compares by name, since a Declared does not itself tell whether it came from the entry's extra
// list. These parameters become the hidden controls.
bool is_extra(const Outline& outline, const Declared& p) {
    for (const Declared& e : outline.extra)
        if (e.name == p.name) return true;
    return false;
}

// Only plain forms start a control, so a row declared in several forms is listed once, at the
// place of its plain form. The result holds pointers into d, so d must be a named object that
// lives as long as the controls are used.
std::vector<Control> controls_of(const Outline& outline, const Declaration& d) {
    // Null means that the declaration has no parameter of that name, which is how the loop below
    // learns that a row lacks a form.
    const auto find = [&](const std::string& name) -> const Declared* {
        for (const Declared& p : d.params)
            if (p.name == name) return &p;
        return nullptr;
    };
    std::vector<Control> controls;
    for (const Declared& p : d.params) {
        if (p.form != Form::Plain) continue;  // in place of its plain form, below
        // Without a row there are no other forms to look for. The alpha flag of planefx_mattemix
        // is shown; the extra number of planefx_formulatint is hidden.
        if (!p.row) {
            controls.push_back({&p, nullptr, is_extra(outline, p)});
            continue;
        }
        const Declared* shown = &p;
        // A form found later replaces an earlier one, so Escaped would win over Native if a row
        // had both. With neither, the plain parameter stays.
        for (Form form : {Form::Native, Form::Escaped})
            if (const Declared* other = find(form_name(*p.row, form))) shown = other;
        controls.push_back({shown, p.row, false});
    }
    return controls;
}

// The shortest text that reads back as the same double.
std::string number(double v) {
    // Large enough for the longest result: sign, 17 digits, point, a five-character exponent and
    // the closing null make 25.
    char buf[32];
    // 17 significant digits bring back any finite double, so the last try succeeds at the latest.
    // 0.25 fails with one digit (0.2) and stops at two; 100 already stops at one, as 1e+02, so
    // round numbers can come out in exponent form.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// "displace-x" as a label: "Displace x".
std::string label(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '-' || c == '_') c = ' ';
    // toupper is undefined for negative values other than EOF, which a plain char above 127 could
    // be, hence the cast.
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// A row's help comes from the effect's table with option names turned into identifiers. A
// parameter without a row takes the help of the served entry it was made from, as alpha of
// planefx_mattemix does, and otherwise its own explanation.
std::string help_of(const Outline& outline, const Control& c) {
    if (c.row) return host::as_identifiers(host::find_effect(outline.effect)->params, c.row->help);
    for (const Served& s : outline.served)
        if (s.help && c.param->name == host::identifier(s.row)) return s.help;
    return c.param->explanation;
}

// Each name has a semicolon before it, so the list starts with an empty item: the value for no
// colour. Names red and blue give ";red;blue".
std::string colour_names_list() {
    std::string s;
    for (const std::string& n : host::colour_names()) s += ";" + n;
    return s;
}

// Six lower-case digits without a prefix, as each editor wants its own: 255, 128, 0 gives ff8000.
std::string hex_colour(const host::Colour& c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Text inside an XML attribute or element.
std::string xml(const std::string& text) {
    // One pass over the input, so the ampersands it writes are not escaped again. Apostrophes stay
    // as they are, which means that attributes must be put in double quotes.
    std::string s;
    for (char c : text) {
        switch (c) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        // An XML parser turns a raw line break in an attribute into a space; the character
        // reference keeps it.
        case '\n': s += "&#10;"; break;
        default: s += c;
        }
    }
    return s;
}

// A JavaScript string literal in single quotes.
std::string js(const std::string& text) {
    // The quotes are part of the result, so callers add none. Double quotes need no escape inside
    // single ones; a backslash does, or it would swallow the character after it.
    std::string s = "'";
    for (char c : text) {
        switch (c) {
        case '\\': s += "\\\\"; break;
        case '\'': s += "\\'"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        default: s += c;
        }
    }
    return s + "'";
}

// What a user of formulatint's texts must know in an editor.
constexpr const char* kOrderNote =
    "frame is the position on the timeline. Texts that keep variables from frame to frame (v=v+1) depend on the "
    "order in which the editor makes the frames: a preview, a zone or a render on several threads can give other "
    "pictures than a whole render; texts that read only the pixel and frame give the same everywhere.";
// Appended directly to a row's help, hence the full stop and space at its start.
constexpr const char* kEscapes =
    ". In this field write = as %3D, % as %25 and a line break as %0A: MLT reads a plain = as a keyframe.";

std::string summary_of(const Outline& outline) {
    const host::Effect& e = *host::find_effect(outline.effect);
    std::string s = std::string(e.summary) + ". " + explanation_of(outline);
    // The note is added only where the entry has the frame-rate number among its extras, which in
    // the catalogue is planefx_formulatint.
    for (const Declared& p : outline.extra)
        if (p.name == kFramesPer1000Hours) s += std::string(" ") + kOrderNote;
    return s;
}

// Everything that is not a filter counts as a mixer, with two inputs or three.
bool is_mixer(const Outline& outline) { return outline.type != F0R_PLUGIN_TYPE_FILTER; }

// --- Kdenlive ----------------------------------------------------------------

std::string kdenlive_parameter(const Outline& outline, const Control& c) {
    const Declared& p = *c.param;
    const std::string name = xml(p.name);
    // A fixed parameter is sent to the plug-in without a widget. The frame-rate number gets a time
    // text that MLT converts at the project's rate; any other extra would get 0.
    if (c.hidden) {
        const char* value = p.name == kFramesPer1000Hours ? kThousandHours : "0";
        return "    <parameter type=\"fixed\" name=\"" + name + "\" default=\"" + value + "\"/>\n";
    }
    std::string head;
    std::string comment = help_of(outline, c);
    std::string inner;
    const host::Param* row = c.row;
    // A row without a default has a null pointer here, from which no std::string may be made.
    const std::string fallback = row && row->fallback ? row->fallback : "";
    // Shown parameters without a row are the flags made by declaration_of, as extras were handled
    // above. Another kind of own parameter would need a branch here.
    if (!row) {
        head = "type=\"bool\" default=\"0\"";
    } else {
        switch (row->kind) {
        case host::Kind::Int:
        case host::Kind::Float:
            // The default is the table's text as it stands; only the limits go through number().
            head = "type=\"constant\" default=\"" + xml(fallback) + "\" min=\"" + number(row->min) + "\" max=\"" +
                   number(row->max) + "\" decimals=\"" + (row->kind == host::Kind::Int ? "0" : "3") + "\"";
            break;
        case host::Kind::Flag: head = "type=\"bool\" default=\"0\""; break;
        case host::Kind::Choice: {
            // Two lists matched by position, so both must grow together: choices a and b give
            // "a;b" for the values and "a (help),b (help)" for the display. The separators differ,
            // and an item must not contain its list's own.
            std::string list, display;
            for (const host::Choice& ch : row->choices) {
                list += (list.empty() ? "" : ";") + std::string(ch.name);
                display += (display.empty() ? "" : ",") + std::string(ch.name) + " (" + ch.help + ")";
            }
            head = "type=\"list\" default=\"" + xml(fallback) + "\" paramlist=\"" + xml(list) + "\"";
            inner = "        <paramlistdisplay>" + xml(display) + "</paramlistdisplay>\n";
            break;
        }
        case host::Kind::Colour:
            if (row->fallback) {
                // Red, green, blue, then alpha, with ff for opaque: 255, 128, 0 becomes
                // 0xff8000ff.
                head = "type=\"color\" default=\"0x" + hex_colour(host::default_value(*row).colour) + "ff\"";
            } else {
                // No colour is a choice of its own: a list of the names.
                head = "type=\"list\" default=\"\" paramlist=\"" + xml(colour_names_list()) + "\"";
                // Stands opposite the empty first item of colour_names_list(); the names must
                // follow in the same order.
                std::string display = "none";
                for (const std::string& n : host::colour_names()) display += "," + n;
                inner = "        <paramlistdisplay>" + xml(display) + "</paramlistdisplay>\n";
            }
            break;
        case host::Kind::Text:
            // Taken from the declared parameter and not from the row's fallback, because
            // controls_of may have chosen the escaped form, whose initial text has to match.
            head = "type=\"keywords\" default=\"" + xml(p.initial.text) + "\"";
            comment += kEscapes;
            break;
        case host::Kind::File: head = "type=\"url\" default=\"\""; break;
        case host::Kind::Name:
        case host::Kind::KeyValue: head = "type=\"keywords\" default=\"\""; break;
        }
    }
    // The name attribute is the parameter that is set, possibly a native or escaped form; the
    // visible label comes from the row, so that the form does not show.
    return "    <parameter " + head + " name=\"" + name + "\">\n        <name>" + xml(label(row ? row->name : p.name)) +
           "</name>\n        <comment>" + xml(comment) + "</comment>\n" + inner + "    </parameter>\n";
}

std::string kdenlive_file(const Outline& outline) {
    const char* element = is_mixer(outline) ? "transition" : "effect";
    std::string s = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
    s += "<!-- Made by planefx from its effects' tables. -->\n";
    s += std::string("<") + element + " tag=\"frei0r." + outline.name + "\" id=\"frei0r." + outline.name + "\">\n";
    // Cuts off the prefix by length without comparing it, so each catalogue name must begin with
    // planefx_. planefx_lensshift_mix is listed as "planefx lensshift_mix".
    s += "    <name>planefx " + xml(std::string(outline.name).substr(std::strlen("planefx_"))) + "</name>\n";
    s += "    <description>" + xml(summary_of(outline)) + "</description>\n";
    s += "    <author>planefx</author>\n";
    // Kept in a variable because the controls point into it: a temporary inside the loop's head
    // could be gone before the body runs.
    const Declaration d = declaration_of(outline);
    for (const Control& c : controls_of(outline, d)) s += kdenlive_parameter(outline, c);
    return s + "</" + element + ">\n";
}

// --- Shotcut -------------------------------------------------------------------

std::string shotcut_meta(const Outline& outline) {
    // Goes unescaped into a quoted literal in the keywords below, so catalogue names must have no
    // quotes or backslashes.
    const std::string short_name = std::string(outline.name).substr(std::strlen("planefx_"));
    const host::Effect& e = *host::find_effect(outline.effect);
    return "// Made by planefx from its effects' tables.\n"
           "import QtQuick 2.0\n"
           "import org.shotcut.qml 1.0\n\n"
           "Metadata {\n"
           "    type: Metadata.Filter\n"
           // The name a project gives the filter (shotcut:filter), by
           // which Shotcut finds this folder for a filter it loads.
           "    objectName: " +
           js(outline.name) +
           "\n"
           "    name: qsTr(" +
           js("planefx " + short_name) + ")\n    keywords: qsTr(" + js(std::string(e.summary)) + ") + ' planefx " +
           short_name + " #rgba'\n    mlt_service: " + js("frei0r." + std::string(outline.name)) +
           "\n    qml: 'ui.qml'\n}\n";
}

std::string shotcut_ui(const Outline& outline) {
    // One pass over the controls fills four pieces of the panel: defaults runs for a new filter,
    // hidden on every opening, show copies the filter's values into the widgets, and controls is
    // the widgets themselves. A kind that lacks its show line would open with a widget that does
    // not reflect the saved value.
    const Declaration d = declaration_of(outline);
    std::string defaults, hidden, show, controls;
    int n = 0;
    for (const Control& c : controls_of(outline, d)) {
        const Declared& p = *c.param;
        const std::string name = js(p.name);
        if (c.hidden) {
            // Set outside the isNew branch, so filters loaded from a project get the value as well
            // as new ones.
            hidden +=
                "        filter.set(" + name + ", " + js(p.name == kFramesPer1000Hours ? kThousandHours : "0") + ")\n";
            continue;
        }
        // Numbered ids tie the label, the widget and the show line together. Hidden parameters
        // take no number.
        const std::string id = "control" + std::to_string(n++);
        const host::Param* row = c.row;
        const std::string help = help_of(outline, c);
        controls += "        Label {\n            text: qsTr(" + js(label(row ? row->name : p.name)) +
                    ")\n            Layout.alignment: Qt.AlignRight | Qt.AlignTop\n"
                    "            ToolTip.text: qsTr(" +
                    js(help) + ")\n            ToolTip.visible: " + id +
                    "Hover.hovered\n            HoverHandler { id: " + id + "Hover }\n        }\n";
        // Flags are kept as the texts '1' and '0', and only an exact '1' shows as checked. The box
        // writes on a click, which setting checked from setControls does not cause, so it needs no
        // blockUpdate test.
        if (!row || row->kind == host::Kind::Flag) {
            defaults += "            filter.set(" + name + ", '0')\n";
            show += "        " + id + ".checked = filter.get(" + name + ") === '1'\n";
            controls += "        CheckBox {\n            id: " + id + "\n            onClicked: filter.set(" + name +
                        ", checked ? '1' : '0')\n        }\n";
            continue;
        }
        switch (row->kind) {
        case host::Kind::Int:
        case host::Kind::Float: {
            const int decimals = row->kind == host::Kind::Int ? 0 : 3;
            // A number's row must have a default, as fallback is used here without a test for
            // null.
            defaults += "            filter.set(" + name + ", " + js(row->fallback) + ")\n";
            // Setting value can fire onValueChanged, and blockUpdate keeps that from writing back:
            // a saved 0.12345 would otherwise become 0.123 just by opening the panel. When the
            // user moves the slider to 2.5, toFixed gives 2.500 and Number shortens it to 2.5.
            show += "        " + id + ".value = filter.getDouble(" + name + ")\n";
            // As a text of the shortest digits: a number would be saved
            // with six significant digits.
            controls += "        Shotcut.SliderSpinner {\n            id: " + id +
                        "\n            minimumValue: " + number(row->min) +
                        "\n            maximumValue: " + number(row->max) +
                        "\n            decimals: " + std::to_string(decimals) +
                        "\n            Layout.fillWidth: true\n            onValueChanged: if (!blockUpdate) "
                        "filter.set(" +
                        name + ", String(Number(value.toFixed(" + std::to_string(decimals) + "))))\n        }\n";
            break;
        }
        case host::Kind::Choice:
        case host::Kind::Colour: {
            // Only a colour with a default gets the picker. One without must also be able to say
            // "none", so it goes on to the list below, as in Kdenlive's description.
            if (row->kind == host::Kind::Colour && row->fallback) {
                defaults +=
                    "            filter.set(" + name + ", '#" + hex_colour(host::default_value(*row).colour) + "')\n";
                show += "        " + id + ".value = filter.get(" + name + ")\n";
                controls += "        Shotcut.ColorPicker {\n            id: " + id +
                            "\n            onValueChanged: if (!blockUpdate) filter.set(" + name +
                            ", value)\n        }\n";
                break;
            }
            // model becomes the values that are stored and display the texts shown for them; the
            // box uses one index for both, so each step must add to both.
            std::string model, display;
            if (row->kind == host::Kind::Choice) {
                for (const host::Choice& ch : row->choices) {
                    model += (model.empty() ? "" : ", ") + js(ch.name);
                    display += (display.empty() ? "" : ", ") + js(std::string(ch.name) + " (" + ch.help + ")");
                }
            } else {
                // The empty text is stored for no colour and stands first, at the index of 'none'.
                model = "''";
                display = "qsTr('none')";
                for (const std::string& c : host::colour_names()) {
                    model += ", " + js(c);
                    display += ", " + js(c);
                }
            }
            // A null default is set as the empty text, which for a colour is the 'none' item.
            defaults += "            filter.set(" + name + ", " + js(row->fallback ? row->fallback : "") + ")\n";
            // indexOf gives -1 for a value that is not in the list, and the first item is then
            // shown. Nothing is written back by this, since onActivated answers only to the user's
            // choice.
            show +=
                "        " + id + ".currentIndex = Math.max(0, " + id + ".values.indexOf(filter.get(" + name + ")))\n";
            controls += "        ComboBox {\n            id: " + id + "\n            property var values: [" + model +
                        "]\n            model: [" + display +
                        "]\n            Layout.fillWidth: true\n            onActivated: filter.set(" + name + ", " +
                        "values[index])\n        }\n";
            break;
        }
        case host::Kind::Text:
            // The initial text is in the form of the chosen parameter, so it is set without
            // passing through escaped().
            defaults += "            filter.set(" + name + ", " + js(p.initial.text) + ")\n";
            // The filter holds the escaped text and the area the readable one: v=v+1 is stored as
            // v%3Dv+1. onTextChanged also fires for this assignment, hence its blockUpdate test.
            show += "        " + id + ".text = unescaped(filter.get(" + name + "))\n";
            controls += "        TextArea {\n            id: " + id +
                        "\n            Layout.fillWidth: true\n            selectByMouse: true\n"
                        "            onTextChanged: if (!blockUpdate) filter.set(" +
                        name + ", escaped(text))\n        }\n";
            break;
        case host::Kind::File:
            show += "        " + id + ".text = filter.get(" + name + ")\n";
            controls +=
                "        RowLayout {\n            Layout.fillWidth: true\n            TextField {\n"
                "                id: " +
                id +
                "\n                Layout.fillWidth: true\n                selectByMouse: true\n"
                "                onEditingFinished: filter.set(" +
                name +
                ", text)\n            }\n            Button {\n                text: qsTr('Open...')\n"
                "                onClicked: " +
                id + "Dialog.open()\n            }\n            FileDialog {\n                id: " + id +
                "Dialog\n                onAccepted: {\n                    " + id +
                ".text = decodeURIComponent(fileUrl.toString().replace(/^file:\\/\\//, ''))\n"
                "                    filter.set(" +
                name + ", " + id + ".text)\n                }\n            }\n        }\n";
            break;
        // Flags were dealt with before the switch and do not reach this case.
        case host::Kind::Flag:
        case host::Kind::Name:
        case host::Kind::KeyValue: break;
        }
    }
    // The order in the QML matters. blockUpdate starts as true, so widgets write nothing while
    // they are created; defaults and hidden values are set before setControls reads them.
    // escaped() replaces % first, or it would escape its own %3D again: 50%=x becomes 50%25%3Dx.
    // unescaped() works in a single pass for the same reason, so %253D gives back %3D and not an
    // equals sign. The grid has two columns, a label and its widget, so each shown control must
    // add exactly one of both.
    return "// Made by planefx from its effects' tables. Numbers are set as texts of\n"
           "// their shortest digits and in their own units, and texts escaped, so\n"
           "// that a saved project gives back exactly what was set.\n"
           "import QtQuick 2.12\n"
           "import QtQuick.Controls 2.12\n"
           "import QtQuick.Dialogs 1.3\n"
           "import QtQuick.Layouts 1.12\n"
           "import Shotcut.Controls 1.0 as Shotcut\n\n"
           "Item {\n"
           "    property bool blockUpdate: true\n\n"
           "    // '%', '=' and line breaks escaped, as the plug-in reads the text:\n"
           "    // MLT would read a plain '=' as a keyframe.\n"
           "    function escaped(text) {\n"
           "        return text.replace(/%/g, '%25').replace(/=/g, '%3D').replace(/\\n/g, '%0A').replace(/\\r/g, "
           "'%0D')\n"
           "    }\n"
           "    function unescaped(text) {\n"
           "        return text.replace(/%(25|3[Dd]|0[AaDd])/g, function (all, code) {\n"
           "            return String.fromCharCode(parseInt(code, 16))\n"
           "        })\n"
           "    }\n"
           "    function setControls() {\n"
           "        blockUpdate = true\n" +
           show +
           "        blockUpdate = false\n"
           "    }\n\n"
           "    width: 350\n"
           "    height: 250\n"
           "    Component.onCompleted: {\n"
           "        if (filter.isNew) {\n" +
           defaults + "        }\n" + hidden +
           "        setControls()\n"
           "    }\n\n"
           "    GridLayout {\n"
           "        anchors.fill: parent\n"
           "        anchors.margins: 8\n"
           "        columns: 2\n\n" +
           controls +
           "        Item {\n"
           "            Layout.fillHeight: true\n"
           "        }\n"
           "    }\n"
           "}\n";
}

}  // namespace

// planefx_lensshift_mix becomes transitions/planefx_lensshift_mix.xml, while
// planefx_mattemix_matte, with its three inputs, gets no file.
std::vector<DescriptionFile> kdenlive_descriptions() {
    std::vector<DescriptionFile> files;
    for (const Outline& s : catalogue())
        // MLT loads no frei0r mixer of three inputs: Kdenlive would list
        // a composition it cannot make.
        if (s.type != F0R_PLUGIN_TYPE_MIXER3)
            files.push_back(
                {std::string(is_mixer(s) ? "transitions/" : "effects/") + s.name + ".xml", kdenlive_file(s)});
    return files;
}

// Each filter gives two files in a folder of its own. The folder has the same name as the
// objectName in meta.qml, and meta.qml refers to ui.qml by that file name, so these must change
// together.
std::vector<DescriptionFile> shotcut_descriptions() {
    std::vector<DescriptionFile> files;
    for (const Outline& s : catalogue()) {
        if (is_mixer(s)) continue;
        files.push_back({std::string(s.name) + "/meta.qml", shotcut_meta(s)});
        files.push_back({std::string(s.name) + "/ui.qml", shotcut_ui(s)});
    }
    return files;
}

}  // namespace planefx::frei0r
