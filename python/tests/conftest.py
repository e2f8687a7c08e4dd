"""Problems shared by the tests, in Python with the arithmetic of their C++
twins in _genet_testing (the tests' own module, python/tests/native), so that runs can be compared bit for bit."""

import math
import os
from pathlib import Path

import numpy as np
import pytest

import genet
from genet import _arguments, _genet

import _genet_testing  # built with the tests only (python/CMakeLists.txt; scripts/test-python.sh puts it on the path)

DATA = Path(__file__).parent / "data"

# f = (x0 - 1)^2 + (x1 - 0.5)^2 + sum_{i >= 2} x_i^2 inside the unit disc
# 1 - x0^2 - x1^2 >= 0; x2 a whole number.
DISC_BOUNDS = [(-2.0, 2.0), (-2.0, 2.0), (-5.0, 5.0)]
DISC_INTEGRALITY = [False, False, True]


def disc(x):
    f = (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 0.5) * (x[1] - 0.5)
    for i in range(2, len(x)):
        f = f + x[i] * x[i]
    return f


def disc_constraints(x):
    return [1.0 - x[0] * x[0] - x[1] * x[1]]


def disc_together(x):
    return disc(x), disc_constraints(x)


# mixopt_ackley as shipped: 30 whole numbers in [-30, 30], its settings for
# 30 variables, the box restated as 60 constraint values, no box enforced.
ACKLEY_BOUNDS = [(-30.0, 30.0)] * 30
ACKLEY_OPTIONS = dict(NPOP=200, NPOP2=10, MAXITER=100, MAX_TRIES=1000000, TSIZE=2, HLEN=5, CROSS_GATE=0.7,
                      MUT_GATE=0.87, MUTMODE=1, PSTEP0=0.9, PSTEP1=0.5, EPS0=1e-6, EPS1=1e-4, USRC=1, MUT_SCALE=10.0,
                      MUT_GATE2=0.97, GATE_P=0.3, GATE_ITER=2000, NGRID=100, enforce_bounds=False,
                      strategy="restarts")


def ackley(x):
    """The program's routine PROG_MOD, operation for operation."""
    s1 = 0.0
    s2 = 0.0
    for v in x:
        v = float(v)
        s2 = math.cos(v * 6.283186) + s2
        s1 = v * v + s1
    w = 1.0 / len(x)
    e = math.exp(s2 * w)
    f = (math.exp(-(math.sqrt(s1 * w) * 0.2)) * (-20.0) - e) + 22.718282
    g = np.empty(2 * len(x))
    g[0::2] = 30.0 - x
    g[1::2] = x + 30.0
    return f, g


def native(problem, bounds, integrality, options=None, maxiter=None, seed=None, threads=1):
    """The C++ library's minimize() on a problem written in C++."""
    lower, upper = _arguments.box(bounds)
    integer = _arguments.integer_flags(integrality, lower.size)
    o = _arguments.engine_options(options, lower.size, integer, maxiter, seed)
    return _genet_testing.minimize(problem, lower, upper, integer, o, threads)


RESULT_ARRAYS = ("x", "constr", "best_history", "conv_history", "fmean_history")
RESULT_VALUES = ("fun", "nit", "nfev", "outside_box")


def assert_same_run(a, b):
    """The same result, bit for bit."""
    for key in RESULT_ARRAYS:
        assert np.asarray(a[key]).tobytes() == np.asarray(b[key]).tobytes(), key
    for key in RESULT_VALUES:
        assert np.float64(a[key]).tobytes() == np.float64(b[key]).tobytes(), key
    assert int(a["status"]) == int(b["status"])


@pytest.fixture
def calls():
    """A list that the test's functions append their points to."""
    return []


def subprocess_env():
    """The environment of a Python subprocess that imports this genet."""
    paths = [str(Path(genet.__file__).resolve().parent.parent)]
    if os.environ.get("PYTHONPATH"):
        paths.append(os.environ["PYTHONPATH"])
    return {**os.environ, "PYTHONPATH": os.pathsep.join(paths)}


def pytest_report_header(config):
    return f"genet {genet.__version__} from {Path(genet.__file__).parent}"
