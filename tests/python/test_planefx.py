"""The Python package against fxhost: the same bytes for the same options,
arrays of any strides, the refusals with fxhost's messages, and the GIL let
go while an effect runs."""

import ctypes
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pytest

import planefx

FXHOST = os.environ["FXHOST"]


# --- files fxhost reads and writes: binary PPM and PGM ---------------------


def write_pnm(path, a):
    a = np.ascontiguousarray(a)
    kind = b"P6" if a.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (kind, a.shape[1], a.shape[0]))
        f.write(a.tobytes())


def read_ppm(path):
    data = open(path, "rb").read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(data[m.end():], np.uint8).reshape(h, w, 3)


def fxhost(tmp_path, effect, img, *options, **arrays):
    """fxhost EFFECT OPTIONS on img; arrays are written to files and passed
    as --NAME FILE."""
    args = [FXHOST, effect, "-q", *options]
    for name, a in arrays.items():
        path = tmp_path / f"{name}.{'ppm' if a.ndim == 3 else 'pgm'}"
        write_pnm(path, a)
        args += ["--" + name.replace("_", "-"), str(path)]
    write_pnm(tmp_path / "in.ppm", img)
    args += [str(tmp_path / "in.ppm"), str(tmp_path / "out.ppm")]
    subprocess.run(args, check=True, capture_output=True)
    return read_ppm(tmp_path / "out.ppm")


rng = np.random.default_rng(5)
IMG = rng.integers(0, 256, (23, 37, 3), dtype=np.uint8)
FORE = rng.integers(0, 256, (23, 37, 3), dtype=np.uint8)
FORE[::3, ::2] = (10, 200, 30)
MAP = rng.integers(0, 256, (11, 7), dtype=np.uint8)
COLOUR_MAP = rng.integers(0, 256, (9, 13, 3), dtype=np.uint8)
MATTE = rng.integers(0, 256, (20, 30), dtype=np.uint8)

# (function, positional arrays, keywords; fxhost's options, its file inputs)
SAME_AS_FXHOST = [
    ("toneshift", [], dict(hue=85, saturation=-40, lightness=17),
     ["--hue", "85", "--saturation", "-40", "--lightness", "17"], {}),
    ("toneshift", [], dict(hue=-255, saturation=255), ["--hue", "-255", "--saturation", "255"], {}),
    ("lensshift", [MAP], dict(displace_x=0.3, displace_y=-1.7, smooth=2, fill="black"),
     ["--displace-x", "0.3", "--displace-y", "-1.7", "--smooth", "2", "--fill", "black"], dict(map=MAP)),
    # Colours read as grey the way fxhost reads a colour picture as grey.
    ("lensshift", [COLOUR_MAP], dict(displace_x=2, wrap=True), ["--displace-x", "2", "--wrap"],
     dict(map=COLOUR_MAP)),
    ("ringunwrap", [], {}, [], {}),
    ("ringunwrap", [], dict(zoom=0.5, radius_offset=3, angle_offset=-2.25, wrap=True, fill=(16, 32, 48)),
     ["--zoom", "0.5", "--radius-offset", "3", "--angle-offset", "-2.25", "--wrap", "--fill", "16,32,48"], {}),
    ("mattemix", [FORE], dict(opacity=100), ["--opacity", "100"], dict(foreground=FORE)),
    ("mattemix", [FORE], dict(alpha=MATTE, mode="key", key=(10, 200, 30)),
     ["--mode", "key", "--key", "10,200,30"], dict(foreground=FORE, alpha=MATTE)),
    ("mattemix", [FORE], dict(mode="range-inside", key="#000000", key_upper=[180, 255, 200], opacity=200),
     ["--mode", "range-inside", "--key", "0,0,0", "--key-upper", "180,255,200", "--opacity", "200"],
     dict(foreground=FORE)),
]


