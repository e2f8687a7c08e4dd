#!/bin/sh
# Runs the examples of README.md and docs/*.md, the code blocks marked with
# an HTML comment `<!-- doc-test: ... -->` (scripts/doc_examples.py tells the
# markers), and compares what each prints with the output block the doc shows
# after it: Python with Debian's python3 and the module as CMake builds it,
# C++ as a project of its own built against the library installed into a
# temporary prefix, shell commands in a scratch directory.
#   scripts/test-docs.sh [--update] [FILE...]
# --update rewrites the output blocks with what the examples print instead
# (after a change of what the library prints; review the diff).
set -eu
cd "$(dirname "$0")/.."
update=""
if [ "${1:-}" = --update ]; then
  update=--update
  shift
fi
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGENET_PYTHON=ON \
  -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
# The library, the module, the program the README's commands run and the
# genet command (docs/cli.md).
ninja -C build/release genet _genet contopt_kh100 genet_cli >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install build/release --prefix "$work/prefix" >/dev/null
[ $# -gt 0 ] || set -- README.md docs/*.md
/usr/bin/python3 scripts/doc_examples.py $update --prefix "$work/prefix" --python-path build/release/python "$@"
