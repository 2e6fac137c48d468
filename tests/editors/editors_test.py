#!/usr/bin/python3
"""The plug-ins as Kdenlive and Shotcut have them.

The descriptions this build made are held against the plug-ins themselves,
loaded here through their frei0r functions: every parameter a description
names exists, with the description's default, and takes the ends of the
description's range and nothing beyond. Projects in the editors' own
formats, rendered by melt, give fxhost's bytes for the same settings, keep
every value through a save and a reopening, and give each frame the same
picture in a zone, out of order or on several threads as in a whole render.

Run by ctest with FXHOST, FREI0R_DIR, EDITORS_DIR, MELT (tests/frei0r/melt.sh)
and SCRATCH (an empty folder) in the environment.
"""

import ctypes
import glob
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET
import zlib

FXHOST = os.environ["FXHOST"]
FREI0R_DIR = os.environ["FREI0R_DIR"]
EDITORS_DIR = os.environ["EDITORS_DIR"]
MELT = os.environ["MELT"]
SCRATCH = os.environ["SCRATCH"]

F0R_PARAM_BOOL, F0R_PARAM_DOUBLE, F0R_PARAM_COLOR, F0R_PARAM_POSITION, F0R_PARAM_STRING = range(5)
F0R_PLUGIN_TYPE_FILTER, F0R_PLUGIN_TYPE_SOURCE, F0R_PLUGIN_TYPE_MIXER2 = 0, 1, 2


class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class Colour(ctypes.Structure):
    _fields_ = [("r", ctypes.c_float), ("g", ctypes.c_float), ("b", ctypes.c_float)]


class Plugin:
    """A plug-in of this build, through its frei0r functions."""

    def __init__(self, name):
        self.lib = ctypes.CDLL(os.path.join(FREI0R_DIR, name + ".so"))
        self.lib.f0r_construct.restype = ctypes.c_void_p
        self.lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
        self.lib.f0r_destruct.argtypes = [ctypes.c_void_p]
        self.lib.f0r_set_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        self.lib.f0r_get_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        assert self.lib.f0r_init() == 1
        info = PluginInfo()
        self.lib.f0r_get_plugin_info(ctypes.byref(info))
        self.type = info.plugin_type
        self.params = {}
        for i in range(info.num_params):
            p = ParamInfo()
            self.lib.f0r_get_param_info(ctypes.byref(p), i)
            self.params[p.name.decode()] = (i, p.type)

    def instance(self):
        return Instance(self)


class Instance:
    def __init__(self, plugin):
        self.plugin = plugin
        self.handle = plugin.lib.f0r_construct(4, 4)

    def __del__(self):
        self.plugin.lib.f0r_destruct(self.handle)

    def index(self, name):
        return self.plugin.params[name][0]

    def set(self, name, value):
        kind = self.plugin.params[name][1]
        if kind in (F0R_PARAM_BOOL, F0R_PARAM_DOUBLE):
            v = ctypes.c_double(value)
        elif kind == F0R_PARAM_STRING:
            v = ctypes.c_char_p(value.encode())
        else:
            v = Colour(*(c / 255.0 for c in value))
        self.plugin.lib.f0r_set_param_value(self.handle, ctypes.byref(v), self.index(name))

    def get(self, name):
        kind = self.plugin.params[name][1]
        if kind in (F0R_PARAM_BOOL, F0R_PARAM_DOUBLE):
            v = ctypes.c_double(-12345)
            self.plugin.lib.f0r_get_param_value(self.handle, ctypes.byref(v), self.index(name))
            return v.value
        if kind == F0R_PARAM_STRING:
            v = ctypes.c_char_p()
            self.plugin.lib.f0r_get_param_value(self.handle, ctypes.byref(v), self.index(name))
            return v.value.decode()
        v = Colour()
        self.plugin.lib.f0r_get_param_value(self.handle, ctypes.byref(v), self.index(name))
        return tuple(round(c * 255) for c in (v.r, v.g, v.b))


