"""Checkpoints of minimize() and resume(): the path checked and held before
the first evaluation, no result lost to a failed write, a checkpoint when the
search stops by an exception, and the file's name, mode and leftovers."""

import itertools
import os
import shutil
import stat
import subprocess
import sys
import textwrap
import warnings
from concurrent.futures import ThreadPoolExecutor

import pytest

import genet
from conftest import DISC_BOUNDS, DISC_INTEGRALITY, assert_same_run, disc, disc_constraints, subprocess_env

# The engine: a search stopped by its evaluation limit goes on to the end of
# the whole run when resumed (the default method keeps the budget it planned with).
OPTIONS = dict(MAXITER=40, strategy="restarts")


def whole_run(**options):
    return genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY,
                          options=dict(OPTIONS, **options))


def counted(function, calls):
    def call(x):
        calls.append(x)
        return function(x)
    return call


@pytest.fixture
def previous(tmp_path):
    """A checkpoint left by a search stopped by its evaluation limit."""
    path = tmp_path / "disc.ckpt"
    whole_run(max_evaluations=300, checkpoint=str(path), checkpoint_iterations=5)
    return path


# Paths that cannot take a checkpoint, made in a directory d.
def missing_directory(d):
    return d / "missing" / "s.ckpt"


def file_for_a_directory(d):
    (d / "file").write_text("x")
    return d / "file" / "s.ckpt"


def directory(d):
    (d / "sub").mkdir()
    return d / "sub"


def fifo(d):
    os.mkfifo(d / "fifo")
    return d / "fifo"


def read_only_directory(d):
    (d / "ro").mkdir()
    (d / "ro").chmod(stat.S_IRUSR | stat.S_IXUSR)
    return d / "ro" / "s.ckpt"


@pytest.mark.parametrize("make, words", [
    (missing_directory, "its directory \"{d}/missing\" does not exist"),
    (file_for_a_directory, "\"{d}/file\" is not a directory"),
    (directory, "a directory stands there"),
    (fifo, "is not a regular file"),
    pytest.param(read_only_directory, "cannot write in its directory \"{d}/ro\": Permission denied",
                 marks=pytest.mark.skipif(os.geteuid() == 0, reason="root writes in a read-only directory")),
], ids=["missing directory", "file for a directory", "directory", "fifo", "read-only directory"])
@pytest.mark.parametrize("resuming", [False, True], ids=["minimize", "resume"])
def test_the_checkpoint_path_is_checked_before_the_first_evaluation(previous, tmp_path, make, words, resuming, calls):
    path = make(tmp_path)
    options = dict(checkpoint=str(path), checkpoint_iterations=5)
    expected = f"options['checkpoint'] = \"{path}\": " + words.format(d=tmp_path)
    with pytest.raises(ValueError) as raised:
        if resuming:
            genet.resume(previous, counted(disc, calls), constraints=disc_constraints, options=options)
        else:
            genet.minimize(counted(disc, calls), DISC_BOUNDS, constraints=disc_constraints, options=options)
    assert str(raised.value) == expected
    assert calls == []


# The checkpoint's directory vanishes while the search runs (the callback
# takes it away at one iteration and may put it back at another): every
# write meanwhile fails. Writes after iterations 5, 10, ..., 35 and at the end.
@pytest.mark.parametrize("block_at, unblock_at, failed, last_failed", [
    (1, None, 8, True),
    (38, None, 1, True),
    (7, 22, 3, False),
], ids=["every write", "the last write", "periodic writes"])
def test_a_failed_write_warns_and_the_result_comes_back(tmp_path, block_at, unblock_at, failed, last_failed):
    run = tmp_path / "run"
    run.mkdir()
    path = run / "disc.ckpt"

    def callback(info):
        if info.nit == block_at:
            shutil.rmtree(run)
        if info.nit == unblock_at:
            run.mkdir()

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY,
                           callback=callback, options=dict(OPTIONS, checkpoint=str(path), checkpoint_iterations=5))
    assert_same_run(r, whole_run())
    assert r.status == genet.Status.MaxIterations and r.success
    assert [w.category for w in caught] == [genet.CheckpointWarning] * failed
    assert all(w.filename == __file__ for w in caught), "the warning names the caller's line"
    cause = f"checkpoint \"{path}\": cannot create \"{path}.genet-tmp\" beside it: No such file or directory"
    outcomes = ["the search goes on"] * (failed - 1)
    outcomes.append("the file does not hold the search as it ended" if last_failed else "the search goes on")
    assert [str(w.message) for w in caught] == [f"{cause}; {outcome}" for outcome in outcomes]
    if not last_failed:
        assert_same_run(genet.resume(path, disc, constraints=disc_constraints), whole_run())


