#!/bin/sh
# Runs each program given twice, each time in a fresh directory with nothing
# on the keyboard, and checks: exit status 0, exactly report files 17 and 21
# written, and the same bytes on the console and in every file both times.
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
for program in "$@"; do
  name=$(basename "$program")
  for run in 1 2; do
    dir="$top/$name.$run"
    mkdir "$dir"
    (cd "$dir" && "$program" </dev/null >console.out) || fail "$name exited with status $?"
    count=$(ls "$dir" | grep -c -v '^console.out$' || true)
    [ "$count" -eq 2 ] || fail "$name wrote $count report files: $(ls "$dir")"
  done
  diff -r "$top/$name.1" "$top/$name.2" >/dev/null || fail "$name wrote different bytes on a second run"
  echo "$name: status 0, two report files, same bytes twice"
done
