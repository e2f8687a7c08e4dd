"""Runs the examples of the Markdown docs and compares what they print with
the output the docs show, so that the docs cannot fall behind the code.

An HTML comment on the line before a fenced code block marks it (a reader of
the rendered page does not see it):

    <!-- doc-test: python -->       run it with the module built by CMake
    <!-- doc-test: cpp NAME -->     compile it as main.cpp of the program NAME
                                    against the installed package, and run it
    <!-- doc-test: cmake NAME -->   the CMakeLists.txt of the program NAME; it
                                    builds a target NAME (without one, the
                                    program gets a CMakeLists.txt of three
                                    lines that links genet::genet)
    <!-- doc-test: sh -->           run it with `sh -eu`
    <!-- doc-test: output -->       what the block run before it prints, exactly
    <!-- doc-test: skip, WHY -->    not run (Python: compiled only)

A block that runs prints exactly its output block, or nothing when it has
none, and ends with status 0. Every ```python and ```cpp block must be marked,
so that an example nobody runs is a choice made in the open.

The Python blocks of one file run in order in one interpreter, as a reader
would paste them into one session; a later block may use what an earlier one
defined. Each file's examples run in a scratch directory of their own, in
which `build` leads to the checkout's build directory (an sh block can start
`build/release/contopt_kh100`, or a program of the checkout from a
subdirectory as `../../build/release/...`).

    doc_examples.py --prefix DIR --python-path DIR [--update] FILE...

--prefix is where the library is installed, --python-path where the module
is built. With --update the output blocks are rewritten with what the
examples print, instead of compared.
"""

import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"  # Debian's, for which the module is built
TIMEOUT = 600  # seconds for one file's Python session or one program: a hang guard, not a measure

MARKER = re.compile(r"^<!--\s*doc-test:\s*(\w+)[,:]?\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*([\w+-]*)")
KINDS = {"python", "cpp", "cmake", "sh", "output", "skip"}
MUST_BE_MARKED = {"python", "cpp", "c++"}


class Block:
    def __init__(self, path, kind, arg, language, line, first, last, indent):
        self.path = path
        self.kind = kind  # a marker's kind, or None
        self.arg = arg
        self.language = language
        self.line = line  # of the opening fence, 1-based
        self.first = first  # index of the first content line, 0-based
        self.last = last  # index of the closing fence
        self.indent = indent  # of the fences, taken off every line
        self.output = None  # the output block of a block that runs

    def where(self):
        return f"{self.path}:{self.line}"


def parse(path, lines):
    """The fenced blocks of a file, with their markers. Raises ValueError
    with the list of what is wrong: a marker that marks no block, an unmarked
    Python or C++ block, an output block that follows no block that runs, a
    program's name used twice."""
    blocks, errors = [], []
    pending = None  # (kind, arg, line) of a marker waiting for its block
    i = 0
    while i < len(lines):
        text = lines[i]
        m = MARKER.match(text.strip())
        if m:
            if pending:
                errors.append(f"{path}:{pending[2]}: doc-test marker without a code block after it")
            kind, arg = m.group(1), m.group(2)
            if kind not in KINDS:
                errors.append(f"{path}:{i + 1}: unknown doc-test kind {kind!r} (one of {', '.join(sorted(KINDS))})")
                kind = "skip"
            pending = (kind, arg, i + 1)
            i += 1
            continue
        f = FENCE.match(text)
        if f:
            indent, fence, language = f.group(1), f.group(2), f.group(3).lower()
            end = i + 1
            while end < len(lines) and not (lines[end].startswith(indent + fence[0] * len(fence))
                                            and lines[end].strip() == fence[0] * len(lines[end].strip())):
                end += 1
            if end == len(lines):
                errors.append(f"{path}:{i + 1}: code block not closed")
                break
            kind, arg = (pending[0], pending[1]) if pending else (None, "")
            pending = None
            block = Block(path, kind, arg, language, i + 1, i + 1, end, indent)
            if kind is None and language in MUST_BE_MARKED:
                errors.append(f"{block.where()}: {language} block without a doc-test marker "
                              f"(<!-- doc-test: {'cpp NAME' if language != 'python' else 'python'} --> to run it, "
                              f"<!-- doc-test: skip, WHY --> to leave it)")
            if kind in ("cpp", "cmake") and not arg:
                errors.append(f"{block.where()}: doc-test: {kind} needs the program's name")
            blocks.append(block)
            i = end + 1
            continue
        if pending and text.strip():
            errors.append(f"{path}:{pending[2]}: doc-test marker not followed by a code block")
            pending = None
        i += 1
    if pending:
        errors.append(f"{path}:{pending[2]}: doc-test marker at the end of the file")

    runs = None
    for block in blocks:
        if block.kind in ("python", "cpp", "sh"):
            runs = block
        elif block.kind == "output":
            if runs is None or runs.output is not None:
                errors.append(f"{block.where()}: output block that follows no block that runs")
            else:
                runs.output = block
        elif block.kind != "cmake":  # a program's CMakeLists.txt may stand between it and its output
            runs = None
    for kind in ("cpp", "cmake"):
        names = [b.arg for b in blocks if b.kind == kind]
        for name in sorted({n for n in names if names.count(n) > 1}):
            errors.append(f"{path}: two {kind} blocks of the program {name}")
    programs = {b.arg for b in blocks if b.kind == "cpp"}
    for b in blocks:
        if b.kind == "cmake" and b.arg not in programs:
            errors.append(f"{b.where()}: the CMakeLists.txt of {b.arg}, a program without a cpp block")
    if errors:
        raise ValueError(errors)
    return blocks


