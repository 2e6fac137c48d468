"""planefx: byte-exact image effects on NumPy arrays, with the options of fxhost.

Pictures are H x W x 3 arrays of uint8 in RGB order (red, green, blue), of
any strides, or H x W x 4 in RGBA order, whose alpha channel the result
keeps as it is; height maps and mattes are H x W grey levels (or colours,
read as grey). Each effect is a function that returns a new array, or
fills the array given as ``out`` (which may be the input itself):

    toneshift(img, *, hue=0, saturation=0, lightness=0, out=None)
    lensshift(img, map, *, ...), ringunwrap(img, *, ...), mattemix(img, foreground, *, ...)

``FormulaTint(red=..., green=..., blue=...)`` is formulatint as an object
with variables of its own, one call per frame. Everything here pickles, a
FormulaTint with its whole engine, so work can be sent to other processes.

``planefx.cluster`` (imported only when asked for) renders clips and picture
sets on a Dask cluster with the bytes of one fxhost run.
"""

import ast as _ast
import inspect as _inspect

from . import _planefx
from ._planefx import FaultyExpressionWarning, FormulaTint

__version__ = _planefx.__version__

__all__ = ["FaultyExpressionWarning", "FormulaTint", "__version__", *_planefx._functions]


def _signature(params):
    """The inspect.Signature of the extension's description of a callable:
    (name, keyword only, the default's Python source or None) each."""
    kinds = {False: _inspect.Parameter.POSITIONAL_ONLY, True: _inspect.Parameter.KEYWORD_ONLY}
    return _inspect.Signature([
        _inspect.Parameter(name, kinds[keyword],
                           default=_inspect.Parameter.empty if default is None else _ast.literal_eval(default))
        for name, keyword, default in params
    ])


def _function(name):
    """The effect `name` as a function of this package: a Python function,
    so that inspect.signature and help() show its parameters and pickle
    finds it by its name."""
    effect = getattr(_planefx, name)

    def function(*args, **kwargs):
        return effect(*args, **kwargs)

    function.__name__ = function.__qualname__ = name
    function.__module__ = __name__
    function.__doc__ = effect.__doc__
    function.__signature__ = _signature(getattr(_planefx, "_params_" + name))
    return function


for _name in _planefx._functions:
    globals()[_name] = _function(_name)
del _name

FormulaTint.__signature__ = _signature(_planefx._params_FormulaTint)
