"""minimize() and Search: the library's search with the evaluation loop in Python."""

import enum
import os
import sys
import warnings
import weakref

import numpy as np

from . import _arguments, _genet, _workers


# Why a search ended: the library's Status, as an IntEnum of its values.
# Running: an ask/tell search not finished yet; MaxIterations: MAXITER
# iterations done; Target: the best value reached options['target'];
# MaxEvaluations: options['max_evaluations'] points were evaluated;
# TimeLimit: options['max_seconds'] passed; Callback: the callback asked to
# stop; Stopped: stop() was called, or Ctrl-C interrupted minimize();
# NoFeasiblePoint: the budget ran out before a feasible point was found;
# CheckpointFailed: the C++ library's minimize() could not write a
# checkpoint (Python warns instead); Converged: a restart no longer improved
# the best value (the default strategy).
Status = enum.IntEnum("Status", {name: int(value) for name, value in _genet.Status.__members__.items()},
                      module=__name__)
Status.__doc__ = "Why a search ended (the library's values)."


class CheckpointWarning(RuntimeWarning):
    """A checkpoint could not be written. The search goes on as if it had
    been (a checkpoint changes nothing in it) and its result is returned; the
    file holds an earlier state of the search, or none."""


# A search that ended by one of its own stop conditions with a feasible point.
_SUCCESS = (Status.MaxIterations, Status.Target, Status.MaxEvaluations, Status.TimeLimit, Status.Converged)


class OptimizeResult(dict):
    """The result of a search: a dict whose keys are also attributes.

    x : the best point (None without a feasible point)
    fun : its objective value (NaN without a feasible point)
    constr : its constraint values (an empty array without constraints)
    success : a feasible point was found and the search ended by one of its
        own stop conditions (MAXITER, target, evaluation or time limit)
    status : a genet.Status; message : why the search ended, in words
    nit : iterations done; nfev : points evaluated (fun is not called at a
        point that violates a separate constraints function); outside_box :
        points not evaluated because they left the box; restarts : runs of the
        engine begun after the first
    best_history, conv_history, fmean_history : per iteration, the best
        value, the convergence parameter CONV and the mean objective value
        FMEAN of the working population
    """

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    __setattr__ = dict.__setitem__
    __delattr__ = dict.__delitem__

    def __dir__(self):
        return list(self.keys())

    def __repr__(self):
        if not self:
            return f"{type(self).__name__}()"
        width = max(map(len, self.keys())) + 1
        lines = []
        for key, value in self.items():
            text = repr(value) if not isinstance(value, np.ndarray) else np.array2string(value, threshold=8, edgeitems=3)
            lines.append(f"{key.rjust(width)}: " + text.replace("\n", "\n" + " " * (width + 2)))
        return "\n".join(lines)


def _result(values):
    status = Status(values["status"])
    return OptimizeResult(
        x=values["x"],
        fun=values["fun"],
        constr=values["constr"],
        success=bool(values["feasible"]) and status in _SUCCESS,
        status=status,
        message=values["message"],
        nit=values["nit"],
        nfev=values["nfev"],
        outside_box=values["outside_box"],
        restarts=values["restarts"],
        best_history=values["best_history"],
        conv_history=values["conv_history"],
        fmean_history=values["fmean_history"],
    )


class _Progress:
    """Calls the user's callback after every iteration with an
    OptimizeResult of the moment: x, fun, nit, nfev, CONV, FMEAN, seconds.
    Returning True (or raising StopIteration) stops the search."""

    def __init__(self, callback, search):
        self.callback = callback
        self.search = weakref.ref(search)  # no cycle through the compiled search

    def __call__(self, nit, best, conv, fmean, nfev, seconds):
        x = self.search()._core.best_x()
        info = OptimizeResult(x=x, fun=best, nit=nit, nfev=nfev, CONV=conv, FMEAN=fmean, seconds=seconds)
        try:
            return bool(self.callback(info))
        except StopIteration:
            return True


