"""The package as Python users take it: signatures and stubs that match what
the functions take, RGBA pictures whose alpha stays, results written into
`out`, and pickles, a FormulaTint's with its whole engine, that go on where
the original stood, in this process or another, in the form of fxhost's
--engine-state files."""

import ast
import copy
import inspect
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import planefx
from test_planefx import FXHOST, IMG, FORE, MAP, MATTE, read_ppm, write_pnm

rng = np.random.default_rng(19)
ALPHA = rng.integers(0, 256, IMG.shape[:2], dtype=np.uint8)
RGBA = np.concatenate([IMG, ALPHA[..., None]], axis=2)

# (function, positional arrays, keywords) of every effect function
CALLS = [
    ("toneshift", [], dict(hue=85, saturation=-40)),
    ("lensshift", [MAP], dict(displace_x=1.5, smooth=1)),
    ("ringunwrap", [], dict(zoom=0.7, fill="black")),
    ("mattemix", [FORE], dict(alpha=MATTE, opacity=90)),
]
IDS = [c[0] for c in CALLS]


def test_version_is_the_projects():
    assert isinstance(planefx.__version__, str) and planefx.__version__.count(".") == 2
    assert planefx.__version__ == planefx._planefx.__version__


# --- signatures and stubs ----------------------------------------------------------


