#!/usr/bin/env python3
"""The Python module's costs, with Debian's python3:

1. The overhead per evaluation of genet.minimize with a cheap Python
   function (a 10-variable sphere, about a microsecond per call), against
   scipy.optimize.differential_evolution on the same function and about the
   same number of evaluations: the wall time per evaluation less the time of
   the function itself.
2. The speed-up with 2 worker processes on a function of about 10 ms per
   point (a busy wait), and the check that the result does not change.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py

Needs the module (scripts/test-python.sh or scripts/build.sh builds it) and,
for the comparison, python3-scipy. Times are the best of --repeat runs.
"""

import argparse
import multiprocessing
import time

import numpy as np

import genet

N = 10
BOUNDS = [(-5.0, 5.0)] * N


def sphere(x):
    return float(x @ x)


def busy(x):
    """About 10 ms of work per point, in whichever process runs it."""
    end = time.perf_counter() + 0.010
    while time.perf_counter() < end:
        pass
    return float(x @ x)


def best_time(run, repeat):
    best, value = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        value = run()
        best = min(best, time.perf_counter() - start)
    return best, value


def function_time(points, repeat):
    seconds, _ = best_time(lambda: [sphere(x) for x in points], repeat)
    return seconds / len(points)


def overhead(evaluations, repeat):
    print(f"1. Overhead per evaluation: {N}-variable sphere, about {evaluations} evaluations, best of {repeat}")
    points = np.random.default_rng(1).uniform(-5, 5, size=(20000, N))
    per_call = function_time(list(points), repeat)
    print(f"   the function alone:                {per_call * 1e6:7.2f} us per call")

    npop, npop2 = 100, 10
    maxiter = max(1, (evaluations - npop) // npop2)
    seconds, r = best_time(lambda: genet.minimize(sphere, BOUNDS, maxiter=maxiter, options={"NPOP": npop}), repeat)
    rows = [("genet.minimize", seconds, r.nfev)]
    try:
        from scipy.optimize import differential_evolution
    except ImportError:
        differential_evolution = None
        print("   (scipy is not installed: apt-get install python3-scipy for the comparison)")
    if differential_evolution is not None:
        popsize = 10  # 100 points per generation in 10 variables; atol < 0: no early stop
        generations = max(1, evaluations // (popsize * N) - 1)
        seconds, s = best_time(lambda: differential_evolution(sphere, BOUNDS, popsize=popsize, maxiter=generations,
                                                              tol=0, atol=-1, polish=False, seed=1), repeat)
        rows.append(("scipy differential_evolution", seconds, s.nfev))
    for name, seconds, nfev in rows:
        per_eval = seconds / nfev
        print(f"   {name:<32} {per_eval * 1e6:7.2f} us per evaluation ({nfev} evaluations, {seconds:.3f} s), "
              f"overhead {(per_eval - per_call) * 1e6:6.2f} us")


def speedup(repeat):
    options = {"NPOP": 20, "NPOP2": 10}
    maxiter = 10
    print(f"2. Workers on a function of 10 ms per point: NPOP 20, NPOP2 10, {maxiter} iterations, best of {repeat}")
    serial_seconds, serial = best_time(lambda: genet.minimize(busy, BOUNDS, maxiter=maxiter, options=options), repeat)
    parallel_seconds, parallel = best_time(
        lambda: genet.minimize(busy, BOUNDS, maxiter=maxiter, options=options, workers=2), repeat)
    same = all(np.asarray(serial[k]).tobytes() == np.asarray(parallel[k]).tobytes()
               for k in ("x", "fun", "nfev", "best_history", "conv_history", "fmean_history"))
    print(f"   workers=1: {serial_seconds:.3f} s for {serial.nfev} points ({serial_seconds / serial.nfev * 1e3:.2f} ms each)")
    print(f"   workers=2: {parallel_seconds:.3f} s, speed-up {serial_seconds / parallel_seconds:.2f}; "
          f"the same result: {same}")
    # What two processes give on this machine now, without a search: the
    # same number of points in one map (a shared machine gives less than 2).
    points = list(np.zeros((serial.nfev, N)))
    alone, _ = best_time(lambda: [busy(x) for x in points], repeat)
    with multiprocessing.Pool(2) as pool:
        pool.map(busy, points[:2])  # the processes started
        mapped, _ = best_time(lambda: pool.map(busy, points, chunksize=1), repeat)
    print(f"   the machine's ceiling, pool.map of {len(points)} points on 2 processes: speed-up {alone / mapped:.2f}")
    if not same:
        raise SystemExit("the result depends on the workers")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--evaluations", type=int, default=100000, help="evaluations of the overhead runs")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each measurement; the best counts")
    args = parser.parse_args()
    print(f"genet {genet.__version__} from {genet.__file__}")
    overhead(args.evaluations, args.repeat)
    speedup(args.repeat)


if __name__ == "__main__":
    main()
