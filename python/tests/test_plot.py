import os
import subprocess
import sys

import numpy as np
import pytest

import genet
from conftest import DATA, DISC_BOUNDS, disc, subprocess_env

PNG = b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("encoding", ["cp1251", "utf-8", "utf-8-sig"])
@pytest.mark.parametrize("name, count, first, last", [
    # contopt_kh100: "  1 итерация  значение целевой функции -  -1092.77155386083" and
    # " значение параметра области сходимости -  0.509361400268972" on the next line.
    ("contopt_kh100_report21.txt", 20, (1, -1092.77155386083, 0.509361400268972),
     (20, -1333.66801751975, 6.053144855394915e-05)),
    # mixopt_ackley, English: the value on a line of its own after the head.
    ("mixopt_ackley_z_result.txt", 100, (1, 18.7438372517606, 47.8333333333333),
     (100, 1.715409538860513e-07, None)),
])
def test_the_progress_records_of_a_report_file(name, count, first, last, encoding, tmp_path):
    report = DATA / name
    if encoding != "cp1251":  # as iconv -f cp1251 -t utf-8 converts it (and an editor that writes a BOM)
        report = tmp_path / name
        report.write_bytes((DATA / name).read_bytes().decode("cp1251").encode(encoding))
    records = genet.read_report(report)
    assert records["iteration"].tolist() == list(range(1, count + 1))
    assert records["iteration"].dtype.kind == "i"
    assert records["best"].shape == records["conv"].shape == (count,)
    for k, expected in ((0, first), (-1, last)):
        assert records["iteration"][k] == expected[0] and records["best"][k] == expected[1]
        if expected[2] is not None:
            assert records["conv"][k] == expected[2]
    assert np.isfinite(records["best"]).all() and np.isfinite(records["conv"]).all()


def test_records_without_the_final_block_and_a_field_the_report_could_not_fill(tmp_path):
    report = tmp_path / "z_result.txt"
    report.write_bytes(
        "         199 итерация  значение целевой функции -  2.5\n"
        " значение параметра области сходимости -  ********\n"
        "         399 итерация  значение целевой функции -  -1.25E+002\n"
        " значение параметра области сходимости -  3.0E-004\n"
        " значение целевой функции -  -1.25E+002\n".encode("cp1251"))
    records = genet.read_report(report)
    assert records["iteration"].tolist() == [199, 399]
    assert records["best"].tolist() == [2.5, -125.0]
    assert np.isnan(records["conv"][0]) and records["conv"][1] == 3.0e-4


def test_plot_convergence_writes_a_picture(tmp_path):
    pytest.importorskip("matplotlib")
    r = genet.minimize(disc, DISC_BOUNDS, maxiter=30)
    path = tmp_path / "conv.png"
    figure = genet.plot_convergence(r, path)
    assert path.read_bytes().startswith(PNG)
    top, bottom = figure.axes
    assert top.lines[0].get_ydata().tolist() == r.best_history.tolist()
    assert bottom.lines[0].get_ydata().tolist() == r.conv_history.tolist()
    assert top.get_yscale() == bottom.get_yscale() == "log"  # both span more than a factor of ten


def test_the_report_plot_command_writes_a_picture(tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "conv.png"
    done = subprocess.run([sys.executable, "-m", "genet.plot", str(DATA / "contopt_kh100_report21.txt"), "-o",
                           str(path)], capture_output=True, text=True, env=subprocess_env())
    assert done.returncode == 0, done.stderr
    assert "20 records, iterations 1 .. 20" in done.stdout
    assert path.read_bytes().startswith(PNG)


def bad_input(tmp_path, kind):
    """The command's arguments for a kind of bad input."""
    report = str(DATA / "contopt_kh100_report21.txt")
    path = tmp_path / "report.txt"
    if kind == "empty":
        path.write_text("no records here\n")
    elif kind == "binary":
        path.write_bytes(PNG + bytes(range(256)))
    elif kind == "neither encoding":  # no NUL, but 0x98 is no code page 1251 character and no UTF-8
        path.write_bytes(b" \x98\x98 \n")
    elif kind == "directory":
        path.mkdir()
    elif kind == "FIFO":  # opening it would wait for a writer
        os.mkfifo(path)
    elif kind == "too large":  # a sparse file: refused by its size, before it is read
        with open(path, "wb") as file:
            file.truncate(2**30 + 1)
    return {
        "missing": [str(path)],
        "/dev/zero": ["/dev/zero"],
        "unknown format": [report, "-o", str(tmp_path / "conv.xyz")],
        "no extension": [report, "-o", str(tmp_path / "conv")],
        "no report": [],
        "unknown option": [report, "--colour", "red"],
        "output directory missing": [report, "-o", str(tmp_path / "missing" / "conv.png")],
    }.get(kind, [str(path)])


@pytest.mark.parametrize("kind, status, words", [
    ("missing", 1, "report.txt: No such file or directory"),
    ("empty", 1, "report.txt: no progress records (is it a report file 21?)"),
    ("binary", 1, "report.txt: binary data, not a report file"),
    ("neither encoding", 1, "report.txt: byte 0x98 at offset 1 is neither code page 1251 nor UTF-8 text"),
    ("directory", 1, "report.txt: a directory, not a report file"),
    ("FIFO", 1, "report.txt: a FIFO, not a report file"),
    ("/dev/zero", 1, "/dev/zero: a device, not a report file"),
    ("too large", 1, "report.txt: 1073741825 bytes, more than a report file holds"),
    ("unknown format", 2, "conv.xyz: an unknown picture format 'xyz'; the formats are "),
    ("no extension", 2, "conv: no extension to tell the picture format"),
    ("no report", 2, "the following arguments are required: report"),
    ("unknown option", 2, "unrecognized arguments: --colour red"),
    ("output directory missing", 1, "conv.png: No such file or directory"),
])
def test_the_report_plot_command_says_what_is_wrong_in_one_line(tmp_path, kind, status, words):
    if kind in ("unknown format", "no extension", "output directory missing"):
        pytest.importorskip("matplotlib")
    process = subprocess.Popen([sys.executable, "-m", "genet.plot", *bad_input(tmp_path, kind)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path,
                               env=subprocess_env())
    try:
        out, err = process.communicate(timeout=120)  # a guard against a hang, not a measurement
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        pytest.fail(f"genet.plot hung on {kind}")
    assert process.returncode == status, err
    assert out == ""
    assert err.endswith("\n") and err.count("\n") == 1, err
    assert err.startswith("genet.plot: ") and words in err, err
    assert not (tmp_path / "convergence.png").exists()


def test_without_matplotlib_the_message_says_how_to_get_it(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # import matplotlib fails
    r = genet.minimize(disc, DISC_BOUNDS, maxiter=3)
    with pytest.raises(ImportError, match="python3-matplotlib"):
        genet.plot_convergence(r)