_plugins = {}


def plugin(name):
    if name not in _plugins:
        _plugins[name] = Plugin(name)
    return _plugins[name]


def check_range(test, name, param, low, high, whole):
    """The parameter takes low and high and refuses what lies beyond."""
    i = plugin(name).instance()
    for v in (low, high):
        i.set(param, v)
        test.assertEqual(i.get(param), v, f"{name} {param} refuses {v}")
    step = 1 if whole else (high - low) / 1e6
    for v in (high + step, low - step) + ((low + 0.5,) if whole else ()):
        i.set(param, low)
        i.set(param, v)
        test.assertEqual(i.get(param), low, f"{name} {param} takes {v}, beyond {low} to {high}")


def read(path):
    with open(path) as f:
        return f.read()


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def hex_colour(text):
    """(r, g, b) of #rrggbb, 0xrrggbbaa or #aarrggbb as MLT reads them."""
    if text.startswith("0x"):
        return tuple(int(text[2 + 2 * k:4 + 2 * k], 16) for k in range(3))
    digits = text[1:]
    if len(digits) == 8:
        digits = digits[2:]
    return tuple(int(digits[2 * k:2 + 2 * k], 16) for k in range(3))


def escape(text):
    return text.replace("%", "%25").replace("=", "%3D").replace("\n", "%0A").replace("\r", "%0D")


