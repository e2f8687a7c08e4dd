import concurrent.futures
import multiprocessing
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import genet
from conftest import DISC_BOUNDS, DISC_INTEGRALITY, assert_same_run, disc, disc_constraints, subprocess_env


def run(workers, **kwargs):
    return genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY, maxiter=40,
                          seed=11, workers=workers, **kwargs)


# The tests that fork this process come before the Dask cluster starts its threads.
@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def serial_run():
    return run(1)


@pytest.mark.parametrize("workers", ["2", "-1", "thread-map", "process-pool-map", "process-executor-map"])
def test_every_kind_of_workers_gives_the_same_run(workers, serial_run):
    if workers in ("2", "-1"):
        assert_same_run(run(int(workers)), serial_run)
    elif workers == "thread-map":
        with concurrent.futures.ThreadPoolExecutor(3) as executor:
            assert_same_run(run(executor.map), serial_run)
    elif workers == "process-pool-map":
        with multiprocessing.Pool(2) as pool:
            assert_same_run(run(pool.map), serial_run)
    else:
        with concurrent.futures.ProcessPoolExecutor(2) as executor:
            assert_same_run(run(executor.map), serial_run)
    assert multiprocessing.active_children() == []


@pytest.mark.parametrize("workers", [2, "thread-map"])
def test_batches_of_one_point(workers):
    options = {"NPOP": 1, "NPOP2": 1}
    with concurrent.futures.ThreadPoolExecutor(2) as executor:
        r = genet.minimize(disc, DISC_BOUNDS, maxiter=5, options=options,
                           workers=executor.map if workers == "thread-map" else workers)
    assert_same_run(r, genet.minimize(disc, DISC_BOUNDS, maxiter=5, options=options))
    assert r.nit == 5


@pytest.mark.skipif(multiprocessing.get_start_method() != "fork", reason="the processes get the function by fork")
def test_the_worker_processes_get_the_function_once_and_then_only_points(tmp_path, serial_run):
    lock = threading.Lock()  # a function that holds a lock cannot be pickled
    pids = tmp_path / "pids"

    def unpicklable(x):
        with lock, open(pids, "a") as file:
            file.write(f"{os.getpid()}\n")
        return disc(x)

    r = genet.minimize(unpicklable, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY,
                       maxiter=40, seed=11, workers=2)
    assert_same_run(r, serial_run)
    worker_pids = set(pids.read_text().split())
    assert len(worker_pids) == 2 and str(os.getpid()) not in worker_pids


class Unpicklable(Exception):
    def __init__(self, a, b):
        super().__init__(a)
        self.b = b


def raises_unpicklable(x):
    raise Unpicklable("cannot travel", 2)


def test_an_exception_that_cannot_be_pickled_still_reaches_the_caller():
    with pytest.raises(RuntimeError, match="Unpicklable: cannot travel"):
        genet.minimize(raises_unpicklable, DISC_BOUNDS, workers=2)
    assert multiprocessing.active_children() == []


CTRL_C_SCRIPT = textwrap.dedent("""
    import multiprocessing, os, sys, time
    import genet

    def slow(x):
        time.sleep(0.005)
        return float(x[0] ** 2 + x[1] ** 2)

    def callback(intermediate_result):
        if intermediate_result.nit == 3:
            open(sys.argv[1], "w").close()  # the test presses Ctrl-C now

    try:
        genet.minimize(slow, [(-1, 1)] * 2, workers=2, maxiter=100000, callback=callback,
                       options={"NPOP": 20})
    except KeyboardInterrupt as interrupt:
        r = interrupt.result
        print(r.status.name, r.nit >= 3, r.fun == r.best_history[-1], len(multiprocessing.active_children()))
""")


