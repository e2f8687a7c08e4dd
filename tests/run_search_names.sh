#!/bin/sh
# scripts/run-search.sh on a name it does not know: status 2, and the programs
# it offers are exactly the ones the build makes.
#   run_search_names.sh <run-search.sh> <program>...
set -eu
script=$1
shift
status=0
offered=$(sh "$script" no_such_program 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || { echo "FAIL: status $status, not 2" >&2; exit 1; }
offered=$(printf '%s\n' "$offered" | sed -n 's/^  //p' | sort)
built=$(printf '%s\n' "$@" | sort)
if [ "$offered" != "$built" ]; then
  echo "FAIL: run-search.sh offers other programs than the build makes" >&2
  echo "offered:" $offered >&2
  echo "built:  " $built >&2
  exit 1
fi
echo "run-search.sh offers the ${#} programs"