def content(block, lines):
    out = []
    for text in lines[block.first:block.last]:
        out.append(text[len(block.indent):] if text.startswith(block.indent) else text.lstrip())
    return "".join(out)


# Runs the blocks in __main__'s namespace, as an interactive session would:
# forked worker processes find the functions the blocks define, and processes
# started afresh (Dask's) have no script to import. Marks the start of every
# block's output on standard output, and reports each block's exception and
# time.
DRIVER = r"""
import json, sys, time, traceback
blocks = json.load(open(sys.argv[1]))
errors = {}
namespace = sys.modules["__main__"].__dict__
for n, (name, line, source) in enumerate(blocks):
    sys.stdout.flush()
    sys.stdout.write("\x1edoc-test %d\n" % n)
    sys.stdout.flush()
    start = time.monotonic()
    try:
        exec(compile("\n" * (line - 1) + source, name, "exec"), namespace)
    except BaseException:
        errors[n] = traceback.format_exc()
    sys.stdout.flush()
    sys.stderr.write("\x1edoc-test %d: %.1f s\n" % (n, time.monotonic() - start))
json.dump(errors, open(sys.argv[2], "w"))
"""


def run_python(blocks, lines, scratch, python_path, source_root):
    """Runs the file's Python blocks in one session; returns (stdout, error)
    per block."""
    env = dict(os.environ, PYTHONPATH=python_path)
    env.pop("PYTHONHOME", None)
    with tempfile.TemporaryDirectory() as work:
        given, status = os.path.join(work, "blocks.json"), os.path.join(work, "errors.json")
        with open(given, "w") as out:
            json.dump([[os.path.join(source_root, b.path), b.first + 1, content(b, lines)] for b in blocks], out)
        try:
            done = subprocess.run([PYTHON, "-c", DRIVER, given, status], cwd=scratch, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return [("", f"the session did not end within {TIMEOUT} s")] * len(blocks)
        errors = {}
        if os.path.exists(status):
            with open(status) as f:
                errors = {int(k): v for k, v in json.load(f).items()}
    for n, seconds in re.findall(r"\x1edoc-test (\d+): (\S+ s)\n", done.stderr):
        print(f"   {blocks[int(n)].where()}: {seconds}", flush=True)
    parts = re.split(r"\x1edoc-test (\d+)\n", done.stdout)
    printed = {int(parts[k]): parts[k + 1] for k in range(1, len(parts) - 1, 2)}
    results = []
    for n in range(len(blocks)):
        error = errors.get(n)
        if n not in printed and error is None:
            error = f"the session ended before this block (status {done.returncode}):\n{done.stderr}"
        results.append((printed.get(n, ""), error))
    return results


def run_command(command, cwd, what):
    """(stdout, error) of a command."""
    try:
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return "", f"{what} did not end within {TIMEOUT} s"
    if done.returncode != 0:
        return done.stdout, f"{what} ended with status {done.returncode}:\n{done.stdout}{done.stderr}"
    return done.stdout, None


def run_cpp(block, cmake, lines, scratch, prefix, work):
    """Builds the program of a cpp block against the installed package and runs
    it in the scratch directory."""
    name = block.arg
    project = os.path.join(work, name)
    os.makedirs(project)
    with open(os.path.join(project, "main.cpp"), "w") as out:
        out.write(content(block, lines))
    with open(os.path.join(project, "CMakeLists.txt"), "w") as out:
        out.write(content(cmake, lines) if cmake else
                  "cmake_minimum_required(VERSION 3.20)\n"
                  f"project({name} LANGUAGES CXX)\n"
                  "find_package(genet CONFIG REQUIRED)\n"
                  f"add_executable({name} main.cpp)\n"
                  f"target_link_libraries({name} PRIVATE genet::genet)\n")
    binary = os.path.join(project, "build")
    for command, what in (
            (["cmake", "-S", project, "-B", binary, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
              f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"], "configuring it"),
            (["ninja", "-C", binary], "building it")):
        _, error = run_command(command, project, what)
        if error:
            return "", error
    return run_command([os.path.join(binary, name)], scratch, f"the program {name}")


def check_file(path, source_root, args, work):
    """Runs one file's examples; returns the failures and the new lines."""
    with open(os.path.join(source_root, path), encoding="utf-8") as f:
        lines = f.readlines()
    if lines and not lines[-1].endswith("\n"):
        lines[-1] += "\n"
    try:
        blocks = parse(path, lines)
    except ValueError as e:
        return e.args[0], None

    scratch = os.path.join(work, re.sub(r"[^\w.-]", "_", path))
    os.makedirs(scratch)
    os.symlink(os.path.join(source_root, "build"), os.path.join(scratch, "build"))

    results = {}  # block -> (stdout, error)
    python = [b for b in blocks if b.kind == "python"]
    if python:
        for b, r in zip(python, run_python(python, lines, scratch, args.python_path, source_root)):
            results[b] = r
    failures = []
    for b in blocks:
        if b.kind == "skip" and b.language == "python":
            try:
                compile(content(b, lines), b.where(), "exec")
            except SyntaxError as e:
                failures.append(f"{b.where()}: the skipped Python block does not compile: {e}")
    cmake = {b.arg: b for b in blocks if b.kind == "cmake"}
    for b in blocks:
        if b.kind == "cpp":
            results[b] = run_cpp(b, cmake.get(b.arg), lines, scratch, args.prefix, work)
        elif b.kind == "sh":
            results[b] = run_command(["sh", "-eu", "-c", content(b, lines)], scratch, "the commands")

    replacements = []
    for b in blocks:
        if b not in results:
            continue
        printed, error = results[b]
        if error:
            failures.append(f"{b.where()}: the {b.kind} block failed: {error.rstrip()}")
            continue
        if args.update and b.output:
            replacements.append((b.output, printed))
            continue
        expected = content(b.output, lines) if b.output else ""
        if printed != expected:
            shown = f"the output block at line {b.output.line}" if b.output else "nothing (it has no output block)"
            diff = difflib.unified_diff(expected.splitlines(keepends=True), printed.splitlines(keepends=True),
                                        f"{path}:{b.output.line if b.output else b.line} (documented)",
                                        "printed")
            blanks = ""
            if [t.rstrip() for t in expected.splitlines()] == [t.rstrip() for t in printed.splitlines()]:
                blanks = " (only in blanks at the ends of lines: an editor may have stripped them)"
            failures.append(f"{b.where()}: the {b.kind} block prints other than {shown}{blanks}:\n" +
                            "".join(d if d.endswith("\n") else d + "\n\\ no newline at the end\n" for d in diff))
    new_lines = None
    if replacements:
        new_lines = list(lines)
        for out, printed in sorted(replacements, key=lambda r: -r[0].first):
            body = [out.indent + t if t.strip() else t for t in printed.splitlines(keepends=True)]
            if body and not body[-1].endswith("\n"):
                body[-1] += "\n"
            new_lines[out.first:out.last] = body
    return failures, new_lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix", required=True, help="where the library is installed")
    parser.add_argument("--python-path", required=True, help="where the module genet is built")
    parser.add_argument("--update", action="store_true", help="rewrite the output blocks with what is printed")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    args.python_path = os.path.abspath(args.python_path)
    source_root = os.getcwd()

    failures = []
    with tempfile.TemporaryDirectory() as work:
        for path in args.files:
            start = time.monotonic()
            found, new_lines = check_file(path, source_root, args, work)
            print(f"== {path}: {len(found)} failure(s), {time.monotonic() - start:.1f} s", flush=True)
            failures += found
            if new_lines is not None:
                with open(path, "w", encoding="utf-8") as f:
                    f.writelines(new_lines)
                print(f"   output blocks rewritten", flush=True)
    for failure in failures:
        print(f"\ndoc-test: {failure}", file=sys.stderr)
    if failures:
        print(f"\ndoc-test: {len(failures)} failure(s). When the new output is right, take it with "
              "scripts/test-docs.sh --update and review the diff.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
