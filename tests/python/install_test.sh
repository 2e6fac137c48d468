#!/usr/bin/env bash
# The package as a user installs it, as the README says: pip install
# --no-build-isolation from the source tree into a virtual environment that
# sees the system's packages, a wheel of python3 -m build --no-isolation, and
# `cmake --install` of this build. Each planefx is imported from where it
# went alone, by a Python run elsewhere, and runs an effect and a pickled
# FormulaTint. The extension is this build's (PLANEFX_BUILD_DIR), so that
# nothing is compiled again.
set -euo pipefail
python=$1 source=$2 build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLANEFX_BUILD_DIR=$build PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

check() {  # check PYTHON SITE: the package in SITE, and nothing of the build; prints its version
  (cd "$work" && env -u PYTHONPATH PYTHONPATH="$2" PYTHONNOUSERSITE=1 "$1" - "$2" <<'END'
import os, pickle, sys
import numpy as np
import planefx
assert os.path.dirname(planefx.__file__) == os.path.join(sys.argv[1], "planefx"), planefx.__file__
for name in ("__init__.pyi", "py.typed"):
    assert os.path.exists(os.path.join(sys.argv[1], "planefx", name)), name
ramp = np.zeros((4, 256, 3), np.uint8)
ramp[:, :, 0] = np.arange(256)
assert planefx.toneshift(ramp, hue=85)[0, 255].tolist() == [0, 255, 0]
ft = pickle.loads(pickle.dumps(planefx.FormulaTint(red="k=k+1")))
assert ft(ramp)[0, 0, 0] == 1
import planefx.cluster
assert os.path.dirname(planefx.cluster.__file__) == os.path.dirname(planefx.__file__), planefx.cluster.__file__
print(planefx.__version__)
END
  )
}

# pip, in a virtual environment with the system's NumPy, setuptools and pip.
"$python" -m venv --without-pip --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-build-isolation --no-deps --no-index "$source"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
version=$(check "$work/venv/bin/python" "$site")
grep -q "project(planefx VERSION $version " "$source/CMakeLists.txt"

# A wheel, unpacked as pip would install it.
"$python" -m build --no-isolation --wheel --outdir "$work/dist" "$source" > /dev/null
"$python" -m zipfile -e "$work"/dist/planefx-"$version"-*.whl "$work/wheel"
check "$python" "$work/wheel" > /dev/null

# cmake --install: the package where the system's Python looks under the prefix.
cmake --install "$build" --prefix "$work/prefix" > /dev/null
site=$(find "$work/prefix" -type d -name planefx -path "*-packages/planefx")
check "$python" "$(dirname "$site")" > /dev/null