def stub_signatures():
    """What the stubs say, as (name, kind, default) per parameter, per callable."""
    stub = os.path.join(os.path.dirname(planefx.__file__), "__init__.pyi")
    tree = ast.parse(open(stub).read())
    found = {}

    def params(fn):
        a = fn.args
        out = [(p.arg, "positional_only", None) for p in a.posonlyargs]
        out += [(p.arg, "positional_or_keyword", None) for p in a.args]
        out += [(p.arg, "keyword_only", ast.literal_eval(d)) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
        return out

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = params(node)
        if isinstance(node, ast.ClassDef) and node.name == "FormulaTint":
            for m in node.body:
                if isinstance(m, ast.FunctionDef) and m.name in ("__init__", "__call__"):
                    found["FormulaTint." + m.name] = params(m)[1:]  # without self
    return found


def runtime(signature):
    kinds = {inspect.Parameter.POSITIONAL_ONLY: "positional_only",
             inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional_or_keyword",
             inspect.Parameter.KEYWORD_ONLY: "keyword_only"}
    return [(p.name, kinds[p.kind], None if p.default is inspect.Parameter.empty else p.default)
            for p in signature.parameters.values()]


def test_stubs_say_what_the_callables_take():
    stubs = stub_signatures()
    for name in ("toneshift", "lensshift", "ringunwrap", "mattemix"):
        assert stubs[name] == runtime(inspect.signature(getattr(planefx, name))), name
    assert stubs["FormulaTint.__init__"] == runtime(inspect.signature(planefx.FormulaTint))
    call = runtime(inspect.signature(planefx.FormulaTint.__call__))[1:]  # without self
    assert stubs["FormulaTint.__call__"] == [(n, "positional_or_keyword" if k != "keyword_only" else k, d)
                                             for n, k, d in call]
    assert os.path.exists(os.path.join(os.path.dirname(planefx.__file__), "py.typed"))


def test_signatures_are_the_functions_and_help_shows_them():
    sig = inspect.signature(planefx.lensshift)
    assert str(sig) == "(img, map, /, *, displace_x=0.25, displace_y=0.25, wrap=False, smooth=0, fill=None, out=None)"
    bound = sig.bind(IMG, MAP, smooth=2)  # what the signature takes, the function takes
    np.testing.assert_array_equal(planefx.lensshift(*bound.args, **bound.kwargs), planefx.lensshift(IMG, MAP, smooth=2))
    with pytest.raises(TypeError):
        sig.bind(IMG, MAP, smoth=2)
    assert str(inspect.signature(planefx.mattemix)).endswith(
        "mode='plain', key=(0, 0, 0), key_upper=(255, 255, 255), out=None)")
    assert str(inspect.signature(planefx.FormulaTint)) == "(*, red='r', green='g', blue='b', allow_faulty=False)"
    text = subprocess.run([sys.executable, "-c", "import planefx; help(planefx.toneshift)"], capture_output=True,
                          text=True, check=True, env=dict(os.environ, PAGER="cat")).stdout
    assert "toneshift(img, /, *, hue=0, saturation=0, lightness=0, out=None)" in text
    assert "PyCapsule" not in text and "RGB order" in text


# --- RGBA and out= -----------------------------------------------------------------


@pytest.mark.parametrize("name, arrays, keywords", CALLS, ids=IDS)
def test_rgba_keeps_its_alpha(name, arrays, keywords):
    f = getattr(planefx, name)
    got = f(RGBA, *arrays, **keywords)
    assert got.shape == RGBA.shape
    np.testing.assert_array_equal(got[..., :3], f(IMG, *arrays, **keywords))
    np.testing.assert_array_equal(got[..., 3], ALPHA)


def test_rgba_foreground_is_its_colours():
    fore = np.concatenate([FORE, ALPHA[..., None]], axis=2)
    np.testing.assert_array_equal(planefx.mattemix(IMG, fore, opacity=77), planefx.mattemix(IMG, FORE, opacity=77))


@pytest.mark.parametrize("picture", [IMG, RGBA], ids=["rgb", "rgba"])
@pytest.mark.parametrize("name, arrays, keywords", CALLS, ids=IDS)
def test_out_takes_the_result_into_any_layout_and_the_input_itself(name, arrays, keywords, picture):
    f = getattr(planefx, name)
    want = f(picture, *arrays, **keywords)
    fresh = np.zeros_like(picture)
    assert f(picture, *arrays, **keywords, out=fresh) is fresh
    np.testing.assert_array_equal(fresh, want)
    # A view of another layout: every other pixel of a larger array.
    big = np.zeros((picture.shape[0] * 2, picture.shape[1] * 2, picture.shape[2]), np.uint8)
    f(picture, *arrays, **keywords, out=big[::2, ::2])
    np.testing.assert_array_equal(big[::2, ::2], want)
    assert not big[1::2].any()
    inplace = picture.copy()
    assert f(inplace, *arrays, **keywords, out=inplace) is inplace
    np.testing.assert_array_equal(inplace, want)


def test_formula_tint_takes_out_and_rgba():
    texts = dict(red="k=k+1\nr/2+k", green="rnd(255)", blue="b")
    a, b = planefx.FormulaTint(**texts), planefx.FormulaTint(**texts)
    out = RGBA.copy()
    assert a(out, out=out) is out
    want = b(IMG)
    np.testing.assert_array_equal(out[..., :3], want)
    np.testing.assert_array_equal(out[..., 3], ALPHA)


READ_ONLY = IMG.copy()
READ_ONLY.flags.writeable = False


@pytest.mark.parametrize("out, error, message", [
    (np.zeros((23, 37, 4), np.uint8), ValueError, "out: give an array of img's shape, 23 x 37 x 3, not 23 x 37 x 4"),
    (np.zeros((37, 23, 3), np.uint8), ValueError, "not 37 x 23 x 3"),
    (np.zeros((23, 37, 3), np.float32), TypeError, "out: give an array of uint8, not one of float32"),
    (READ_ONLY, ValueError, "out: the array is read-only"),
    (bytearray(23 * 37 * 3), TypeError, "out: give an array of uint8, not bytearray"),
    ([[0, 0, 0]], TypeError, "not list"),
])
def test_out_refusals(out, error, message):
    for call in (lambda: planefx.toneshift(IMG, out=out), lambda: planefx.FormulaTint()(IMG, out=out)):
        with pytest.raises(error) as e:
            call()
        assert message in str(e.value)
    np.testing.assert_array_equal(READ_ONLY, IMG)


# --- pickles -----------------------------------------------------------------------


@pytest.mark.parametrize("name, arrays, keywords", CALLS, ids=IDS)
def test_functions_pickle_by_name(name, arrays, keywords):
    f = getattr(planefx, name)
    assert pickle.loads(pickle.dumps(f)) is f
    assert pickle.loads(pickle.dumps((f, arrays, keywords)))[0](IMG, *arrays, **keywords).tobytes() == \
        f(IMG, *arrays, **keywords).tobytes()


# Texts that keep variables, draw from rnd, take the value of the evaluation
# before (a blank green), and read only the pixel.
STATEFUL = [
    dict(red="k=k+1\nr/2+k", green="rnd(255)", blue="s=s/2+b/2+rnd(9)\ns"),
    dict(red="q=q+rnd(3)\nq-g", green=" ", blue="frame*7+x", allow_faulty=True),
    dict(red="sin(x/7)*127+128", green="g*0.5", blue="abs(b-128)"),
]
FRAMES = [rng.integers(0, 256, (9, 13, 3), dtype=np.uint8) for _ in range(6)]


# Every way Python copies an object: a pickle (of every protocol, as sent to
# another process) and the copy module's.
COPIES = {"pickle": lambda o: pickle.loads(pickle.dumps(o)),
          "pickle_protocol_2": lambda o: pickle.loads(pickle.dumps(o, protocol=2)),
          "copy": copy.copy, "deepcopy": copy.deepcopy}


@pytest.mark.filterwarnings("ignore::planefx.FaultyExpressionWarning")
@pytest.mark.parametrize("how", COPIES.values(), ids=COPIES.keys())
@pytest.mark.parametrize("texts", STATEFUL)
@pytest.mark.parametrize("k", [0, 1, 3, 6])
def test_a_pickled_formula_tint_goes_on_as_one_that_never_stopped(texts, k, how):
    never = planefx.FormulaTint(**texts)
    paused = planefx.FormulaTint(**texts)
    want = [never(f) for f in FRAMES]
    for f in FRAMES[:k]:
        paused(f)
    clone = how(paused)
    assert (clone.frames, clone.red, clone.green, clone.blue, repr(clone)) == \
        (k, paused.red, paused.green, paused.blue, repr(paused))
    assert clone.engine_state == paused.engine_state
    for i, f in enumerate(FRAMES[k:], k):
        np.testing.assert_array_equal(clone(f), want[i], err_msg=f"frame {i}")
    assert clone.engine_state == never.engine_state
    # The original goes on too, untouched by its clone.
    for i, f in enumerate(FRAMES[k:], k):
        np.testing.assert_array_equal(paused(f), want[i])


CONTINUE_ELSEWHERE = """
import pickle, sys
ft, frames = pickle.load(sys.stdin.buffer)
pickle.dump([ft(f) for f in frames], sys.stdout.buffer)
"""


def test_a_pickled_formula_tint_goes_on_in_another_process():
    texts = STATEFUL[0]
    never, paused = planefx.FormulaTint(**texts), planefx.FormulaTint(**texts)
    want = [never(f) for f in FRAMES]
    for f in FRAMES[:2]:
        paused(f)
    r = subprocess.run([sys.executable, "-c", CONTINUE_ELSEWHERE], input=pickle.dumps((paused, FRAMES[2:])),
                       capture_output=True, check=True)
    for i, got in enumerate(pickle.loads(r.stdout), 2):
        np.testing.assert_array_equal(got, want[i], err_msg=f"frame {i}")


@pytest.mark.parametrize("state, error, message", [
    (b"planefx formulatint engine state\n\2\0\0\0", ValueError, "engine_state: the bytes is damaged"),
    (b"\x89PNG", ValueError, "is not an engine state"),
    ("text", TypeError, "engine_state: give bytes"),
])
def test_engine_states_that_are_not_are_refused(state, error, message):
    ft = planefx.FormulaTint(red="k=k+1")
    ft(IMG)
    before = ft.engine_state
    with pytest.raises(error) as e:
        ft.engine_state = state
    assert message in str(e.value)
    assert ft.engine_state == before


def test_a_pickle_of_another_version_is_refused():
    with pytest.raises(ValueError, match="pickled by another version of planefx"):
        planefx.FormulaTint.__setstate__(planefx.FormulaTint.__new__(planefx.FormulaTint), (99,))


def test_engine_state_is_fxhosts_file(tmp_path):
    """fxhost --engine-state writes what engine_state gives after the same
    frames, and reads what it gives back."""
    texts = STATEFUL[0]
    for i, f in enumerate(FRAMES, 1):
        write_pnm(tmp_path / f"in{i}.ppm", f)
    options = [a for key, value in texts.items() for a in ("--" + key, value)]

    def fxhost(frames, state):
        subprocess.run([FXHOST, "formulatint", "-q", *options, "--frames", frames, "--engine-state", str(state),
                        str(tmp_path / "in%d.ppm"), str(tmp_path / "out%d.ppm")], check=True, capture_output=True)

    fxhost("0:3", tmp_path / "fxhost.state")
    ft = planefx.FormulaTint(**texts)
    for f in FRAMES[:3]:
        ft(f)
    assert ft.engine_state == (tmp_path / "fxhost.state").read_bytes()
    # And back: an engine of the package's, continued by fxhost.
    (tmp_path / "package.state").write_bytes(ft.engine_state)
    fxhost("3:", tmp_path / "package.state")
    for i, f in enumerate(FRAMES[3:], 3):
        np.testing.assert_array_equal(read_ppm(tmp_path / f"out{i - 2}.ppm"), ft(f), err_msg=f"frame {i}")
