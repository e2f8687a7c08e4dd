"""genet: an evolutionary search for constrained, mixed continuous-integer
black-box problems.

    import genet

    def f(x):                       # a 1-D array: 2 real, 1 whole number
        return (x[0] - 1) ** 2 + (x[1] - 0.5) ** 2 + x[2] ** 2

    def g(x):                       # feasible where every value is >= 0
        return [1 - x[0] ** 2 - x[1] ** 2]

    r = genet.minimize(f, [(-2, 2), (-2, 2), (-5, 5)], constraints=g,
                       integrality=[False, False, True], maxiter=500, seed=1)
    r.x, r.fun, r.success

minimize() runs the whole search; Search hands out the points (ask) and takes
their values (tell). A run is exactly reproducible: the same arguments give
the same result, whatever `workers` evaluate the points. See docs/python.md.
"""

from . import _genet
from ._genet import GeneratorStart, MutationMode, UniformSource
from ._minimize import CheckpointWarning, OptimizeResult, Search, Status, minimize, resume
from ._plotting import plot_convergence, read_report
from ._workers import RemoteTraceback, dask_map

__version__ = _genet.version()

__all__ = [
    "minimize",
    "resume",
    "Search",
    "OptimizeResult",
    "Status",
    "CheckpointWarning",
    "GeneratorStart",
    "MutationMode",
    "UniformSource",
    "dask_map",
    "plot_convergence",
    "read_report",
    "RemoteTraceback",
]