@pytest.mark.parametrize("name, arrays, keywords, options, files", SAME_AS_FXHOST)
def test_same_bytes_as_fxhost(tmp_path, name, arrays, keywords, options, files):
    got = getattr(planefx, name)(IMG, *arrays, **keywords)
    want = fxhost(tmp_path, name, IMG, *options, **files)
    assert got.dtype == np.uint8 and got.shape == IMG.shape
    np.testing.assert_array_equal(got, want)


def test_keywords_are_fxhosts_options():
    listing = subprocess.run([FXHOST, "list"], check=True, capture_output=True, text=True).stdout
    for block in listing.split("\n\n"):
        m = re.match(r"(\w+):", block)
        if not m or not hasattr(planefx, m.group(1)):
            continue
        options = [o.replace("-", "_") for o in re.findall(r"^  --([\w-]+)", block, re.M)]
        signature = getattr(planefx, m.group(1)).__doc__.splitlines()[0]
        positional, keywords = signature[signature.index("(") + 1:signature.rindex(")")].split(", *")
        names = positional.split(", ") + re.findall(r"(\w+)=", keywords)
        assert names == ["img"] + options + ["out"], signature


# --- narrow colours read as grey, in guarded planes ------------------------

# Maps and mattes of colours a few pixels wide (H x W x 3), where FFmpeg's
# converter wrote 8 and read 16 bytes at a time past the rows of grey
# levels. The package runs in a process of its own with PLANEFX_GUARD_PLANES
# set: every plane the converter touches ends right before a page that
# faults, so an overrun kills it rather than the heap.
NARROW = [(7, w) for w in range(1, 6)] + [(4, 4), (16, 2), (1, 1)]

GUARDED_RUN = """
import sys
import numpy as np
import planefx
img, side = np.load(sys.argv[1]), np.load(sys.argv[2])
np.save(sys.argv[3], planefx.lensshift(img, side, displace_x=2))
np.save(sys.argv[4], planefx.mattemix(img, img[::-1], alpha=side))
"""


@pytest.mark.parametrize("shape", NARROW, ids=[f"{w}x{h}" for h, w in NARROW])
def test_narrow_colour_maps_and_mattes_in_guarded_planes(tmp_path, shape):
    side = np.random.default_rng(shape[1]).integers(0, 256, (*shape, 3), dtype=np.uint8)
    np.save(tmp_path / "img.npy", IMG)
    np.save(tmp_path / "side.npy", side)
    names = [str(tmp_path / n) for n in ("img.npy", "side.npy", "lensshift.npy", "mattemix.npy")]
    r = subprocess.run([sys.executable, "-c", GUARDED_RUN, *names], capture_output=True, text=True,
                       env=dict(os.environ, PLANEFX_GUARD_PLANES="1"))
    assert r.returncode == 0, r.stderr
    np.testing.assert_array_equal(np.load(names[2]), fxhost(tmp_path, "lensshift", IMG, "--displace-x", "2", map=side))
    np.testing.assert_array_equal(np.load(names[3]),
                                  fxhost(tmp_path, "mattemix", IMG, foreground=IMG[::-1], alpha=side))


# --- strides ----------------------------------------------------------------


def views():
    """The same picture as arrays laid out in other ways."""
    big = np.zeros((46, 74, 3), np.uint8)
    big[::2, ::2] = IMG
    flipped = np.ascontiguousarray(IMG[::-1, ::-1])[::-1, ::-1]
    fortran = np.asfortranarray(IMG)
    planar = np.ascontiguousarray(IMG.transpose(2, 0, 1)).transpose(1, 2, 0)
    return [big[::2, ::2], flipped, fortran, planar]


@pytest.mark.parametrize("view", views(), ids=["every-other", "reversed", "fortran", "planar"])
def test_any_strides(view):
    assert not view.flags.c_contiguous
    before = view.copy()
    for call in (lambda a: planefx.toneshift(a, hue=40), lambda a: planefx.ringunwrap(a, zoom=0.8),
                 lambda a: planefx.mattemix(a, view, alpha=MATTE), lambda a: planefx.lensshift(a, views()[3][:, :, 0])):
        got = call(view)
        np.testing.assert_array_equal(got, call(np.ascontiguousarray(view)))
        assert got.flags.c_contiguous
    np.testing.assert_array_equal(view, before)  # inputs are left as they were


