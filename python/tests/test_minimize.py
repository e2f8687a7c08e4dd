import pickle
import re
import traceback

import numpy as np
import pytest

import genet
from conftest import (ACKLEY_BOUNDS, ACKLEY_OPTIONS, DATA, DISC_BOUNDS, DISC_INTEGRALITY, ackley, assert_same_run,
                      disc, disc_constraints, disc_together, native)
from genet import _genet

import _genet_testing


# ------------------------------------------------- the C++ library's results


@pytest.mark.parametrize("seed", [None, 7])
@pytest.mark.parametrize("shape", ["constraints", "pair"])
def test_a_python_function_gives_the_run_of_the_library_with_the_same_function_in_cpp(seed, shape):
    kwargs = dict(constraints=disc_constraints) if shape == "constraints" else {}
    fun = disc if shape == "constraints" else disc_together
    r = genet.minimize(fun, DISC_BOUNDS, integrality=DISC_INTEGRALITY, maxiter=300, seed=seed, **kwargs)
    expected = native("disc", DISC_BOUNDS, DISC_INTEGRALITY, maxiter=300, seed=seed)
    assert_same_run(r, expected)
    assert r.status == genet.Status.MaxIterations and r.nit == 300


@pytest.mark.parametrize("fun", [ackley, _genet_testing.ackley], ids=["python", "cpp-routine"])
def test_the_programs_settings_and_problem_give_the_programs_run(fun):
    r = genet.minimize(fun, ACKLEY_BOUNDS, integrality=True, options=ACKLEY_OPTIONS)
    assert_same_run(r, native("ackley", ACKLEY_BOUNDS, True, ACKLEY_OPTIONS, threads=2))
    # mixopt_ackley's report file: the final block and every progress record.
    assert f"{r.fun:.15E}" == "1.715409538860513E-07"
    assert r.x.tolist() == [0.0] * 30
    assert r.nfev == 1200 and r.nit == 100
    report = genet.read_report(DATA / "mixopt_ackley_z_result.txt")
    assert report["iteration"].tolist() == list(range(1, 101))
    np.testing.assert_allclose(r.best_history, report["best"], rtol=1e-14)
    np.testing.assert_allclose(r.conv_history, report["conv"], rtol=1e-14)


def test_seed_none_is_the_systems_own_start_and_an_int_seed_a_start_of_its_own():
    own = genet.GeneratorStart()
    assert (own.unirand, own.qnd) == (1, 28395403264.0)
    run = lambda **kw: genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, maxiter=50, **kw)
    assert_same_run(run(seed=None), run(options={"generators": own}))
    assert_same_run(run(seed=5), run(options={"generators": genet.GeneratorStart.from_seed(5)}))
    assert_same_run(run(seed=5), run(seed=5))
    assert run(seed=5).best_history.tobytes() != run(seed=6).best_history.tobytes()
    assert genet.GeneratorStart.from_seed(5) != genet.GeneratorStart.from_seed(6)


# ----------------------------------------------------------------- results


def test_the_result_is_a_dict_with_attributes_and_arrays_per_iteration():
    r = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY, maxiter=40)
    assert set(r) == {"x", "fun", "constr", "success", "status", "message", "nit", "nfev", "outside_box", "restarts",
                      "best_history", "conv_history", "fmean_history"}
    assert r["x"] is r.x and r.success is True and r.message == "MAXITER iterations done"
    assert isinstance(r.status, genet.Status) and r.status == 1
    assert r.x.shape == (3,) and r.constr.shape == (1,) and r.x[2] == round(r.x[2])
    assert r.constr[0] == disc_constraints(r.x)[0] >= 0 and r.fun == disc(r.x)
    for key in ("best_history", "conv_history", "fmean_history"):
        assert isinstance(r[key], np.ndarray) and r[key].shape == (40,)
    assert r.best_history[-1] == r.fun and (np.diff(r.best_history) <= 0).all()
    assert "fun: " in repr(r)
    restored = pickle.loads(pickle.dumps(r))
    assert restored.keys() == r.keys() and restored.x.tolist() == r.x.tolist() and restored.status == r.status


