#!/bin/sh
# Builds the Python module and runs its tests with Debian's python3, twice:
# the module as CMake builds it (build/release/python/genet, the package
# beside it), and as `pip install --no-build-isolation .` builds it from the
# repository, installed into a temporary directory. pip downloads nothing.
# The tests' own module _genet_testing is built by CMake only (never by pip)
# and put on the path of both runs.
#   scripts/test-python.sh [pytest arguments...]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
python=/usr/bin/python3

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGENET_PYTHON=ON \
  -DPython_EXECUTABLE=$python >/dev/null
ninja -C build/release _genet _genet_testing
testing=$(pwd)/build/release/python/testing
PYTHONPATH=build/release/python:$testing $python -m pytest -q -p no:cacheprovider "$@" python/tests

site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
PIP_NO_INPUT=1 $python -m pip install --quiet --no-build-isolation --no-deps --no-index \
  --disable-pip-version-check --root-user-action=ignore --target "$site" .
PYTHONPATH=$site:$testing $python -m pytest -q -p no:cacheprovider "$@" python/tests