def test_results_are_new_arrays():
    img = IMG.copy()
    out = planefx.toneshift(img, hue=10)
    assert not np.shares_memory(out, img)
    np.testing.assert_array_equal(img, IMG)


# --- refusals ----------------------------------------------------------------

REFUSED = [
    (lambda: planefx.toneshift(IMG, hue=256), ValueError,
     "hue: '256' is out of range: give an integer from -255 to 255"),
    (lambda: planefx.toneshift(IMG, lightness=-300), ValueError, "lightness: '-300' is out of range"),
    (lambda: planefx.toneshift(IMG, hue=1.5), TypeError, "hue: give an integer from -255 to 255, not float"),
    (lambda: planefx.toneshift(IMG, hue=True), TypeError, "not bool"),
    (lambda: planefx.toneshift(IMG, hu=3), TypeError,
     "toneshift() got an unexpected keyword argument 'hu'; it takes hue, saturation, lightness"),
    (lambda: planefx.toneshift(IMG, 3), TypeError, "toneshift() takes 1 positional arguments"),
    (lambda: planefx.toneshift(IMG.astype(np.int16)), TypeError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8"),
    (lambda: planefx.toneshift(IMG[:, :, :2]), ValueError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not 23 x 37 x 2"),
    (lambda: planefx.toneshift(IMG[:0]), ValueError, "img is 37x0 pixels"),
    (lambda: planefx.ringunwrap(IMG, zoom=1001), ValueError,
     "zoom: '1001' is out of range: give a number from -1000 to 1000"),
    (lambda: planefx.ringunwrap(IMG, zoom=float("nan")), ValueError, "zoom: 'nan' is not a number"),
    (lambda: planefx.ringunwrap(IMG, wrap=1), TypeError, "wrap: give True or False, not int"),
    (lambda: planefx.ringunwrap(IMG, fill="ultraviolet"), ValueError,
     "fill: 'ultraviolet' is not R,G,B of 0 to 255 each"),
    (lambda: planefx.ringunwrap(IMG, fill=(0, 256, 0)), ValueError, "fill: '0,256,0' is not R,G,B"),
    (lambda: planefx.lensshift(IMG), TypeError, "lensshift() takes 2 positional arguments (img, map, *, "),
    (lambda: planefx.lensshift(IMG, MAP, smooth=256), ValueError, "smooth: '256' is out of range"),
    (lambda: planefx.mattemix(IMG, FORE, mode="keyed"), ValueError,
     "mode: 'keyed' is not known: give one of plain, key, range-outside, range-inside"),
    (lambda: planefx.mattemix(IMG, FORE[:-1]), ValueError,
     "foreground: the array is 37x22, but the background is 37x23\n"
     "The foreground must have the background's size; scale or pad it first."),
    (lambda: planefx.mattemix(IMG, FORE, alpha=np.zeros((24, 37), np.uint8)), ValueError,
     "alpha: the array is 37x24, larger than the background's 37x23"),
    (lambda: planefx.mattemix(IMG, FORE, foreground=FORE), TypeError, "unexpected keyword argument 'foreground'"),
    # What is no array at all is the wrong kind of argument, named as such;
    # a required picture may not be None, an optional one may (none).
    *[(lambda bad=bad: planefx.toneshift(bad), TypeError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not " + kind)
      for bad, kind in [(b"\x00" * 9, "bytes"), (None, "NoneType"), (7, "int"), (0.5, "float"), ("r", "str")]],
    (lambda: planefx.ringunwrap(np.uint8(3)), TypeError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not uint8"),
    (lambda: planefx.lensshift(IMG, None), TypeError, "map: give an H x W or H x W x 3 array of uint8, not NoneType"),
    (lambda: planefx.mattemix(IMG, None), TypeError, "foreground: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not NoneType"),
    (lambda: planefx.mattemix(IMG, FORE, alpha=b"\xff"), TypeError,
     "alpha: give an H x W or H x W x 3 array of uint8, not bytes"),
    (lambda: planefx.toneshift(np.zeros((), np.uint8)), ValueError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not a scalar"),
]


@pytest.mark.parametrize("call, error, message", REFUSED)
def test_refusals_say_what_was_wrong(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert message in str(e.value)


# --- the GIL -----------------------------------------------------------------


def test_other_threads_run_while_an_effect_runs():
    # With a long switch interval the running thread keeps the GIL unless
    # it lets go of it: the main thread counts only while the effect runs
    # without it. The effect runs again until the main thread has counted,
    # a few times at most, so that a busy machine slow to wake the main
    # thread cannot decide the result.
    big = np.random.default_rng(1).integers(0, 256, (700, 700, 3), dtype=np.uint8)
    done = threading.Event()
    counted = threading.Event()
    ticks = 0

    def work():
        for _ in range(20):
            planefx.lensshift(big, big[:, :, 0], displace_x=2, displace_y=2, smooth=8)
            if counted.is_set():
                break
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)  # longer than 20 effects take anywhere
    try:
        worker = threading.Thread(target=work)
        worker.start()
        while not done.is_set():
            ticks += 1
            counted.set()
            time.sleep(0.001)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ticks > 0


# --- FormulaTint ---------------------------------------------------------------

TEXTS = dict(red="r*(v=1.1-1.8*((x/width-0.5)^2+(y/height-0.5)^2))+frame*9", green="g*v+(n=n+1)/(width*height)*20",
             blue="b/2+rnd(40)")


def fxhost_frames(tmp_path, frames, *options, name="in"):
    """fxhost formulatint on a numbered sequence of pictures."""
    for i, f in enumerate(frames, 1):
        write_pnm(tmp_path / f"{name}{i}.ppm", f)
    args = [FXHOST, "formulatint", "-q", *options, str(tmp_path / f"{name}%d.ppm"), str(tmp_path / f"{name}-out%d.ppm")]
    subprocess.run(args, check=True, capture_output=True)
    return [read_ppm(tmp_path / f"{name}-out{i}.ppm") for i in range(1, len(frames) + 1)]


def options_of(texts):
    return [a for k, v in texts.items() for a in ("--" + k, v)]


FRAMES = [rng.integers(0, 256, (23, 37, 3), dtype=np.uint8) for _ in range(4)]


def test_formulatint_frames_and_variables_as_in_fxhost(tmp_path):
    ft = planefx.FormulaTint(**TEXTS)
    got = [ft(f) for f in FRAMES]
    assert ft.frames == 4
    for g, w in zip(got, fxhost_frames(tmp_path, FRAMES, *options_of(TEXTS))):
        np.testing.assert_array_equal(g, w)


def test_formulatint_objects_keep_their_variables_apart(tmp_path):
    other = dict(red="r", green="k=k+3", blue="frame*50")
    a, b = planefx.FormulaTint(**TEXTS), planefx.FormulaTint(**other)
    got_a, got_b = [], []
    for f in FRAMES:  # interleaved: neither sees the other's variables or frames
        got_a.append(a(f))
        got_b.append(b(f[::-1, ::2]))
    for g, w in zip(got_a, fxhost_frames(tmp_path, FRAMES, *options_of(TEXTS))):
        np.testing.assert_array_equal(g, w)
    for g, w in zip(got_b, fxhost_frames(tmp_path, [f[::-1, ::2] for f in FRAMES], *options_of(other), name="b")):
        np.testing.assert_array_equal(g, w)


def test_formulatint_frame_numbers_hold_16_bits():
    one = np.zeros((1, 1, 3), np.uint8)
    ft = planefx.FormulaTint(red="128+127*sig(frame)", green="0", blue="0")
    # sig: -1, 0 or 1 for the frame's sign
    assert [int(ft(one, frame=n)[0, 0, 0]) for n in (0, 1, 32767, 32768, 65535, 65536, -1)] == \
        [128, 255, 255, 1, 1, 128, 1]
    counted = planefx.FormulaTint(red="frame", green="0", blue="0")
    assert [int(counted(one)[0, 0, 0]) for _ in range(3)] == [0, 1, 2]


def test_formulatint_texts_and_defaults():
    ft = planefx.FormulaTint(green="0")
    assert (ft.red, ft.green, ft.blue) == ("r", "0", "b")
    np.testing.assert_array_equal(planefx.FormulaTint()(IMG), IMG)  # r, g, b keep the picture
    assert "FormulaTint(*, red='r', green='g', blue='b', allow_faulty=False)" in planefx.FormulaTint.__doc__


@pytest.mark.parametrize("call, error, message", [
    (lambda: planefx.FormulaTint(red="r" * 127), ValueError,
     "red: the text is 127 characters long; the effect takes at most 126"),
    (lambda: planefx.FormulaTint(red=3), TypeError, "red: give a text of at most 126 characters, not int"),
    (lambda: planefx.FormulaTint(alpha="r"), TypeError, "it takes red, green, blue"),
    (lambda: planefx.FormulaTint()(IMG, frame=1.0), TypeError, "frame: give an integer"),
    (lambda: planefx.FormulaTint()(IMG[..., 0]), ValueError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not 23 x 37"),
    (lambda: planefx.FormulaTint()(None), TypeError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not NoneType"),
    (lambda: planefx.FormulaTint()(IMG.tobytes()), TypeError, "img: give an H x W x 3 (RGB) or H x W x 4 (RGBA) array of uint8, not bytes"),
])
def test_formulatint_refusals(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert message in str(e.value)


# An object that FormulaTint.__new__ made without __init__ holds no texts:
# every use of it says so, and one made properly works as ever.
@pytest.mark.parametrize("use", [lambda ft: ft(IMG), lambda ft: ft.frames, lambda ft: ft.red, repr])
def test_formulatint_made_without_init_says_so(use):
    ft = planefx.FormulaTint.__new__(planefx.FormulaTint)
    with pytest.raises(TypeError, match=r"made by FormulaTint.__new__ without __init__, so it holds no texts; make one "
                                        r"with planefx.FormulaTint\(red=\.\.\., green=\.\.\., blue=\.\.\.\)"):
        use(ft)
    planefx.FormulaTint.__init__(ft, red="255-r")
    np.testing.assert_array_equal(ft(IMG)[..., 0], 255 - IMG[..., 0])
    assert ft.frames == 1


# --- faulty texts: fxhost's check, at construction --------------------------------

FAULTY = [
    dict(green="g+"),
    dict(red="(frame>0)", blue="v=b/2\n2 (v"),
    dict(red="k" * 32 + "+1"),
    # One table of names for the three texts, in the order they run: 13 new
    # names fit, the fourteenth does not.
    dict(red="n0=n1=n2=n3=n4=n5=n6=n7=n8=n9=n10=1", green="n11=n12=g", blue="b+n13"),
    dict(red="r+", green="r+", blue="r+"),
    dict(red="r*\t\u00e9\r"),  # shown escaped, the caret under the character
    dict(green=" \n"),  # blank: no value
    dict(red="R*0.5", green="x/widht+k", blue="k0=1\nb*k0"),  # names that nothing assigns read as 0
]


def fxhost_refusal(tmp_path, texts):
    """fxhost's message for the texts, with the options named as keywords."""
    write_pnm(tmp_path / "in.ppm", IMG)
    r = subprocess.run([FXHOST, "formulatint", *options_of(texts), str(tmp_path / "in.ppm"), str(tmp_path / "out.ppm")],
                       capture_output=True, text=True)
    assert r.returncode == 2, r.stderr
    assert r.stderr.startswith("fxhost: ") and r.stderr.endswith("\n")
    message = r.stderr[len("fxhost: "):-1]
    for name in ("red", "green", "blue"):
        message = message.replace("--" + name, name)
    return message.replace("--allow-faulty", "allow_faulty=True")


@pytest.mark.parametrize("texts", FAULTY)
def test_faulty_texts_are_refused_with_fxhosts_message(tmp_path, texts):
    with pytest.raises(ValueError) as e:
        planefx.FormulaTint(**texts)
    assert str(e.value) == fxhost_refusal(tmp_path, texts)


@pytest.mark.parametrize("texts, message", [
    (FAULTY[0], "a faulty expression:\ngreen, line 1, column 3: unexpected end of the line; expected '-', '(', a "
     "number, a variable or a function\n    g+\n      ^\n"),
    (FAULTY[1], "2 faults in the expressions:\nred, line 1, column 7: unexpected '>'; expected '+', '-', '*', '/', "
     "'^' or ')'\n    (frame>0)\n          ^\nblue, line 2, column 3: unexpected '('"),
    (FAULTY[2], "red, line 1, column 1: the name '" + "k" * 32 + "' has 32 characters; a name has at most 31"),
    (FAULTY[3], "blue, line 1, column 3: the name 'n13' would be a new variable, but the 13 places for new names "
     "are taken (the table holds 32 names, 19 of them built in; the names of all three texts count together)"),
    (FAULTY[4], "a faulty expression:\nred, green and blue, line 1, column 3: unexpected end of the line"),
    (FAULTY[6], "a faulty expression:\ngreen, line 1, column 1: the text is blank; give 0 for a channel of 0\n"),
    (FAULTY[7], "3 faults in the expressions:\nred, line 1, column 1: the name 'R' is neither built in nor assigned "
     "by any text, so it reads as 0; did you mean 'r'?\n    R*0.5\n    ^\ngreen, line 1, column 3: the name "
     "'widht' is neither built in nor assigned by any text, so it reads as 0; did you mean 'width'?\n"
     "    x/widht+k\n      ^\ngreen, line 1, column 9: the name 'k' is neither built in nor assigned by any text, "
     "so it reads as 0\n    x/widht+k\n            ^\nA name that no text assigns is a variable that keeps the 0 it "
     "starts with.\n"),
])
def test_faulty_texts_name_keyword_line_and_column(texts, message):
    with pytest.raises(ValueError) as e:
        planefx.FormulaTint(**texts)
    assert message in str(e.value)
    assert str(e.value).endswith("\nCorrect the text, or give allow_faulty=True to run it as it stands.")
    assert "--" not in str(e.value)


class MathColorParams(ctypes.Structure):
    _fields_ = [("redPlane", ctypes.POINTER(ctypes.c_uint8)), ("greenPlane", ctypes.POINTER(ctypes.c_uint8)),
                ("bluePlane", ctypes.POINTER(ctypes.c_uint8)), ("reserved", ctypes.c_uint32),
                ("redExpr", ctypes.c_char * 256), ("greenExpr", ctypes.c_char * 256),
                ("blueExpr", ctypes.c_char * 256), ("width", ctypes.c_int16), ("pitch", ctypes.c_int16),
                ("height", ctypes.c_int16), ("frameNumber", ctypes.c_int16)]


def module_frames(tmp_path, frames, red="r", green="g", blue="b"):
    """iMathColor0 of a freshly loaded module on each frame in turn."""
    copy = tmp_path / "formulatint.so"  # a file of its own: a module of its own, fresh
    shutil.copy(os.environ["FORMULATINT_MODULE"], copy)
    entry = ctypes.CDLL(str(copy)).iMathColor0
    out = []
    for n, f in enumerate(frames):
        planes = [np.ascontiguousarray(f[:, :, c]) for c in range(3)]
        p = MathColorParams(*(a.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)) for a in planes), 0,
                            red.encode(), green.encode(), blue.encode(), f.shape[1], f.shape[1], f.shape[0], n)
        entry(ctypes.byref(p))
        out.append(np.stack(planes, axis=2))
    return out


def test_allow_faulty_warns_once_and_runs_the_texts_as_the_module_does(tmp_path):
    texts = dict(red="r+", green="n0=n1=n2=n3=n4=n5=n6=n7=n8=n9=n10=n11=n12=g/2\nq=1", blue="b+(frame>0)\nb*frame")
    with pytest.raises(ValueError) as refused:
        planefx.FormulaTint(**texts)
    with pytest.warns(planefx.FaultyExpressionWarning) as told:
        ft = planefx.FormulaTint(**texts, allow_faulty=True)
    assert issubclass(planefx.FaultyExpressionWarning, UserWarning)
    assert len(told) == 1 and told[0].filename == __file__  # the line that made the object
    # The refusal's message, but for what the texts do and what to do.
    assert str(told[0].message) == str(refused.value).rsplit("\n", 2)[0] + \
        "\nA faulty line gives no value: its channel takes that of the text's last good line, or of the " \
        "evaluation before it."
    assert "green, line 2, column 1: the name 'q' would be a new variable" in str(told[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no more warnings from its calls
        got = [ft(f) for f in FRAMES]
    for g, w in zip(got, module_frames(tmp_path, FRAMES, **texts)):
        np.testing.assert_array_equal(g, w)
    assert repr(ft).endswith(", allow_faulty=True)")


def test_allow_faulty_runs_blank_texts_and_names_nothing_assigns_as_the_module_does(tmp_path):
    texts = dict(red="r", green=" ", blue="PI*b")
    with pytest.warns(planefx.FaultyExpressionWarning) as told:
        ft = planefx.FormulaTint(**texts, allow_faulty=True)
    assert len(told) == 1
    assert str(told[0].message).endswith(
        "\nA blank text gives no value: its channel takes that of the evaluation before it."
        "\nA name that no text assigns is a variable that keeps the 0 it starts with.")
    got = [ft(f) for f in FRAMES]
    for g, w in zip(got, module_frames(tmp_path, FRAMES, **texts)):
        np.testing.assert_array_equal(g, w)
    # Green takes the red of the same pixel; blue is 0.
    np.testing.assert_array_equal(got[0][..., 1], FRAMES[0][..., 0])
    assert not got[0][..., 2].any()


def test_allow_faulty_is_a_switch_and_warnings_may_be_errors():
    with pytest.raises(TypeError, match="allow_faulty: give True or False, not int"):
        planefx.FormulaTint(allow_faulty=1)
    with pytest.raises(TypeError, match="it takes red, green, blue, allow_faulty"):
        planefx.FormulaTint(allow=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error", planefx.FaultyExpressionWarning)
        with pytest.raises(planefx.FaultyExpressionWarning, match="red, line 1, column 2"):
            planefx.FormulaTint(red="r)", allow_faulty=True)


@pytest.mark.parametrize("texts", [
    dict(),
    dict(red="", green="0", blue="0"),  # red-only, empty as 0
    dict(red="n0=n1=n2=n3=n4=n5=n6=n7=n8=n9=n10=1", green="n11=n12=g", blue="b+n12"),  # 13 new names: all fit
    dict(red="k" * 31 + "=r\n" + "k" * 31, green="v=1.5\n\ng*v", blue="-(-b)^1"),
    TEXTS,
])
def test_correct_texts_raise_and_warn_nothing(tmp_path, texts):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ft = planefx.FormulaTint(**texts)
        ft_allowed = planefx.FormulaTint(**texts, allow_faulty=True)
    # The check leaves the object's engine fresh.
    got = [ft(f) for f in FRAMES[:2]]
    for g, a, w in zip(got, [ft_allowed(f) for f in FRAMES[:2]], module_frames(tmp_path, FRAMES[:2], **texts)):
        np.testing.assert_array_equal(g, w)
        np.testing.assert_array_equal(a, w)
