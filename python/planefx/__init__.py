"""planefx: byte-exact image effects on NumPy arrays, with the options of fxhost.

planefx.cluster (imported only when asked for) renders clips and picture
sets on a Dask cluster with fxhost's bytes."""

from planefx._planefx import *  # noqa: F401,F403 (the effects and FormulaTint)
from planefx._planefx import FaultyExpressionWarning, FormulaTint  # noqa: F401
