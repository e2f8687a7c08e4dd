import copy
import pickle

import numpy as np
import pytest

import genet
from conftest import (ACKLEY_BOUNDS, ACKLEY_OPTIONS, DISC_BOUNDS, DISC_INTEGRALITY, ackley, assert_same_run, disc,
                      disc_constraints, native)


def run(search, evaluate, order=None):
    """The ask/tell loop; `order` shuffles the evaluation order of each batch."""
    while True:
        points = search.ask()
        if len(points) == 0:
            return search.result
        f = np.empty(len(points))
        g = np.empty((len(points), search.n_constraints))
        for i in (order(len(points)) if order else range(len(points))):
            f[i], g[i] = evaluate(points[i])
        search.tell(f, g)


@pytest.mark.parametrize("order", [None, lambda n: np.random.default_rng(n).permutation(n)], ids=["in-order", "shuffled"])
def test_ask_tell_gives_the_run_of_minimize_and_of_the_library(order):
    search = genet.Search(ACKLEY_BOUNDS, n_constraints=60, integrality=True, options=ACKLEY_OPTIONS)
    r = run(search, ackley, order)
    assert_same_run(r, genet.minimize(ackley, ACKLEY_BOUNDS, integrality=True, options=ACKLEY_OPTIONS))
    assert_same_run(r, native("ackley", ACKLEY_BOUNDS, True, ACKLEY_OPTIONS))


def test_ask_hands_out_in_box_rows_the_same_batch_until_tell_and_no_rows_at_the_end():
    search = genet.Search(DISC_BOUNDS, n_constraints=1, integrality=DISC_INTEGRALITY, maxiter=10,
                          options={"MUT_SCALE": 1000.0, "MUT_GATE": 0.2, "strategy": "restarts"})
    batches = 0
    while not search.done:
        points = search.ask()
        assert points.ndim == 2 and points.shape[1] == 3 and points.dtype == np.float64
        if len(points) == 0:
            break
        assert np.array_equal(search.ask(), points)
        assert (points >= [-2, -2, -5]).all() and (points <= [2, 2, 5]).all()
        search.tell([disc(x) for x in points], [disc_constraints(x) for x in points])
        batches += 1
    assert search.ask().shape == (0, 3)
    r = search.result
    assert r.status == genet.Status.MaxIterations and r.nit == 10 and batches >= 11
    assert r.outside_box > 0  # wide resets leave the box; those points are never asked


def test_a_single_constraint_may_be_a_flat_array():
    search = genet.Search(DISC_BOUNDS, n_constraints=1, maxiter=5)
    flat = run_flat(search)
    assert_same_run(flat, run(genet.Search(DISC_BOUNDS, n_constraints=1, maxiter=5),
                              lambda x: (disc(x), disc_constraints(x))))


def run_flat(search):
    while len(points := search.ask()):
        search.tell([disc(x) for x in points], np.array([disc_constraints(x)[0] for x in points]))
    return search.result


@pytest.mark.parametrize("f, g, words", [
    ([1.0], None, r"f has shape \(1,\)"),
    (np.zeros((100, 1)), np.zeros((100, 1)), r"f has shape \(100, 1\)"),
    (np.zeros(100), None, "g is missing"),
    (np.zeros(100), np.zeros((100, 2)), r"g has shape \(100, 2\)"),
    (np.zeros(100), np.zeros((99, 1)), r"g has shape \(99, 1\)"),
])
def test_tell_refuses_values_that_do_not_fit_the_batch(f, g, words):
    search = genet.Search(DISC_BOUNDS, n_constraints=1, options={"strategy": "restarts"})
    assert len(search.ask()) == 100  # the engine's NPOP
    with pytest.raises(ValueError, match=words):
        search.tell(f, g)


def test_tell_needs_a_batch_and_g_needs_constraints():
    search = genet.Search(DISC_BOUNDS)
    with pytest.raises(RuntimeError, match="without a batch"):
        search.tell([1.0])
    points = search.ask()
    with pytest.raises(ValueError, match="no constraints"):
        search.tell(np.zeros(len(points)), np.zeros((len(points), 1)))


def test_stop_ends_the_search_with_the_batches_told():
    search = genet.Search(DISC_BOUNDS, maxiter=100)
    for _ in range(4):
        points = search.ask()
        search.tell([disc(x) for x in points])
    search.stop()
    assert search.done and search.ask().shape == (0, 3)
    r = search.result
    # Without constraints the default begins, where the budget allows, with
    # the coordinate-wise sweep: a grid and its joined point make one
    # iteration.
    assert r.status == genet.Status.Stopped and r.nit == 2 and r.fun == disc(r.x)


def test_the_callback_runs_from_tell():
    seen = []
    search = genet.Search(DISC_BOUNDS, maxiter=3, callback=lambda info: seen.append(info.nit))
    run(search, lambda x: (disc(x), []))
    assert seen[:2] == [1, 2]


@pytest.mark.parametrize("call", [lambda s: s.ask(), lambda s: s._core.tell(np.zeros(10), None), pickle.dumps],
                         ids=["ask", "tell", "pickle"])
def test_the_callback_cannot_ask_or_tell_its_own_search(call):
    search = genet.Search(DISC_BOUNDS, maxiter=5, callback=lambda info: call(search))
    with pytest.raises(RuntimeError, match="called from the progress callback of the same search"):
        run(search, lambda x: (disc(x), []))


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(n_constraints=-1), ValueError, "n_constraints"),
    (dict(n_constraints=1.0), ValueError, "n_constraints"),
    # Beyond the library's int, and beyond what the library takes.
    (dict(n_constraints=2**31 - 1), ValueError, "n_constraints = 2147483647: must be"),
    (dict(options={"NPOP2": 0}), ValueError, "options['NPOP2']"),
    (dict(integrality="yes"), TypeError, "integrality"),
    (dict(n_constraints=2**31 - 1), ValueError, "constraints = 2147483647: must be in 0 .. 1000000"),
    (dict(n_constraints=2**31), ValueError, "constraints = 2147483648: must be in 0 .. 1000000"),
    (dict(n_constraints=2**80), ValueError, f"constraints = {2**80}: must be in 0 .. 1000000"),
])
def test_search_refuses_wrong_arguments_by_name(kwargs, error, words):
    with pytest.raises(error) as raised:
        genet.Search(DISC_BOUNDS, **kwargs)
    assert words in str(raised.value)


@pytest.mark.parametrize("copier", [lambda s: pickle.loads(pickle.dumps(s)), copy.copy, copy.deepcopy],
                         ids=["pickle", "copy", "deepcopy"])
@pytest.mark.parametrize("batches", [0, 1, 6, 40])
def test_a_copied_or_unpickled_search_goes_on_exactly_as_the_original(copier, batches):
    def evaluate(x):
        return disc(x), disc_constraints(x)

    options = dict(MAXITER=60)
    whole = run(genet.Search(DISC_BOUNDS, n_constraints=1, integrality=DISC_INTEGRALITY, options=options), evaluate)
    search = genet.Search(DISC_BOUNDS, n_constraints=1, integrality=DISC_INTEGRALITY, options=options)
    for _ in range(batches):
        points = search.ask()
        search.tell([disc(x) for x in points], [disc_constraints(x) for x in points])
    search.ask()  # a batch handed out comes out again in the copy
    copied = copier(search)
    assert_same_run(run(copied, evaluate), whole)
    assert_same_run(run(search, evaluate), whole)