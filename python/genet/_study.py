"""Reads a study of the genet command (one SQLite file, docs/cli.md) for
``python3 -m genet.plot study.db -o conv.png``: the best value and the
convergence parameter after each iteration, from the study's history."""

import os
import sqlite3
import sys

import numpy as np

from ._plotting import _MATPLOTLIB_MISSING, plot_curves

_HEADER = b"SQLite format 3\x00"


def is_study(path):
    """True when the file starts as an SQLite file does."""
    try:
        with open(path, "rb") as f:
            return f.read(16) == _HEADER
    except OSError:
        return False


def read_study(path):
    """The study's history: arrays iteration, best (NaN before a feasible
    point) and conv, one entry per iteration (its last batch)."""
    con = sqlite3.connect(f"file:{os.path.abspath(path)}?mode=ro", uri=True)
    try:
        rows = con.execute(
            "SELECT iteration, best, conv FROM history WHERE iteration > 0 ORDER BY batch").fetchall()
    finally:
        con.close()
    last = {}
    for iteration, best, conv in rows:
        last[iteration] = (np.nan if best is None else best, np.nan if conv is None else conv)
    iterations = sorted(last)
    return {
        "iteration": np.array(iterations, dtype=int),
        "best": np.array([last[i][0] for i in iterations], dtype=float),
        "conv": np.array([last[i][1] for i in iterations], dtype=float),
    }


def plot_study(path, output, title=None):
    """Draws a study's convergence to `output`; returns the exit status."""
    try:
        records = read_study(path)
    except sqlite3.DatabaseError as error:
        print(f"genet.plot: {path}: not a study of the genet command ({error})", file=sys.stderr)
        return 1
    if records["iteration"].size == 0:
        print(f"genet.plot: {path}: no iteration recorded yet", file=sys.stderr)
        return 1
    try:
        plot_curves(records["iteration"], records["best"], records["conv"], output,
                    title if title is not None else os.path.basename(path))
    except ImportError:
        print(f"genet.plot: {_MATPLOTLIB_MISSING}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"genet.plot: {output}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"{output}: {records['iteration'].size} iterations of the study {path}")
    return 0
