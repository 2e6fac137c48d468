#!/usr/bin/env bash
# The package as a user installs it: pip install --no-build-isolation from
# the source tree (reusing this build's extension, PLANEFX_BUILD_DIR), and
# cmake --install of this build; each is imported from where it went alone,
# by a Python run elsewhere, and runs an effect and a pickled FormulaTint.
set -euo pipefail
python=$1 source=$2 build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # check SITE: the package in SITE, and nothing of the build
  (cd "$work" && env -u PYTHONPATH PYTHONPATH="$1" PYTHONNOUSERSITE=1 "$python" - "$1" <<'END'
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
print(planefx.__version__)
END
  )
}

# pip: into a folder of its own, the build's setuptools folders aside.
PLANEFX_BUILD_DIR=$build PIP_ROOT_USER_ACTION=ignore "$python" -m pip install -q --no-build-isolation --no-deps \
  --no-index --disable-pip-version-check --target "$work/pip" "$source"
version=$(check "$work/pip")
grep -q "project(planefx VERSION $version " "$source/CMakeLists.txt"

# cmake --install: the package where the system's Python looks under the prefix.
cmake --install "$build" --prefix "$work/prefix" > /dev/null
site=$(find "$work/prefix" -type d -name planefx -path "*-packages/planefx")
check "$(dirname "$site")" > /dev/null