def test_without_a_feasible_point_there_is_no_x():
    r = genet.minimize(disc, DISC_BOUNDS, constraints=lambda x: [-1.0], options={"MAX_TRIES": 30,
                                                                                 "strategy": "restarts"})
    assert r.status == genet.Status.NoFeasiblePoint and not r.success
    assert r.x is None and r.constr is None and np.isnan(r.fun) and r.nfev == 30


def test_a_nan_from_fun_makes_the_point_infeasible(calls):
    def nan_right(x):
        return float("nan") if x[0] > 0 else disc(x)

    # The engine: it discards every infeasible point alike (the default method
    # ranks a point whose value is not a number behind every violation).
    engine = {"strategy": "restarts"}
    r = genet.minimize(nan_right, DISC_BOUNDS, maxiter=100, options=engine)
    expected = genet.minimize(disc, DISC_BOUNDS, constraints=lambda x: [-x[0]], maxiter=100, options=engine)
    for key in ("x", "fun", "best_history", "conv_history", "fmean_history", "nfev"):
        assert np.asarray(r[key]).tobytes() == np.asarray(expected[key]).tobytes(), key
    assert r.x[0] <= 0


@pytest.mark.parametrize("options, status, check", [
    ({"target": 0.5}, genet.Status.Target, lambda r: r.fun <= 0.5),
    ({"max_evaluations": 250}, genet.Status.MaxEvaluations, lambda r: r.nfev >= 250),
    ({"MAXITER": 0}, genet.Status.MaxIterations, lambda r: r.nit == 0 and r.best_history.size == 0),
])
def test_each_stop_condition_ends_the_search_with_its_status(options, status, check):
    r = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, options=options)
    assert r.status == status and r.success and check(r)


@pytest.mark.parametrize("stop", ["true", "stop-iteration"])
def test_the_callback_sees_every_iteration_and_stops_the_search(stop):
    seen = []

    def callback(intermediate_result):
        seen.append(dict(intermediate_result))
        if intermediate_result.nit == 5:
            if stop == "true":
                return True
            raise StopIteration

    r = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, maxiter=50, callback=callback)
    assert r.status == genet.Status.Callback and not r.success and r.nit == 5
    assert [s["nit"] for s in seen] == [1, 2, 3, 4, 5]
    assert [s["fun"] for s in seen] == r.best_history.tolist()
    assert [s["CONV"] for s in seen] == r.conv_history.tolist()
    assert [s["FMEAN"] for s in seen] == r.fmean_history.tolist()
    assert seen[-1]["x"].tolist() == r.x.tolist() and seen[-1]["nfev"] == r.nfev
    assert all(disc(s["x"]) == s["fun"] for s in seen)


def test_an_exception_from_the_callback_reaches_the_caller():
    def callback(intermediate_result):
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        genet.minimize(disc, DISC_BOUNDS, maxiter=5, callback=callback)


# ----------------------------------------------------------------- arguments


class Box:
    def __init__(self, lb, ub):
        self.lb, self.ub = lb, ub


@pytest.mark.parametrize("bounds", [
    [(-2, 2), (-2, 2), (-5, 5)],
    ([-2, -2, -5], [2, 2, 5]),
    np.array([[-2, -2, -5], [2, 2, 5]]),
    Box([-2, -2, -5], [2, 2, 5]),
], ids=["pairs", "two-arrays", "2xn-array", "lb-ub"])
def test_every_form_of_bounds_gives_the_same_run(bounds):
    run = lambda b: genet.minimize(disc, b, constraints=disc_constraints, maxiter=30)
    assert_same_run(run(bounds), run(DISC_BOUNDS))