class Search:
    """A search whose points the caller evaluates.

    ``ask()`` returns the next batch of points, a 2-D array with one point
    per row (no rows once the search has ended); ``tell(f, g)`` takes their
    objective values and, with constraints, their constraint values, one row
    per point (a point is feasible when all its values are >= 0; a NaN
    anywhere makes it infeasible). ``result`` is the same OptimizeResult as
    minimize() returns. The same arguments give the same batches and the same
    result, whatever evaluates the points and in whatever order.

    Arguments as for minimize(), and n_constraints: the number of constraint
    values per point. The callback is called after every iteration, from
    within tell().
    """

    def __init__(self, bounds, *, n_constraints=0, integrality=None, maxiter=None, seed=None, options=None,
                 callback=None):
        lower, upper = _arguments.box(bounds)
        integer = _arguments.integer_flags(integrality, lower.size)
        n_constraints = _arguments.constraint_count(n_constraints)
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be callable; got {type(callback).__name__}")
        options = _arguments.engine_options(options, lower.size, integer, maxiter, seed)
        self._make(lower, upper, integer, n_constraints, options, callback, "n_constraints")

    @classmethod
    def _from_checked(cls, lower, upper, integer, n_constraints, options, callback):
        search = cls.__new__(cls)
        search._make(lower, upper, integer, n_constraints, options, callback,
                     "the number of constraint values at the first point")
        return search

    def _make(self, lower, upper, integer, n_constraints, options, callback, count_name):
        progress = _Progress(callback, self) if callback is not None else None
        self._core = _genet.Search(lower, upper, integer, n_constraints, options, progress, count_name)
        self._message = None

    @property
    def n(self):
        """The number of variables."""
        return self._core.dimension

    @property
    def n_constraints(self):
        return self._core.constraint_count

    @property
    def done(self):
        return self._core.done

    def ask(self):
        """The points to evaluate, one per row (the same batch again until tell())."""
        return self._core.ask()

    def tell(self, f, g=None):
        """The values of the last batch from ask(), in its order: f one per
        point, g one row of n_constraints values per point."""
        rows = self._core.batch_size
        if rows == 0:
            raise RuntimeError("tell() without a batch from ask()")
        f = np.asarray(f, dtype=float)
        if f.shape != (rows,):
            raise ValueError(f"f has shape {f.shape}: one value per point of the batch, ({rows},)")
        m = self._core.constraint_count
        if m == 0:
            if g is not None and np.size(g) != 0:
                raise ValueError(f"g has {np.size(g)} values: the search has no constraints")
            self._core.tell(f, None)
            return
        if g is None:
            raise ValueError(f"g is missing: the search has {m} constraint(s), give an array of shape ({rows}, {m})")
        g = np.asarray(g, dtype=float)
        if m == 1 and g.shape == (rows,):
            g = g.reshape(rows, 1)
        if g.shape != (rows, m):
            raise ValueError(f"g has shape {g.shape}: one row of {m} constraint values per point, ({rows}, {m})")
        self._core.tell(f, g)

    def stop(self):
        """Ends the search after the batches told so far."""
        self._core.stop()

    @property
    def result(self):
        """The OptimizeResult of the batches told so far."""
        result = _result(self._core.result())
        if self._message is not None:
            result.message = self._message
        return result

    def save(self, path):
        """Writes the whole search to a checkpoint file (beside it first, then
        renamed over it, so a crash leaves the previous one whole). It takes
        no lock: minimize() and resume() hold their checkpoint path, this
        writes whatever holds it."""
        self._core.save(str(path))

    # Pickling carries the search's whole state (the library's checkpoint
    # bytes); an unpickled search goes on exactly as this one would. The
    # callback is not part of it.
    def __getstate__(self):
        return {"state": self._core.save_state(), "message": self._message}

    def __setstate__(self, state):
        self._core = _genet.Search.from_state(state["state"])
        self._message = state["message"]