class Descriptions(unittest.TestCase):
    """Every description's parameters are the plug-in's, with its defaults and ranges."""

    def kdenlive_files(self):
        files = sorted(glob.glob(os.path.join(EDITORS_DIR, "kdenlive", "*", "*.xml")))
        self.assertTrue(files, "no Kdenlive descriptions were made")
        return files

    def test_every_plugin_has_a_kdenlive_description_of_its_kind(self):
        described = {}
        for f in self.kdenlive_files():
            root = ET.parse(f).getroot()
            described[root.get("tag")] = (os.path.basename(os.path.dirname(f)), root.tag)
        for so in glob.glob(os.path.join(FREI0R_DIR, "*.so")):
            name = os.path.basename(so)[:-3]
            # MLT loads frei0r filters and mixers of two inputs only.
            want = {F0R_PLUGIN_TYPE_FILTER: ("effects", "effect"),
                    F0R_PLUGIN_TYPE_MIXER2: ("transitions", "transition")}.get(plugin(name).type)
            self.assertEqual(described.get("frei0r." + name), want, name)

    def test_kdenlive_parameters_are_the_plugins_with_their_defaults_and_ranges(self):
        types = {"constant": F0R_PARAM_DOUBLE, "bool": F0R_PARAM_BOOL, "fixed": F0R_PARAM_DOUBLE,
                 "color": F0R_PARAM_COLOR, "list": F0R_PARAM_STRING, "keywords": F0R_PARAM_STRING,
                 "url": F0R_PARAM_STRING}
        for f in self.kdenlive_files():
            root = ET.parse(f).getroot()
            name = root.get("tag")[len("frei0r."):]
            p = plugin(name)
            shown = set()
            for param in root.iter("parameter"):
                pname, ptype, default = param.get("name"), param.get("type"), param.get("default")
                with self.subTest(plugin=name, parameter=pname):
                    self.assertIn(pname, p.params)
                    shown.add(pname)
                    self.assertEqual(p.params[pname][1], types[ptype])
                    fresh = p.instance()
                    if ptype == "constant":
                        self.assertEqual(fresh.get(pname), float(default))
                        check_range(self, name, pname, float(param.get("min")), float(param.get("max")),
                                    param.get("decimals") == "0")
                    elif ptype == "bool":
                        self.assertEqual(fresh.get(pname), float(default))
                    elif ptype == "color":
                        self.assertEqual(fresh.get(pname), hex_colour(default))
                    elif ptype in ("list", "keywords"):
                        self.assertEqual(fresh.get(pname), default)
                    if ptype == "list":
                        values = param.get("paramlist").split(";")
                        self.assertEqual(len(values), len(param.find("paramlistdisplay").text.split(",")))
                        for v in values + values[:1]:  # each taken, each after another
                            fresh.set(pname, v)
                            self.assertEqual(fresh.get(pname), v)
                        fresh.set(pname, "no-such-value")
                        self.assertEqual(fresh.get(pname), values[0])
                    if ptype == "fixed":
                        self.assertEqual(default, "1000:00:00.000")  # MLT's 1000 hours at the project's rate
            # What the description leaves out is the plain form of a row it
            # shows in its native or escaped form.
            for left_out in set(p.params) - shown:
                self.assertTrue({left_out + "_native", left_out + "_escaped"} & shown, f"{name}: {left_out}")

    def test_shotcut_folders_are_the_filters_with_the_plugins_defaults_and_ranges(self):
        folders = sorted(glob.glob(os.path.join(EDITORS_DIR, "shotcut", "*")))
        filters = [os.path.basename(s)[:-3] for s in glob.glob(os.path.join(FREI0R_DIR, "*.so"))
                   if plugin(os.path.basename(s)[:-3]).type == F0R_PLUGIN_TYPE_FILTER]
        self.assertEqual(sorted(os.path.basename(f) for f in folders), sorted(filters))
        for folder in folders:
            name = os.path.basename(folder)
            meta, ui = (read(os.path.join(folder, f)) for f in ("meta.qml", "ui.qml"))
            with self.subTest(plugin=name):
                self.assertIn(f"mlt_service: 'frei0r.{name}'", meta)
                # A project names the filter so (shotcut:filter, as the projects here do).
                self.assertIn(f"objectName: '{name}'", meta)
                p = plugin(name)
                for used in set(re.findall(r"filter\.(?:set|get|getDouble)\('(\w+)'", ui)):
                    self.assertIn(used, p.params)
                new = re.search(r"if \(filter\.isNew\) \{(.*?)\n        \}", ui, re.S).group(1)
                fresh = p.instance()
                for pname, value in re.findall(r"filter\.set\('(\w+)', '([^']*)'\)", new):
                    kind = p.params[pname][1]
                    if kind == F0R_PARAM_COLOR:
                        self.assertEqual(fresh.get(pname), hex_colour(value), pname)
                    elif kind == F0R_PARAM_STRING:
                        self.assertEqual(fresh.get(pname), value, pname)
                    else:
                        self.assertEqual(fresh.get(pname), float(value), pname)
                spinners = re.findall(r"Shotcut\.SliderSpinner \{.*?minimumValue: (\S+)\s+maximumValue: (\S+)\s+"
                                      r"decimals: (\d+).*?filter\.set\('(\w+)'", ui, re.S)
                self.assertTrue(spinners or name == "planefx_formulatint")
                for low, high, decimals, pname in spinners:
                    check_range(self, name, pname, float(low), float(high), decimals == "0")

    @unittest.skipUnless(shutil.which("qmllint"), "qmllint is not installed (scripts/setup.sh editors)")
    def test_qmllint_takes_every_qml_file(self):
        files = sorted(glob.glob(os.path.join(EDITORS_DIR, "shotcut", "*", "*.qml")))
        self.assertTrue(files)
        r = subprocess.run(["qmllint"] + files, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))


