import subprocess
import sys

import numpy as np
import pytest

import genet
from conftest import DATA, DISC_BOUNDS, disc, subprocess_env

PNG = b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("name, count, first, last", [
    # contopt_kh100: "  1 итерация  значение целевой функции -  -1092.77155386083" and
    # " значение параметра области сходимости -  0.509361400268972" on the next line.
    ("contopt_kh100_report21.txt", 20, (1, -1092.77155386083, 0.509361400268972),
     (20, -1333.66801751975, 6.053144855394915e-05)),
    # mixopt_ackley, English: the value on a line of its own after the head.
    ("mixopt_ackley_z_result.txt", 100, (1, 18.7438372517606, 47.8333333333333),
     (100, 1.715409538860513e-07, None)),
])
def test_the_progress_records_of_a_report_file(name, count, first, last):
    records = genet.read_report(DATA / name)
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


def test_the_report_plot_command_says_what_is_wrong(tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_text("no records here\n")
    for report, words in ((tmp_path / "missing.txt", "No such file"), (empty, "no progress records")):
        done = subprocess.run([sys.executable, "-m", "genet.plot", str(report)], capture_output=True, text=True,
                              cwd=tmp_path, env=subprocess_env())
        assert done.returncode == 1 and words in done.stderr


def test_without_matplotlib_the_message_says_how_to_get_it(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # import matplotlib fails
    r = genet.minimize(disc, DISC_BOUNDS, maxiter=3)
    with pytest.raises(ImportError, match="python3-matplotlib"):
        genet.plot_convergence(r)