def minimize(fun, bounds, *, constraints=None, integrality=None, maxiter=None, seed=None, callback=None, workers=1,
             options=None):
    """Minimises fun(x) over a box, some variables whole numbers, under
    inequality constraints.

    Parameters
    ----------
    fun : callable
        ``fun(x) -> float`` for a 1-D array x, or ``fun(x) -> (f, g)`` with
        the array g of constraint values. A NaN value makes the point
        infeasible.
    bounds : (low, high) pairs, one per variable; or two arrays (lows,
        highs); or an object with ``.lb`` and ``.ub`` (scipy.optimize.Bounds).
        For two variables a 2 x 2 array is read as two pairs.
    constraints : callable, optional
        ``constraints(x) -> array`` of inequality values. A point is feasible
        when ALL of them are >= 0 (a NaN is a violation). fun is called only
        at points that satisfy them.
    integrality : array of bool, optional
        True for each variable that takes whole numbers only.
    maxiter : int, optional
        Iterations (the engine's MAXITER; default 10000).
    seed : None, int or genet.GeneratorStart
        None: the system's own start of its generators, so that the same
        settings repeat the run of its programs. An int: a start of its own
        (``GeneratorStart.from_seed``).
    callback : callable, optional
        ``callback(intermediate_result)`` after every iteration, with an
        OptimizeResult holding x, fun (the best so far), nit, nfev, CONV,
        FMEAN and seconds. Returning True (or raising StopIteration) stops
        the search.
    workers : int or map-like callable
        1: fun runs in the calling thread. n > 1: a pool of n processes
        (-1: one per processor); fun is sent to each process once, then only
        points and values travel. Or anything like ``pool.map``:
        ``workers(function, points)`` returning the results in order
        (``executor.map``, ``genet.dask_map(client)``). The result is the
        same, bit for bit, for every value of workers. A worker process that
        dies (sys.exit() or os._exit() in fun, a signal) ends the search with
        concurrent.futures.process.BrokenProcessPool naming it; so does a fun
        that a worker cannot import with the "spawn" or "forkserver" start
        method (one that cannot be pickled is a TypeError).
    options : dict, optional
        The engine's settings by name: NPOP, NPOP2, MAXITER, MAX_TRIES,
        TSIZE, HLEN, CROSS_GATE, MUT_GATE, MUTMODE, PSTEP0, PSTEP1, EPS0,
        EPS1, PERC_LIMIT, USRC, MUT_SCALE, MUT_GATE2, GATE_P, GATE_ITER,
        NGRID, coordinates ('relative', 'real', 'grid'), start, generators,
        enforce_bounds, target, max_evaluations, max_seconds, strategy
        ('restarts', 'single'), restart_patience, restart_tolerance,
        restart_growth, restart_growth_limit, restart_from_best,
        rank_infeasible_after; and checkpoint (a path), checkpoint_iterations,
        checkpoint_seconds: the search's state is written there as it goes and
        when it stops (see resume()).

    Returns
    -------
    OptimizeResult with x, fun, constr, success, status, message, nit, nfev,
    outside_box and the per-iteration arrays best_history, conv_history and
    fmean_history.

    Every argument but fun's values is checked before the first evaluation.
    What fun (and constraints) return is checked at every point, the number
    of constraint values at the first point evaluated.

    Ctrl-C stops the search at once: the worker processes are ended and the
    KeyboardInterrupt goes on to the caller with the result of the batches
    evaluated so far as its attribute ``result`` (None when it came before
    the first point's values were in). An exception raised by fun reaches
    the caller as it was raised (from a worker process, with the worker's
    traceback as its cause).

    With options['checkpoint'], the path is checked before the first
    evaluation and held by this run: a second minimize() or resume() on it
    is refused at once (RuntimeError). A checkpoint is also written when the
    search stops by Ctrl-C or by an exception of fun, constraints or the
    callback (resume() then evaluates the batch in flight again); before the
    first point's values are in there is no search to write, and the file
    keeps what it held. A write that fails is a genet.CheckpointWarning: the
    search goes on, and its result is returned.
    """
    if not callable(fun):
        raise TypeError(f"fun must be callable; got {type(fun).__name__}")
    if constraints is not None and not callable(constraints):
        raise TypeError("constraints must be a function of x returning the array of inequality values "
                        f"(feasible where all are >= 0); got {type(constraints).__name__}")
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable; got {type(callback).__name__}")
    lower, upper = _arguments.box(bounds)
    integer = _arguments.integer_flags(integrality, lower.size)
    checkpoint = _Checkpoints(*_arguments.checkpoint_settings(options))
    options = _arguments.engine_options(options, lower.size, integer, maxiter, seed)
    _genet.check(lower, upper, integer, 0, options)
    workers = _workers.check_workers(workers)
    evaluation = _workers.Evaluation(fun, constraints)

    with checkpoint:
        search = None  # the search to write once it is known
        try:
            with _workers.evaluator(workers, evaluation) as evaluate:
                # The number of constraint values is that of the first point:
                # a search without constraints asks for it (the first batch
                # does not depend on the constraints), then one with them
                # takes over unless there are none. The first search is not
                # written: without the constraints it is not the search.
                probe = Search._from_checked(lower, upper, integer, 0, options, callback)
                checkpoint.begin(probe)
                points = probe.ask()
                if len(points) == 0:
                    search = probe
                    checkpoint.last(search)
                    return search.result
                first_point = points[0].copy()
                first = evaluate(points[:1])[0]
                m = 0 if first[1] is None else first[1].size
                if m > 0:
                    search = Search._from_checked(lower, upper, integer, m, options, callback)
                    points = search.ask()
                else:
                    search = probe
                if np.array_equal(points[0], first_point):
                    values = [first] + evaluate(points[1:])
                else:  # not expected: the batch is evaluated whole
                    values = evaluate(points)
                _run(search, evaluate, values, m, first[1] is None, checkpoint)
        except BaseException as error:
            _stopped(error, search, checkpoint)
            raise
    return search.result