def test_scipy_bounds_are_taken():
    optimize = pytest.importorskip("scipy.optimize")
    run = lambda b: genet.minimize(disc, b, constraints=disc_constraints, maxiter=30)
    assert_same_run(run(optimize.Bounds([-2, -2, -5], [2, 2, 5])), run(DISC_BOUNDS))


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(bounds=None), TypeError, "bounds"),
    (dict(bounds="ab"), TypeError, "bounds"),
    (dict(bounds=[("a", 1), (0, 1)]), TypeError, "bounds"),
    (dict(bounds=[(0, 1, 2)] * 3), ValueError, "bounds has shape (3, 3)"),
    (dict(bounds=[(0, 1), (0,)]), ValueError, "bounds"),
    (dict(bounds=[]), ValueError, "bounds"),
    (dict(bounds=[(0, 1), (2, 1)]), ValueError,
     "the low bound of bounds[1] = 2: is above the high bound of bounds[1] = 1"),
    (dict(bounds=[(0, np.inf), (0, 1)]), ValueError, "bounds[0]"),
    (dict(bounds=Box([0, 0], [1, 1, 1])), ValueError, "bounds.lb"),
    (dict(integrality=[True, False]), ValueError, "integrality has shape (2,)"),
    (dict(integrality=[0.5, 1, 0]), TypeError, "integrality"),
    (dict(integrality=[2, 0, 0]), ValueError, "integrality"),
    (dict(integrality=True, options={"coordinates": "relative"}), ValueError,
     "integrality[0] = True: integer variables need options['coordinates'] = 'real' or 'grid'"),
    (dict(options={"NPOP": 50, "POPSIZE": 3, "tol": 1}), ValueError, "'POPSIZE', 'tol'"),
    (dict(options={"threads": 2}), ValueError, "workers"),
    (dict(options={"progress": print}), ValueError, "callback"),
    (dict(options={"checkpoint_iterations": -1}), ValueError, "options['checkpoint_iterations']"),
    (dict(options={"strategy": "sometimes"}), ValueError, "options['strategy']"),
    (dict(options=[("NPOP", 5)]), TypeError, "options"),
    (dict(options={"NPOP": 5.5}), TypeError, "options['NPOP']"),
    (dict(options={"CROSS_GATE": "0.7"}), TypeError, "options['CROSS_GATE']"),
    (dict(options={"enforce_bounds": 1}), TypeError, "options['enforce_bounds']"),
    (dict(options={"coordinates": "polar"}), ValueError, "options['coordinates']"),
    (dict(options={"start": [0, 0]}), ValueError, "options['start']"),
    (dict(options={"start": [0, 0, 9]}), ValueError, "options['start'][2]"),
    (dict(options={"NPOP": 0}), ValueError, "options['NPOP'] = 0"),
    (dict(options={"CROSS_GATE": 1.5}), ValueError, "options['CROSS_GATE'] = 1.5"),
    (dict(options={"MUTMODE": 3}), ValueError, "options['MUTMODE'] = 3: must be in 0 .. 2"),
    (dict(options={"USRC": "qnd"}), TypeError, "options['USRC'] must be a genet.UniformSource or its number"),
    (dict(options={"generators": (0, 1.0)}), ValueError, "options['generators'].unirand = 0"),
    (dict(options={"adaptive": {"memory": 0}}), ValueError,
     "options['adaptive']['memory'] = 0: must be in 1 .. 100000"),
    (dict(options={"max_evaluations": -1}), ValueError, "options['max_evaluations'] = -1: must be at least 0"),
    (dict(options={"generators": (2**31, 1.0)}), ValueError, "options['generators']: unirand = 2147483648"),
    (dict(maxiter=10, options={"MAXITER": 20}), ValueError, "maxiter"),
    (dict(maxiter=-1), ValueError, "options['MAXITER'] = -1"),
    (dict(maxiter=2.0), TypeError, "maxiter"),
    (dict(seed=-1), ValueError, "seed"),
    (dict(seed=1.5), TypeError, "seed"),
    (dict(seed=1, options={"generators": genet.GeneratorStart()}), ValueError, "seed"),
    (dict(workers=0), ValueError, "workers"),
    (dict(workers="all"), TypeError, "workers"),
    (dict(constraints=[1, 2]), TypeError, "constraints"),
    (dict(callback=3), TypeError, "callback"),
])
def test_a_wrong_argument_is_refused_by_name_before_any_evaluation(kwargs, error, words, calls):
    kwargs = {"bounds": DISC_BOUNDS, **kwargs}
    with pytest.raises(error) as raised:
        genet.minimize(lambda x: calls.append(x) or 0.0, **kwargs)
    assert words in str(raised.value)
    assert calls == []


def test_fun_must_be_callable():
    with pytest.raises(TypeError, match="fun must be callable"):
        genet.minimize(3.0, DISC_BOUNDS)


def no_return(x):
    1.0 - x[0] * x[0]  # the value is computed, and not returned


