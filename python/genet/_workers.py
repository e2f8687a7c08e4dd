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
    try:
        g = np.asarray(value, dtype=float)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be an array of real numbers; it returned {type(value).__name__}") from None
    if g.ndim > 1:
        raise ValueError(f"{name} must be a 1-D array of constraint values; it returned shape {g.shape}")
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

# The evaluation a pool process was started with.
_pool_evaluation = None


def _pool_start(evaluation):
    global _pool_evaluation
    _pool_evaluation = evaluation
    # Ctrl-C reaches the whole process group: the calling process alone
    # handles it (and ends the pool).
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _pool_chunk(points):
    """Consecutive points in a pool process: their values up to the first
    failure, and the failure."""
    values = []
    for x in points:
        try:
            values.append(_pool_evaluation(x))
        except Exception as error:
            return values, Failure(error)
    return values, None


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

    # The function goes to each process once, with the pool's start; then
    # only points and values travel.
    pool = multiprocessing.get_context().Pool(workers, initializer=_pool_start, initargs=(evaluation,))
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
        results = pool.map(_pool_chunk, chunks, chunksize=1)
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
        pool.join()
        raise
    pool.close()
    pool.join()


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
