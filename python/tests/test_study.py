"""python3 -m genet.plot on a study of the genet command (an SQLite file)."""
import math
import sqlite3
import subprocess
import sys

import pytest

from conftest import subprocess_env
from genet import _study

PNG = b"\x89PNG\r\n\x1a\n"


@pytest.fixture
def study(tmp_path):
    """A study's history as the genet command writes it: one row per batch;
    batches of the initial population at iteration 0, best NULL before a
    feasible point, several batches may end at one iteration (restarts)."""
    path = tmp_path / "s.db"
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE history (batch INTEGER PRIMARY KEY, iteration INTEGER NOT NULL, "
                "evaluations INTEGER NOT NULL, best REAL, conv REAL, fmean REAL, seconds REAL)")
    con.executemany("INSERT INTO history VALUES (?, ?, ?, ?, ?, ?, NULL)", [
        (1, 0, 20, None, None, None),
        (2, 0, 26, 5.0, None, None),
        (3, 1, 32, 4.0, 0.5, 6.0),
        (4, 2, 38, 4.0, 0.25, 5.0),
        (5, 2, 44, 3.5, 0.125, 4.0),
        (6, 3, 50, None, 0.0625, 3.0),
    ])
    con.commit()
    con.close()
    return path


def test_the_history_per_iteration(study):
    assert _study.is_study(study)
    records = _study.read_study(study)
    assert records["iteration"].tolist() == [1, 2, 3]
    assert records["best"].tolist()[:2] == [4.0, 3.5] and math.isnan(records["best"][2])
    assert records["conv"].tolist() == [0.5, 0.125, 0.0625]


def test_a_report_file_is_not_a_study(tmp_path):
    text = tmp_path / "z_result.txt"
    text.write_text("1 iteration\n")
    assert not _study.is_study(text)
    assert not _study.is_study(tmp_path / "missing.db")


def test_the_command_draws_a_study(study, tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "conv.png"
    run = subprocess.run([sys.executable, "-m", "genet.plot", str(study), "-o", str(out)],
                         capture_output=True, text=True, env=subprocess_env())
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"{out}: 3 iterations of the study {study}\n"
    assert out.read_bytes().startswith(PNG)


def test_an_sqlite_file_of_another_kind(tmp_path):
    other = tmp_path / "other.db"
    con = sqlite3.connect(other)
    con.execute("CREATE TABLE t (x)")
    con.commit()
    con.close()
    run = subprocess.run([sys.executable, "-m", "genet.plot", str(other), "-o", str(tmp_path / "c.png")],
                         capture_output=True, text=True, env=subprocess_env())
    assert run.returncode == 1
    assert run.stderr.startswith(f"genet.plot: {other}: not a study of the genet command (no such table: history)")