def resume(path, fun, *, constraints=None, callback=None, workers=1, options=None):
    """minimize() from a checkpoint file written by minimize (options
    'checkpoint', 'checkpoint_iterations', 'checkpoint_seconds') or by
    Search.save(): goes on exactly where it was written and ends with the
    result of the search that was never interrupted. The search's settings
    and box come from the file; `options` may only give the checkpoint
    settings for the rest of the run. fun, constraints, callback and workers
    as for minimize()."""
    if not callable(fun):
        raise TypeError(f"fun must be callable; got {type(fun).__name__}")
    if constraints is not None and not callable(constraints):
        raise TypeError(f"constraints must be callable; got {type(constraints).__name__}")
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable; got {type(callback).__name__}")
    other = [name for name in (options or {}) if name not in _arguments.CHECKPOINT_SETTINGS]
    if other:
        raise ValueError(f"options: {', '.join(map(repr, other))}: the search's settings come from the checkpoint; "
                         f"only {', '.join(_arguments.CHECKPOINT_SETTINGS)} may be given")
    checkpoint = _Checkpoints(*_arguments.checkpoint_settings(options))
    workers = _workers.check_workers(workers)
    with checkpoint:
        with open(path, "rb") as file:
            state = file.read()
        search = Search.__new__(Search)
        try:
            search._core = _genet.Search.from_state(state, _Progress(callback, search) if callback else None)
        except RuntimeError as error:
            raise ValueError(f"{path}: {error}") from None
        search._message = None
        checkpoint.begin(search)
        m = search.n_constraints
        try:
            with _workers.evaluator(workers, _workers.Evaluation(fun, constraints)) as evaluate:
                points = search.ask()
                if len(points) > 0:
                    _run(search, evaluate, evaluate(points), m, m == 0 and constraints is None, checkpoint)
                else:
                    checkpoint.last(search)
        except BaseException as error:
            _stopped(error, search, checkpoint)
            raise
    return search.result


class _Checkpoints:
    """The checkpoints of one minimize() or resume(): the path checked and
    held for the run (``with``), the search written every so many iterations
    or seconds and when it stops. A write that fails is a CheckpointWarning
    and nothing more: the search goes on, and its result is returned."""

    def __init__(self, path, iterations, seconds):
        self.path, self.iterations, self.seconds = path, iterations, seconds
        self._lock = self._clock = None

    def __enter__(self):
        if self.path is not None:
            self._lock = _genet.CheckpointLock(self.path)
        return self

    def __exit__(self, *exception):
        if self._lock is not None:
            self._lock.release()
            self._lock = None

    def begin(self, search):
        """The run of `search` begins: the checkpoints are counted from here."""
        self._clock = _genet.CheckpointClock(self.iterations, self.seconds, search._core.iterations)

    def after_batch(self, search):
        if self.path is not None and self._clock.due(search._core.iterations):
            self._write(search, "the search goes on")

    def last(self, search):
        if self.path is not None:
            self._write(search, "the file does not hold the search as it ended")

    def _write(self, search, outcome):
        try:
            search.save(self.path)
        except (RuntimeError, OSError, MemoryError) as error:
            warnings.warn(f"{error}; {outcome}", CheckpointWarning, stacklevel=_caller_level())


# The package's directory: a warning points at the first caller outside it.
_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _caller_level():
    """The stacklevel of warnings.warn, called from here, that names the
    user's line that called into the package."""
    level, frame = 2, sys._getframe(2)
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE):
        level, frame = level + 1, frame.f_back
    return level


def _run(search, evaluate, values, m, no_constraints, checkpoint):
    """Tells `values`, then asks, evaluates and tells until the search ends."""
    while True:
        _tell(search, values, m, no_constraints)
        if search.done:
            break
        checkpoint.after_batch(search)
        points = search.ask()
        if len(points) == 0:
            break
        values = evaluate(points)
    checkpoint.last(search)


def _stopped(error, search, checkpoint):
    """The search stops by an exception: it is written as it stands (the
    batch in flight is asked again after resuming), and Ctrl-C carries the
    result of the batches told. `search` is None before the first point's
    values were in: there is nothing to write then, and the checkpoint file
    keeps what it held."""
    interrupted = isinstance(error, KeyboardInterrupt)
    if interrupted:
        error.result = None
    if search is None:
        return
    if interrupted:
        search.stop()
    checkpoint.last(search)
    if interrupted:
        search._message = "interrupted (KeyboardInterrupt): the best point of the batches evaluated before"
        error.result = search.result


def _tell(search, values, m, no_constraints):
    f = np.empty(len(values))
    g = np.empty((len(values), m))
    for i, (fi, gi) in enumerate(values):
        f[i] = fi
        if no_constraints:
            if gi is not None:
                raise TypeError("fun returned a pair (f, g) at this point but a number at the first point evaluated")
        else:
            if gi is None:
                raise TypeError("fun returned a number at this point but a pair (f, g) at the first point evaluated")
            if gi.size != m:
                raise ValueError(f"{gi.size} constraint values at this point, {m} at the first point evaluated: "
                                 "constraints must give the same number at every point")
            g[i] = gi
    search._core.tell(f, g if m > 0 else None)