class Failure(Exception):
    pass


# The search stops by an exception of the user's functions: the checkpoint
# is written with the batch in flight, the exception reaches the caller
# unchanged, and resuming ends as the search that never stopped. At the first
# point the search is not known yet (its number of constraint values comes
# from that point): the file keeps the previous checkpoint.
@pytest.mark.parametrize("error", [Failure, KeyboardInterrupt])
@pytest.mark.parametrize("where, at", [
    ("constraints", 1),
    ("constraints", 30),
    ("constraints", 150),
    ("callback", 10),
], ids=["the first point", "the initial population", "an iteration", "the callback"])
@pytest.mark.parametrize("workers", [1, 2], ids=["calling thread", "map"])
def test_a_search_stopped_by_an_exception_writes_its_checkpoint(previous, error, where, at, workers):
    before = previous.read_bytes()
    raised_here = []

    def fail(count):
        if count == at:
            raised_here.append(error("stop here"))
            raise raised_here[0]

    count = itertools.count(1)  # next() is atomic: the points go to threads

    def constraints(x):  # called at every point, fun only at feasible ones
        if where == "constraints":
            fail(next(count))
        return disc_constraints(x)

    def callback(info):
        if where == "callback":
            fail(info.nit)

    with ThreadPoolExecutor(workers) as pool:
        with pytest.raises(error) as raised:
            genet.minimize(disc, DISC_BOUNDS, constraints=constraints, integrality=DISC_INTEGRALITY,
                           callback=callback, workers=1 if workers == 1 else pool.map,
                           options=dict(OPTIONS, checkpoint=str(previous), checkpoint_iterations=1000))
    assert raised.value is raised_here[0]
    if at == 1 and where == "constraints":
        assert previous.read_bytes() == before
        if error is KeyboardInterrupt:
            assert raised.value.result is None
    else:
        assert previous.read_bytes() != before
    assert_same_run(genet.resume(previous, disc, constraints=disc_constraints), whole_run())


# A second run on a checkpoint path, in another process, is refused at once
# while the first runs; the first ends undisturbed and leaves no lock file.
def test_a_second_run_on_the_same_path_is_refused(tmp_path):
    path = tmp_path / "disc.ckpt"
    first = textwrap.dedent(f"""
        import sys
        import genet
        from conftest import DISC_BOUNDS, disc, disc_constraints

        def callback(info):
            if info.nit == 3:
                print("running", flush=True)
                sys.stdin.readline()

        r = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, callback=callback,
                           options=dict(MAXITER=40, checkpoint={str(path)!r}))
        print(r.status.name, flush=True)
    """)
    env = subprocess_env()
    env["PYTHONPATH"] += os.pathsep + os.path.dirname(__file__)
    child = subprocess.Popen([sys.executable, "-c", first], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             env=env)
    try:
        assert child.stdout.readline() == "running\n"
        calls = []
        expected = f"checkpoint \"{path}\": another run is writing it (it holds \"{path}.genet-lock\")"
        with pytest.raises(RuntimeError, match="^" + expected.replace("(", r"\(").replace(")", r"\)")):
            genet.minimize(counted(disc, calls), DISC_BOUNDS, constraints=disc_constraints,
                           options=dict(checkpoint=str(path)))
        with pytest.raises(RuntimeError, match="another run is writing it"):
            genet.resume(path, counted(disc, calls), constraints=disc_constraints, options=dict(checkpoint=str(path)))
        assert calls == []
        out, _ = child.communicate("go on\n", timeout=120)
    finally:
        child.kill()
        child.wait()
    assert out == "MaxIterations\n" and child.returncode == 0
    assert os.listdir(tmp_path) == ["disc.ckpt"]
    r = genet.resume(path, disc, constraints=disc_constraints, options=dict(checkpoint=str(path)))
    assert r.status == genet.Status.MaxIterations


# Long names (the files beside a checkpoint get names that fit), the umask's
# mode, and nothing left beside the checkpoint.
@pytest.mark.parametrize("length", [250, 255])
@pytest.mark.parametrize("umask", [0o022, 0o077])
def test_long_names_and_the_umask(tmp_path, length, umask):
    path = tmp_path / ("c" * length)
    old = os.umask(umask)
    try:
        r = whole_run(checkpoint=str(path), checkpoint_iterations=10)
    finally:
        os.umask(old)
    assert r.status == genet.Status.MaxIterations
    assert os.listdir(tmp_path) == [path.name]
    assert stat.S_IMODE(path.stat().st_mode) == 0o666 & ~umask
    assert_same_run(genet.resume(path, disc, constraints=disc_constraints), r)