def test_ctrl_c_ends_the_worker_processes_and_keeps_the_best_point(tmp_path):
    script, ready = tmp_path / "ctrl_c.py", tmp_path / "ready"
    script.write_text(CTRL_C_SCRIPT)
    process = subprocess.Popen([sys.executable, str(script), str(ready)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True, env=subprocess_env())
    group = process.pid
    try:
        deadline = time.monotonic() + 120  # a guard against a hang, not a measurement
        while not ready.exists() and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        assert ready.exists(), process.communicate()
        os.killpg(group, signal.SIGINT)  # as Ctrl-C on a terminal: the whole process group
        out, err = process.communicate(timeout=120)
        assert process.returncode == 0, err
        assert out.split() == ["Stopped", "True", "True", "0"], err
        with pytest.raises(ProcessLookupError):  # no process of the run is left
            os.killpg(group, 0)
    finally:
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()



def failing(x):
    if x[0] > 0.5:
        raise ValueError(f"no value at x0 = {x[0]!r}")
    return disc(x)


@pytest.mark.parametrize("workers", ["2", "thread-map", "dask"])
def test_the_first_failing_point_of_a_batch_raises_as_in_the_calling_thread(workers, request):
    with pytest.raises(ValueError) as serial:
        genet.minimize(failing, DISC_BOUNDS, seed=4)
    if workers == "2":
        with pytest.raises(ValueError) as parallel:
            genet.minimize(failing, DISC_BOUNDS, seed=4, workers=2)
        cause = parallel.value.__cause__
        assert isinstance(cause, genet.RemoteTraceback)
        assert 'in failing\n    raise ValueError(f"no value at x0' in str(cause)
        assert multiprocessing.active_children() == []
    else:
        with concurrent.futures.ThreadPoolExecutor(3) as executor:
            if workers == "dask":
                mapper = genet.dask_map(request.getfixturevalue("dask_client"))
            else:
                mapper = executor.map
            with pytest.raises(ValueError) as parallel:
                genet.minimize(failing, DISC_BOUNDS, seed=4, workers=mapper)
    assert str(parallel.value) == str(serial.value)


def test_a_dask_cluster_gives_the_same_run(dask_client, serial_run):
    assert_same_run(run(genet.dask_map(dask_client)), serial_run)

def run_script(tmp_path, text, *args, command=False):
    """Runs a Python script in a process group of its own (as a file, or
    with `python3 -c` when `command`), with a guard against a hang (not a
    measurement): what it printed, and its exit status."""
    text = textwrap.dedent(text)
    if command:
        arguments = ["-c", text, *args]
    else:
        script = tmp_path / "script.py"
        script.write_text(text)
        arguments = [str(script), *args]
    process = subprocess.Popen([sys.executable, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True, cwd=tmp_path, env=subprocess_env())
    try:
        out, err = process.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        pytest.fail(f"the script hung; it printed {out!r}, {err!r}")
    return out, err, process.returncode


DYING_SCRIPT = """
    import multiprocessing, os, signal, sys
    import genet

    how = sys.argv[1]

    def fun(x):
        if x[0] > 0.5:
            if how == "sys.exit":
                sys.exit(3)
            if how == "os._exit":
                os._exit(4)
            if how == "SIGKILL":  # as the out-of-memory killer ends a process
                os.kill(os.getpid(), signal.SIGKILL)
        return float(x[0] ** 2 + x[1] ** 2)

    def callback(intermediate_result):
        if how == "SIGKILL while idle" and intermediate_result.nit == 2:
            worker = multiprocessing.active_children()[0]
            os.kill(worker.pid, signal.SIGKILL)
            worker.join()

    try:
        genet.minimize(fun, [(-1, 1)] * 2, workers=2, maxiter=50, seed=5, callback=callback)
    except Exception as error:
        print(type(error).__name__)
        print(error)
        print(len(multiprocessing.active_children()))
"""


@pytest.mark.parametrize("how, words", [
    ("sys.exit", "exited with status 3 while evaluating x = ["),
    ("os._exit", "exited with status 4 while evaluating x = ["),
    ("SIGKILL", "was killed by SIGKILL while evaluating x = ["),
    ("SIGKILL while idle", "was killed by SIGKILL while idle"),
])
def test_a_worker_that_dies_ends_the_search_with_an_error_that_names_it(tmp_path, how, words):
    out, err, status = run_script(tmp_path, DYING_SCRIPT, how)
    assert status == 0, err
    name, message, left = out.splitlines()
    assert name == "BrokenProcessPool"
    assert re.match(r"worker process \d+ ", message) and words in message, message
    assert int(message.split()[2]) != os.getpid()
    assert left == "0"  # the other worker ended too


SPAWN_SCRIPT = """
    import multiprocessing, sys
    import genet

    def fun(x):
        return float((x[0] - 0.25) ** 2 + x[1] ** 2)

    def search(fun):
        try:
            r = genet.minimize(fun, [(-1, 1)] * 2, workers=2, maxiter=30, seed=5)
            print("ran", r.fun == genet.minimize(fun, [(-1, 1)] * 2, maxiter=30, seed=5).fun)
        except Exception as error:
            print(type(error).__name__)
            print(error)
            print(type(error.__cause__).__name__)
            print(len(multiprocessing.active_children()))
"""


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
@pytest.mark.parametrize("where, words", [
    # A module-level function of a script whose search stands under the guard: each worker imports it.
    ("guarded", ["ran True"]),
    ("lambda", ["TypeError", "cannot be pickled", "PicklingError", "0"]),
    # The script as `python3 -c`: a worker cannot import its function.
    ("-c", ["BrokenProcessPool", "could not load fun and constraints (AttributeError: Can't get attribute 'fun'",
            "RemoteTraceback", "0"]),
    # Without the guard, each worker runs the search again as it imports the script, and fails.
    ("unguarded", ["BrokenProcessPool", "before it was ready", "NoneType", "0"]),
])
def test_a_function_that_the_spawned_workers_cannot_load_is_refused(tmp_path, method, where, words):
    search = "search(lambda x: float(x[0] ** 2))" if where == "lambda" else "search(fun)"
    main = f"multiprocessing.set_start_method({method!r})\n{search}\n"
    if where in ("guarded", "lambda"):
        main = 'if __name__ == "__main__":\n' + textwrap.indent(main, "    ")
    out, err, status = run_script(tmp_path, textwrap.dedent(SPAWN_SCRIPT) + main, command=where == "-c")
    assert status == 0, err
    lines = out.splitlines()
    assert len(lines) == len(words), out
    for line, expected in zip(lines, words):
        assert expected in line, out