class ShotcutLists(unittest.TestCase):
    """Shotcut itself, started under Xvfb on an installation of its own
    with the folders linked in, lists every planefx filter: its log names
    each filter it added to the Filters panel."""

    @unittest.skipUnless(shutil.which("shotcut") and shutil.which("xvfb-run"),
                         "Shotcut or Xvfb is not installed (scripts/setup.sh editors)")
    def test_shotcut_adds_every_planefx_filter_to_its_panel(self):
        # Shotcut reads the folders beside its own program only: a copy of
        # the program in a folder of links to its installation and ours.
        exe = os.path.realpath(shutil.which("shotcut"))
        system = os.path.join(os.path.dirname(os.path.dirname(exe)), "share", "shotcut")
        prefix = os.path.join(SCRATCH, "shotcut-prefix")
        filters = os.path.join(prefix, "share", "shotcut", "qml", "filters")
        os.makedirs(filters)
        os.makedirs(os.path.join(prefix, "bin"))
        shutil.copy(exe, os.path.join(prefix, "bin"))
        os.symlink(os.path.join(os.path.dirname(os.path.dirname(exe)), "lib"), os.path.join(prefix, "lib"))
        for entry in os.listdir(system):
            if entry != "qml":
                os.symlink(os.path.join(system, entry), os.path.join(prefix, "share", "shotcut", entry))
        for entry in os.listdir(os.path.join(system, "qml")):
            if entry != "filters":
                os.symlink(os.path.join(system, "qml", entry), os.path.join(prefix, "share", "shotcut", "qml", entry))
        ours = sorted(os.listdir(os.path.join(EDITORS_DIR, "shotcut")))
        for folder in [os.path.join(system, "qml", "filters", f) for f in os.listdir(os.path.join(system, "qml", "filters"))] + [
                os.path.join(EDITORS_DIR, "shotcut", f) for f in ours]:
            os.symlink(folder, os.path.join(filters, os.path.basename(folder)))
        home = os.path.join(SCRATCH, "shotcut-home")
        os.makedirs(home)
        log = os.path.join(SCRATCH, "shotcut.log")
        # No sound card: SDL's own driver would take Shotcut down.
        env = dict(os.environ, HOME=home, FREI0R_PATH=FREI0R_DIR, XDG_RUNTIME_DIR=home, SDL_AUDIODRIVER="dummy")
        want = {f'added filter "planefx {name[len("planefx_"):]}"' for name in ours}
        with open(log, "w") as out:
            shotcut = subprocess.Popen(["xvfb-run", "-a", os.path.join(prefix, "bin", os.path.basename(exe)),
                                        "--noupgrade"], stdout=out, stderr=subprocess.STDOUT, env=env,
                                       start_new_session=True)
            try:
                # Shotcut reads the folders while it builds its window: it
                # is stopped once it has built it (or has ended, or after
                # two minutes, which no start takes).
                for _ in range(600):
                    if shotcut.poll() is not None or "MainWindow::MainWindow> end" in read(log):
                        break
                    time.sleep(0.2)
            finally:
                if shotcut.poll() is None:
                    os.killpg(shotcut.pid, signal.SIGTERM)
                shotcut.wait()
        missing = want - set(re.findall(r'added filter "[^"]*"', read(log)))
        told = [line for line in read(log).splitlines() if "planefx" in line]
        self.assertFalse(missing, "\n".join(told))


# --- projects through melt ------------------------------------------------------

W, H = 16, 12


def write_png(path, pixels, width, height):
    """An 8-bit RGB PNG of rows of (r, g, b)."""
    raw = b"".join(b"\0" + bytes(c for px in pixels[y * width:(y + 1) * width] for c in px) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def random_picture(path, seed):
    rng = random.Random(seed)
    write_png(path, [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(W * H)], W, H)


def run(args, env=None, cwd=None):
    r = subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(args)}\nexited with {r.returncode}:\n{r.stderr}")
    return r


def rgb_frames(raw_path, channels):
    with open(raw_path, "rb") as f:
        data = f.read()
    size = W * H * channels
    assert len(data) % size == 0, f"{raw_path}: {len(data)} bytes are no frames of {W}x{H}"
    frames = [data[k:k + size] for k in range(0, len(data), size)]
    # Red, green and blue only: the alpha is the host's.
    return [bytes(b for k, b in enumerate(f) if k % channels < 3) for f in frames]