@pytest.mark.parametrize("fun, constraints, error, words", [
    (lambda x: [1.0, 2.0], None, TypeError, "fun must be a real number"),
    (lambda x: np.array([1.0, 2.0]), None, TypeError, "shape (2,)"),
    (lambda x: "1.0", None, TypeError, "fun must be a real number"),
    (no_return, None, TypeError, "fun must be a real number (or fun a pair (f, g)); it returned NoneType"),
    (lambda x: (1.0, 2.0, 3.0), None, TypeError, "tuple of length 3"),
    (lambda x: (1.0, [[1.0, 2.0]]), None, ValueError, "fun's g"),
    (lambda x: (1.0, ["a"]), None, TypeError, "fun's g"),
    # numpy reads None as NaN: every point would be infeasible, without a word.
    (lambda x: (1.0, None), None, TypeError, "fun's g must be an array of real numbers; it returned None"),
    (lambda x: (1.0, [1.0, None]), None, TypeError, "fun's g must be an array of real numbers; it returned None "
                                                     "at index 1"),
    (disc, no_return, TypeError, "constraints must be an array of real numbers; it returned None"),
    (disc, lambda x: np.array([None, 0.5]), TypeError, "constraints must be an array of real numbers; it returned "
                                                       "None at index 0"),
])
def test_what_fun_and_constraints_return_is_checked_at_the_first_point(fun, constraints, error, words, calls):
    def counted(function):
        def call(x):
            calls.append(x)
            return function(x)
        return call

    if constraints is None:
        fun = counted(fun)
    else:
        constraints = counted(constraints)
    with pytest.raises(error, match=re.escape(words)):
        genet.minimize(fun, DISC_BOUNDS, constraints=constraints)
    assert len(calls) == 1


def test_a_nan_constraint_value_is_a_violation_and_no_error():
    r = genet.minimize(disc, DISC_BOUNDS, constraints=lambda x: [1.0, np.nan if x[0] > 0 else 0.0], maxiter=5,
                       seed=2)
    assert r.success and r.x[0] <= 0


@pytest.mark.parametrize("fun, constraints, words", [
    (lambda x: (disc(x), [1.0] * (1 + (x[0] > 0))), None, "constraint values at this point"),
    (disc, lambda x: [1.0] * (1 + (x[0] > 0)), "constraint values at this point"),
    (lambda x: (disc(x), [1.0]) if x[0] > 0 else disc(x), None, "pair (f, g)"),
])
def test_the_constraint_values_keep_the_count_of_the_first_point(fun, constraints, words):
    with pytest.raises((ValueError, TypeError), match=words.replace("(", r"\(").replace(")", r"\)")):
        genet.minimize(fun, DISC_BOUNDS, constraints=constraints, seed=3)


def test_fun_is_called_only_where_the_constraints_hold(calls):
    def counted(x):
        calls.append(x.copy())
        return disc(x)

    r = genet.minimize(counted, DISC_BOUNDS, constraints=disc_constraints, maxiter=20)
    assert 0 < len(calls) < r.nfev
    assert all(disc_constraints(x)[0] >= 0 for x in calls)


def test_the_points_are_in_the_box_and_whole_where_integral(calls):
    def counted(x):
        calls.append(x.copy())
        return disc(x)

    genet.minimize(counted, DISC_BOUNDS, integrality=DISC_INTEGRALITY, maxiter=50)
    points = np.array(calls)
    assert (points >= [-2, -2, -5]).all() and (points <= [2, 2, 5]).all()
    assert (points[:, 2] == np.round(points[:, 2])).all()


