"""Evaluating a batch of points: in the calling thread, in a process pool,
or through any map-like callable (pool.map, executor.map, genet.dask_map).

Every point is evaluated by the same function and its values go back in the
order of the points, so the search is the same whatever evaluates a batch.
When points fail, the exception of the first failing point in batch order is
raised: that is also what the calling thread alone would meet first.
"""

import contextlib
import functools
import math
import multiprocessing
import numbers
import os
import pickle
import signal
import time
import traceback
from concurrent.futures.process import BrokenProcessPool
from multiprocessing.connection import wait
from multiprocessing.reduction import ForkingPickler

import numpy as np


class RemoteTraceback(Exception):
    """The traceback of an exception raised in another process, as text (the
    cause of the exception re-raised here)."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text

    def __str__(self):
        return f'\n"""\n{self.text}"""'


def _objective_value(value, name):
    if isinstance(value, np.ndarray) and value.size == 1 and value.dtype.kind in "biuf":
        return float(value.reshape(()))
    if isinstance(value, numbers.Real):
        return float(value)
    raise TypeError(f"{name} must be a real number (or fun a pair (f, g)); it returned "
                    f"{type(value).__name__}{_shape_of(value)}")


def _constraint_values(value, name):
    # numpy reads None as NaN, a violated constraint: a forgotten return would
    # make every point infeasible without a word.
    if value is None:
        raise TypeError(f"{name} must be an array of real numbers; it returned None (a missing return?)")
    try:
        g = np.asarray(value, dtype=float)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be an array of real numbers; it returned {type(value).__name__}") from None
    if g.ndim > 1:
        raise ValueError(f"{name} must be a 1-D array of constraint values; it returned shape {g.shape}")
    if np.isnan(g).any():
        missing = [i for i, v in enumerate(np.asarray(value, dtype=object).reshape(-1)) if v is None]
        if missing:
            raise TypeError(f"{name} must be an array of real numbers; it returned None at index {missing[0]} "
                            "(a missing value?)")
    return g.reshape(-1)


def _shape_of(value):
    shape = getattr(value, "shape", None)
    if shape is not None:
        return f" of shape {shape}"
    if isinstance(value, (tuple, list)):
        return f" of length {len(value)}"
    return ""


class Evaluation:
    """The user's functions at one point: returns (f, g), g None without
    constraints. With a separate constraints function, fun is called only
    where every constraint value is >= 0 (f is NaN elsewhere)."""

    __slots__ = ("fun", "constraints")

    def __init__(self, fun, constraints):
        self.fun = fun
        self.constraints = constraints

    def __getstate__(self):
        return (self.fun, self.constraints)

    def __setstate__(self, state):
        self.fun, self.constraints = state

    def __call__(self, x):
        if self.constraints is not None:
            g = _constraint_values(self.constraints(x), "constraints")
            if not (g >= 0.0).all():  # a NaN violates too
                return float("nan"), g
            return _objective_value(self.fun(x), "fun"), g
        value = self.fun(x)
        if isinstance(value, tuple):
            if len(value) != 2:
                raise TypeError(f"fun must return a real number or a pair (f, g); it returned a tuple of length {len(value)}")
            return _objective_value(value[0], "fun's f"), _constraint_values(value[1], "fun's g")
        return _objective_value(value, "fun"), None


class Failure:
    """An exception raised by the user's function at a point, with its
    traceback as text when it goes to another process."""

    def __init__(self, error, text=None, pid=None):
        self.error = error
        self.text = text if text is not None else "".join(traceback.format_exception(error))
        self.pid = pid if pid is not None else os.getpid()

    def __reduce__(self):
        error = self.error
        try:
            pickle.loads(pickle.dumps(error))
        except Exception:  # an exception that does not survive pickling
            error = RuntimeError(f"{type(error).__qualname__}: {error} (the exception itself could not be pickled)")
        return (Failure, (error, self.text, self.pid))

    def raise_(self):
        error = self.error
        if self.pid != os.getpid():  # its traceback stayed in the other process
            error.__cause__ = RemoteTraceback(self.text)
        raise error


def evaluate_point(evaluation, x):
    """One point for a map-like worker: its values, or its Failure."""
    try:
        return evaluation(x)
    except Exception as error:
        return Failure(error)


# The least work of a pool task, in seconds.
_TASK_SECONDS = 0.002


def _evaluate_chunk(evaluation, points):
    """Consecutive points in a worker process: their values up to the first
    failure, and the failure."""
    values = []
    for x in points:
        try:
            values.append(evaluation(x))
        except Exception as error:
            return values, Failure(error)
    return values, None


class _Carried:
    """The evaluation on its way to a worker process. A forked process
    inherits it as it is. For a spawned one (the "spawn" and "forkserver"
    start methods), the parent pickles it while it starts the process, where
    what may travel only then (a multiprocessing lock) still can, and the
    child unpickles it in _worker_main, which can report a function that it
    cannot import; multiprocessing itself would end the process in its
    start-up, and a pool would start another in its place, forever."""

    def __init__(self, evaluation=None, pickled=None):
        self.evaluation, self.pickled = evaluation, pickled

    def __reduce__(self):
        return (_Carried, (None, bytes(ForkingPickler.dumps(self.evaluation))))

    def load(self):
        return pickle.loads(self.pickled) if self.pickled is not None else self.evaluation


def _worker_main(connection, carried):
    """A worker process: answers "ready" (or the failure to load the
    evaluation), then the values of each chunk of points it is sent, until
    it is sent None. The function's own exit (sys.exit(), os._exit()) ends
    the process, which the pool then reports."""
    # Ctrl-C reaches the whole process group: the calling process alone
    # handles it (and ends the workers).
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        evaluation = carried.load()
    except Exception as error:
        connection.send(Failure(error))
        return
    connection.send(None)
    try:
        while (points := connection.recv()) is not None:
            connection.send(_evaluate_chunk(evaluation, points))
    except EOFError:
        pass  # the calling process is gone


def _ended(process):
    """How a worker process ended, in words."""
    code = process.exitcode
    if code is None:
        return "closed its connection"
    if code < 0:
        try:
            return f"was killed by {signal.Signals(-code).name}"
        except ValueError:
            return f"was killed by signal {-code}"
    return f"exited with status {code}"


def _points_in_words(points):
    x = np.array2string(np.asarray(points[0]), threshold=6, edgeitems=2, separator=", ")
    return f"x = {x}" if len(points) == 1 else f"{len(points)} points from x = {x}"


class _Pool:
    """Worker processes, each with a pipe of its own, sent one chunk of
    points at a time. The calling process waits on the pipes and on every
    process's sentinel together, so that a worker that dies (sys.exit() or
    os._exit() in fun, a signal such as the out-of-memory killer's SIGKILL)
    ends the search with BrokenProcessPool naming it, where a task of
    multiprocessing.Pool would wait forever for the lost worker."""

    def __init__(self, workers, evaluation):
        context = multiprocessing.get_context()
        self.method = context.get_start_method()
        self.processes, self.connections = [], []
        carried = _Carried(evaluation)
        try:
            for _ in range(workers):
                ours, theirs = context.Pipe()
                process = context.Process(target=_worker_main, args=(theirs, carried), daemon=True,
                                          name="genet-worker")
                self.processes.append(process)
                self.connections.append(ours)
                try:
                    process.start()
                except (pickle.PicklingError, TypeError, AttributeError) as error:
                    if self.method == "fork":  # nothing is pickled
                        raise
                    raise TypeError(f"workers = {workers}: fun and constraints go to each worker process pickled "
                                    f"(the {self.method!r} start method), and they cannot be pickled: {error}; "
                                    "define them at the top level of a module") from error
                finally:
                    theirs.close()
            for index in range(workers):
                self._wait_ready(index)
        except BaseException:
            self.terminate()
            raise

    def _wait_ready(self, index):
        process, connection = self.processes[index], self.connections[index]
        wait([connection, process.sentinel])
        try:
            failure = connection.recv()
        except (EOFError, OSError):
            process.join(5)  # the pipe closes as the process ends
            hint = "" if self.method == "fork" else (
                f"; with the {self.method!r} start method each worker imports the calling program's main module, "
                "whose code that starts the search must stand under if __name__ == '__main__':")
            raise BrokenProcessPool(f"worker process {process.pid} {_ended(process)} before it was ready (its error, "
                                    f"if any, is on standard error){hint}") from None
        if failure is not None:
            error = failure.error
            raise BrokenProcessPool(
                f"worker process {process.pid} could not load fun and constraints "
                f"({type(error).__name__}: {error}); with the {self.method!r} start method each worker imports "
                "them by their module and name: define them at the top level of a module the workers can import"
            ) from RemoteTraceback(failure.text)

    def _lost(self, index, points):
        process = self.processes[index]
        process.join(5)  # the pipe closes as the process ends
        doing = f"while evaluating {_points_in_words(points)}" if points is not None else "while idle"
        raise BrokenProcessPool(
            f"worker process {process.pid} {_ended(process)} {doing}; a worker ends on sys.exit() or os._exit() "
            "in fun, or on a signal (the out-of-memory killer sends SIGKILL)")

    def map(self, chunks):
        """_evaluate_chunk's (values, failure) of every chunk, in order;
        chunks beyond the first failing one may be left out (None)."""
        results = [None] * len(chunks)
        needed = len(chunks)  # the chunks up to the first failing one
        sent = 0
        busy = {}  # worker index -> its chunk's index
        idle = list(range(len(self.processes)))
        sentinels = {process.sentinel: index for index, process in enumerate(self.processes)}
        for sentinel in wait(list(sentinels), timeout=0):  # a worker lost since the last batch
            self._lost(sentinels[sentinel], None)
        while True:
            while idle and sent < needed:
                index = idle.pop()
                try:
                    self.connections[index].send(chunks[sent])
                except OSError:
                    self._lost(index, chunks[sent])
                busy[index] = sent
                sent += 1
            if not busy:
                return results
            ready = wait([self.connections[index] for index in busy] + list(sentinels))
            # The values a worker sent before it ended come first.
            for index in list(busy):
                connection = self.connections[index]
                if connection not in ready:
                    continue
                k = busy[index]
                try:
                    results[k] = connection.recv()
                except (EOFError, OSError):
                    self._lost(index, chunks[k])
                del busy[index]
                idle.append(index)
                if results[k][1] is not None:
                    needed = min(needed, k + 1)
            for sentinel, index in sentinels.items():
                if sentinel in ready:
                    self._lost(index, chunks[busy[index]] if index in busy else None)

    def close(self):
        """Ends the idle workers."""
        for connection in self.connections:
            try:
                connection.send(None)
            except OSError:
                pass  # a worker already gone
        for process in self.processes:
            process.join()
        for connection in self.connections:
            connection.close()

    def terminate(self):
        """Ends the workers now, busy or not."""
        for process in self.processes:
            if process.pid is not None and process.exitcode is None:
                process.terminate()
        for process in self.processes:
            if process.pid is not None:
                process.join(5)
                if process.exitcode is None:  # a function that ignores SIGTERM
                    process.kill()
                    process.join()
        for connection in self.connections:
            connection.close()


def check_workers(workers):
    """`workers` as given, or an int of processes; refused before any evaluation."""
    if callable(workers):
        return workers
    if isinstance(workers, numbers.Integral) and not isinstance(workers, (bool, np.bool_)):
        workers = int(workers)
        if workers == -1:
            return os.cpu_count() or 1
        if workers >= 1:
            return workers
        raise ValueError(f"workers = {workers}: must be at least 1, or -1 for every processor")
    raise TypeError(f"workers must be an int or a map-like callable (such as pool.map); got {type(workers).__name__}")


@contextlib.contextmanager
def evaluator(workers, evaluation):
    """A function from a 2-D array of points to the list of their (f, g)."""
    if callable(workers):
        mapped = functools.partial(evaluate_point, evaluation)

        def evaluate(points):
            values = list(workers(mapped, list(points)))
            if len(values) != len(points):
                raise RuntimeError(f"workers returned {len(values)} results for {len(points)} points")
            for value in values:
                if isinstance(value, Failure):
                    value.raise_()
            return values

        yield evaluate
        return

    if workers == 1:
        yield lambda points: [evaluation(x) for x in points]
        return

    # The function goes to each process once, as it starts; then only points
    # and values travel.
    pool = _Pool(workers, evaluation)
    # Points per task: one while a point takes long (the processes share the
    # points out as they become free), more for quick points, so that a
    # task's work outweighs its messages. Only the speed depends on it.
    chunk = 1

    def evaluate(points):
        nonlocal chunk
        count = len(points)
        if count == 0:
            return []
        size = min(chunk, math.ceil(count / workers))
        chunks = [points[i:i + size] for i in range(0, count, size)]
        start = time.perf_counter()
        results = pool.map(chunks)
        per_point = (time.perf_counter() - start) * min(workers, len(chunks)) / count
        chunk = max(1, math.ceil(_TASK_SECONDS / per_point)) if per_point > 0 else count
        values = []
        for chunk_values, failure in results:
            values.extend(chunk_values)
            if failure is not None:
                failure.raise_()
        return values

    try:
        yield evaluate
    except BaseException:
        pool.terminate()
        raise
    pool.close()


def dask_map(client, **kwargs):
    """A map-like callable for minimize's `workers` that evaluates points on a
    Dask cluster: ``minimize(fun, bounds, workers=genet.dask_map(client))``.

    Each point is one task (``client.map(..., pure=False)``); keyword
    arguments go to ``client.map`` (``resources=...``, ``retries=...``).
    The function must be picklable by Dask (cloudpickle takes lambdas and
    closures too). On an exception or Ctrl-C the batch's tasks are cancelled.
    """

    def map_points(function, points):
        futures = client.map(function, list(points), pure=False, **kwargs)
        try:
            return client.gather(futures)
        except BaseException:
            client.cancel(futures)
            raise

    return map_points