def fxhost(args, picture):
    out = os.path.join(SCRATCH, "fxhost.png")
    run([FXHOST] + args + ["-q", picture, out])
    raw = os.path.join(SCRATCH, "fxhost.rgb")
    run(["ffmpeg", "-v", "error", "-y", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgb24", raw])
    os.remove(out)
    return rgb_frames(raw, 3)[0]


def melt(project, *extra, cwd=None):
    out = os.path.join(SCRATCH, "melt.rgba")
    env = dict(os.environ, FREI0R_PATH=FREI0R_DIR)
    run([MELT, "-quiet", project] + list(extra) +
        ["-consumer", "avformat:" + out, "f=rawvideo", "pix_fmt=rgba"] +
        ([] if any(e.startswith("real_time=") for e in extra) else ["real_time=0"]), env, cwd)
    frames = rgb_frames(out, 4)
    os.remove(out)
    return frames


def profile(num=25, den=1):
    return (f'<profile description="{W}x{H}" width="{W}" height="{H}" progressive="1" sample_aspect_num="1" '
            f'sample_aspect_den="1" display_aspect_num="{W}" display_aspect_den="{H}" frame_rate_num="{num}" '
            f'frame_rate_den="{den}" colorspace="709"/>')


def properties(props, indent="      "):
    out = ""
    for k, v in props:
        v = v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        out += f'{indent}<property name="{k}">{v}</property>\n'
    return out


def kdenlive_project(picture, filters, length, fps=(25, 1), service="qimage"):
    """A project as Kdenlive 22.12 saves one: the clip in the bin and on a
    track, its effects on the track's entry."""
    entry_filters = ""
    for n, (plugin_name, props) in enumerate(filters):
        entry_filters += (f'    <filter id="filter{n}">\n' +
                          properties([("mlt_service", "frei0r." + plugin_name), ("kdenlive_id", "frei0r." + plugin_name),
                                      ("kdenlive:collapsed", "0")] + props) + "    </filter>\n")
    return f"""<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0">
 {profile(*fps)}
 <producer id="producer0" in="0" out="{length - 1}">
  <property name="length">{length}</property>
  <property name="resource">{picture}</property>
  <property name="ttl">1</property>
  <property name="mlt_service">{service}</property>
  <property name="kdenlive:id">2</property>
 </producer>
 <playlist id="main_bin">
  <property name="kdenlive:docproperties.version">1.04</property>
  <property name="xml_retain">1</property>
  <entry producer="producer0" in="0" out="{length - 1}"/>
 </playlist>
 <playlist id="playlist0">
  <entry producer="producer0" in="0" out="{length - 1}">
   <property name="kdenlive:id">2</property>
{entry_filters}  </entry>
 </playlist>
 <tractor id="tractor0" in="0" out="{length - 1}">
  <property name="kdenlive:projectTractor">1</property>
  <track producer="playlist0"/>
 </tractor>
</mlt>
"""


def shotcut_project(picture, filters, length, fps=(25, 1), service="qimage"):
    """A project as Shotcut 22.12 saves one: the filters on the clip's producer."""
    producer_filters = ""
    for n, (plugin_name, props) in enumerate(filters):
        producer_filters += (f'    <filter id="filter{n}">\n' +
                             properties([("mlt_service", "frei0r." + plugin_name), ("shotcut:filter", plugin_name)] + props) +
                             "    </filter>\n")
    return f"""<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="Shotcut version 22.12.21" producer="main_bin">
  {profile(*fps)}
  <playlist id="main_bin">
    <property name="xml_retain">1</property>
  </playlist>
  <producer id="producer0" in="0" out="{length - 1}">
    <property name="length">{length}</property>
    <property name="resource">{picture}</property>
    <property name="ttl">1</property>
    <property name="mlt_service">{service}</property>
    <property name="shotcut:caption">picture.png</property>
{producer_filters}  </producer>
  <playlist id="playlist0">
    <property name="shotcut:video">1</property>
    <entry producer="producer0" in="0" out="{length - 1}"/>
  </playlist>
  <tractor id="tractor0" title="Shotcut version 22.12.21" in="0" out="{length - 1}">
    <property name="shotcut">1</property>
    <track producer="playlist0"/>
  </tractor>
</mlt>
"""


# Each filter with values that a saved project must keep exactly, and the
# fxhost options that give the same bytes. A text with '=' and a line break
# travels escaped.
PICTURE = os.path.join(SCRATCH, "picture.png")
MAP = os.path.join(SCRATCH, "map.png")
PROFILE = os.path.join(SCRATCH, "profile")
CASES = [
    ("planefx_toneshift", [("hue_native", "85"), ("saturation_native", "-40"), ("lightness_native", "17")],
     ["toneshift", "--hue", "85", "--saturation", "-40", "--lightness", "17"]),
    ("planefx_ringunwrap", [("zoom_native", "0.262"), ("radius_offset_native", "3.25"),
                            ("angle_offset_native", "-12345.678"), ("wrap", "1"), ("fill", "red")],
     ["ringunwrap", "--zoom", "0.262", "--radius-offset", "3.25", "--angle-offset", "-12345.678", "--wrap",
      "--fill", "red"]),
    ("planefx_lensshift", [("map", MAP), ("displace_x_native", "0.25"), ("displace_y_native", "-1.75"),
                           ("smooth_native", "2"), ("fill", "blue")],
     ["lensshift", "--map", MAP, "--displace-x", "0.25", "--displace-y", "-1.75", "--smooth", "2", "--fill",
      "blue"]),
    ("planefx_formulatint", [("red_escaped", escape("q=x*3\nq+r/2")), ("green_escaped", escape("g*(v=1.1-y/20)+v")),
                             ("blue_escaped", escape("255-b")), ("frames_per_1000_hours", "1000:00:00.000")],
     ["formulatint", "--red", "q=x*3\nq+r/2", "--green", "g*(v=1.1-y/20)+v", "--blue", "255-b"]),
]
# MLT 7.12's qimage and avformat producers give a still's first frame white
# when a render starts past it; pixbuf gives the picture.
ZONE_PRODUCER = "pixbuf"
# Texts MLT must leave alone, kept by a save and a reopening.
AWKWARD = ["a=b;c:d,e", '"quoted"=\'single\'', "two\nlines=\r\n;", "100%=%3D", "=;", ""]


def saved(project_args, out):
    """A project that melt's command line builds, saved by MLT as an editor saves one."""
    run([MELT, "-quiet"] + project_args + ["-consumer", "xml:" + out], dict(os.environ, FREI0R_PATH=FREI0R_DIR))
    return out


def filter_properties(path):
    return [{p.get("name"): p.text or "" for p in f.iter("property")} for f in ET.parse(path).getroot().iter("filter")]


class Mlt:
    """MLT's own properties, as its frei0r filters read them (a keyframe's
    value at a position) and as its XML writer saves them."""

    def __init__(self):
        self.lib = ctypes.CDLL("libmlt-7.so.7")
        self.lib.mlt_properties_new.restype = ctypes.c_void_p
        self.lib.mlt_properties_close.argtypes = [ctypes.c_void_p]
        self.lib.mlt_properties_set.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        self.lib.mlt_properties_get.restype = ctypes.c_char_p
        self.lib.mlt_properties_get.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.lib.mlt_properties_anim_get.restype = ctypes.c_char_p
        self.lib.mlt_properties_anim_get.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]

    def read_then_save(self, text, position=3, length=10):
        """What a filter reads of the text at a position, and what a save
        then writes."""
        p = self.lib.mlt_properties_new()
        self.lib.mlt_properties_set(p, b"text", text.encode())
        read = self.lib.mlt_properties_anim_get(p, b"text", position, length).decode()
        written = self.lib.mlt_properties_get(p, b"text").decode()
        self.lib.mlt_properties_close(p)
        return read, written


class Projects(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        random_picture(PICTURE, 1)
        random_picture(MAP, 2)
        write(PROFILE, f"description={W}x{H}\nwidth={W}\nheight={H}\nprogressive=1\nsample_aspect_num=1\n"
              f"sample_aspect_den=1\ndisplay_aspect_num={W}\ndisplay_aspect_den={H}\nframe_rate_num=25\n"
              "frame_rate_den=1\ncolorspace=709\n")
        cls.want = {name: fxhost(args, PICTURE) for name, _, args in CASES}

    def render(self, make, suffix):
        for name, props, _ in CASES:
            with self.subTest(plugin=name, editor=suffix):
                project = os.path.join(SCRATCH, name + suffix)
                write(project, make(PICTURE, [(name, props)], 2))
                frames = melt(project)
                self.assertEqual(len(frames), 2)
                for f in frames:
                    self.assertEqual(f, self.want[name], "melt's frame is not fxhost's")

    def test_kdenlive_projects_give_fxhosts_bytes(self):
        self.render(kdenlive_project, ".kdenlive")

    def test_shotcut_projects_give_fxhosts_bytes(self):
        self.render(shotcut_project, ".mlt")

    def test_a_saved_project_keeps_every_value_and_gives_the_same_bytes(self):
        for name, props, _ in CASES:
            with self.subTest(plugin=name):
                args = ["-profile", PROFILE, PICTURE, "out=1", "-filter", "frei0r." + name] + [
                    f"{k}={v}" for k, v in props]
                project = saved(args, os.path.join(SCRATCH, "saved.mlt"))
                got = filter_properties(project)[0]
                # MLT saves a path under the project's root relative to it,
                # and the plug-in reads it relative to the folder it runs in.
                root = ET.parse(project).getroot().get("root")
                for k, v in props:
                    self.assertEqual(os.path.join(root, got.get(k, "")) if k == "map" else got.get(k), v,
                                     f"{k} changed in the saved project")
                self.assertEqual(melt(project, cwd=root), [self.want[name]] * 2)

    def test_escaped_texts_of_any_characters_survive_mlts_reading_and_saving(self):
        mlt = Mlt()
        for text in AWKWARD:
            with self.subTest(text=text):
                self.assertEqual(mlt.read_then_save(escape(text)), (escape(text), escape(text)))
        # What the escapes are for: a plain '=' is a keyframe to MLT, read
        # cut and saved cut.
        self.assertEqual(mlt.read_then_save("a=b;c"), ("c", "0=c"))

    def test_frame_is_the_timeline_position_in_zones_and_out_of_order_renders(self):
        # Texts that read only the pixel and frame.
        texts = [("red_escaped", escape("frame*7")), ("green_escaped", escape("g/2+frame")),
                 ("blue_escaped", escape("x*9+frame*y"))]
        for fps in ((25, 1), (30000, 1001)):
            for make, suffix in ((kdenlive_project, ".kdenlive"), (shotcut_project, ".mlt")):
                with self.subTest(fps=fps, editor=suffix):
                    project = os.path.join(SCRATCH, "frames" + suffix)
                    write(project, make(PICTURE, [
                        ("planefx_formulatint", texts + [("frames_per_1000_hours", "1000:00:00.000")])], 40, fps,
                        ZONE_PRODUCER))
                    whole = melt(project)
                    self.assertEqual(len(whole), 40)
                    self.assertEqual(len(set(whole)), 40)  # every frame its own picture
                    self.assertEqual(melt(project, "in=25", "out=29"), whole[25:30])
                    self.assertEqual(melt(project, "in=31", "out=31"), whole[31:32])
                    self.assertEqual(melt(project, "real_time=-4"), whole)
                    # The same project counting calls: a zone starts with
                    # another picture (what the rate's parameter mends).
                    write(project, make(PICTURE, [("planefx_formulatint", texts)], 40, fps))
                    self.assertEqual(melt(project), whole)
                    self.assertNotEqual(melt(project, "in=25", "out=29")[0], whole[25])


if __name__ == "__main__":
    unittest.main()