def test_every_engine_setting_is_taken():
    options = dict(NPOP=30, NPOP2=6, MAXITER=20, MAX_TRIES=5000, TSIZE=3, HLEN=4, CROSS_GATE=0.6, MUT_GATE=0.8,
                   MUTMODE=2, PSTEP0=0.8, PSTEP1=0.4, EPS0=1e-8, EPS1=1e-6, PERC_LIMIT=2.0, USRC=2, MUT_SCALE=5.0,
                   MUT_GATE2=0.95, GATE_P=0.5, GATE_ITER=10, NGRID=50, coordinates="grid", start=[0.5, 0.5, 1],
                   generators=(12345, 777.0), enforce_bounds=True, target=None, max_evaluations=0, max_seconds=0.0,
                   strategy="single", restart_patience=50, restart_tolerance=1e-5, restart_growth=1.5,
                   restart_growth_limit=4, restart_from_best=True, rank_infeasible_after=20,
                   adaptive=dict(evaluations_per_variable=500, population_per_variable=10, population_scale=1.0,
                                 min_population=5, archive=1.0, memory=4, pbest=0.2, epsilon_quantile=0.3,
                                 epsilon_share=0.1, epsilon_power=3, tolerance=1e-6, patience=20))
    assert set(options) | set(genet._arguments.CHECKPOINT_SETTINGS) == set(genet._arguments.SETTINGS)
    r = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY,
                       options=options)
    assert_same_run(r, native("disc", DISC_BOUNDS, DISC_INTEGRALITY, options))
    # Grid coordinates: every variable on NGRID steps across its box.
    steps = (r.x - [0, 0, 0]) / [4 / 50, 4 / 50, 10 / 50]
    assert r.nit == 20 and np.allclose(steps, np.round(steps), rtol=0, atol=1e-9)


def test_the_enum_settings_take_their_members_or_their_numbers():
    def run(**options):
        return genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, maxiter=20,
                              options=dict(strategy="single", **options))

    assert_same_run(run(MUTMODE=genet.MutationMode.WhereBest, USRC=genet.UniformSource.Qnd), run(MUTMODE=2, USRC=2))
    assert_same_run(run(MUTMODE=genet.MutationMode.Off), run(MUTMODE=0))


def test_an_exception_from_fun_reaches_the_caller_with_its_traceback():
    def failing_objective(x):
        raise ZeroDivisionError("no value here")

    with pytest.raises(ZeroDivisionError, match="no value here") as raised:
        genet.minimize(failing_objective, DISC_BOUNDS)
    frames = [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]
    assert frames[-1] == "failing_objective"


def test_ctrl_c_stops_the_search_and_keeps_the_best_point(calls):
    def interrupted(x):
        calls.append(x)
        if len(calls) == 400:
            raise KeyboardInterrupt
        return disc(x)

    with pytest.raises(KeyboardInterrupt) as raised:
        genet.minimize(interrupted, DISC_BOUNDS, constraints=disc_constraints, maxiter=1000)
    r = raised.value.result
    assert r.status == genet.Status.Stopped and not r.success and "interrupted" in r.message
    assert 0 < r.nit < 1000 and r.x is not None and r.fun == disc(r.x) == r.best_history[-1]


def test_the_version_and_the_statuses_are_the_librarys():
    assert genet.__version__ == _genet.version() and genet.__version__.count(".") == 2
    assert {s.name: int(s) for s in genet.Status} == {k: int(v) for k, v in _genet.Status.__members__.items()}
    assert _genet.status_message(genet.Status.Target) == "the best value reached the target"


def test_minimize_writes_checkpoints_and_resume_ends_as_the_search_never_stopped(tmp_path):
    path = tmp_path / "disc.ckpt"
    options = dict(MAXITER=80, strategy="restarts")
    whole = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY,
                           options=options)
    stopped = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY,
                             options=dict(options, max_evaluations=300, checkpoint=str(path), checkpoint_iterations=5))
    assert stopped.status == genet.Status.MaxEvaluations
    assert_same_run(genet.resume(path, disc, constraints=disc_constraints), whole)
    with pytest.raises(ValueError, match="come from the checkpoint"):
        genet.resume(path, disc, constraints=disc_constraints, options={"NPOP": 5})


def test_the_default_run_ends_by_itself_converged():
    r = genet.minimize(disc, DISC_BOUNDS, constraints=disc_constraints, integrality=DISC_INTEGRALITY, seed=3)
    assert r.status == genet.Status.Converged and r.success
    assert r.nfev < 10000 * 3  # within the default budget of 10 000 evaluations per variable
    assert r.restarts >= 1 and r.x[2] == 0.0
    with pytest.raises(ValueError, match=r"options\['adaptive'\]\['speed'\]"):
        genet.minimize(disc, DISC_BOUNDS, options={"adaptive": {"speed": 1}})
