#!/bin/bash
# Runs one program whole, in a fresh directory with nothing on the keyboard,
# and compares the SHA-256 of every file it writes (its console included) with
# the recorded ones. The recorded outputs were checked byte for byte; a
# difference is a change of what the program reports.
#   check.sh <program binary> <file of recorded sums> [command...]
# A command after the two files runs the program (an emulator for a binary
# of another processor: qemu-aarch64 -L /usr/aarch64-linux-gnu).
# With RECORD=1 the sums are written instead of compared.
set -eu
program=$(realpath "$1")
sums=$(realpath "$2")
shift 2
name=$(basename "$program")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
status=0
"$@" "$program" </dev/null >console.out || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: $name exited with status $status" >&2; exit 1; }
# One line per file: program, sum and the name with its bytes escaped (the
# Cyrillic names are UTF-8 bytes).
actual=$(export LC_ALL=C; for f in *; do
  printf '%s %s %q\n' "$name" "$(sha256sum -- "$f" | cut -d' ' -f1)" "$f"
done | sort)
if [ "${RECORD:-0}" = 1 ]; then
  { grep -v "^$name " "$sums" 2>/dev/null || true; echo "$actual"; } | LC_ALL=C sort >"$sums.tmp"
  mv "$sums.tmp" "$sums"
  exit 0
fi
expected=$(grep "^$name " "$sums" || true)
if [ "$actual" != "$expected" ]; then
  echo "FAIL: $name wrote other bytes than recorded" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "$name: every file as recorded"
