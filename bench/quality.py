#!/usr/bin/python3
"""The quality benchmark: genet against scipy's differential_evolution.

Six problems (three constrained design problems, two 30-variable multimodal
functions, an integer quadratic), ten seeds each, at budgets of 10 000 and
100 000 evaluations: genet with its default strategy (restarts), genet as
one run, and differential_evolution at its default settings with maxiter set
so that it evaluates about as many points. Writes docs/benchmarks.md and
docs/benchmarks.png; the runs themselves go to build/quality/results.json.

    python3 bench/quality.py [--jobs N] [--seeds N]

Uses Debian's python3-scipy, python3-numpy and python3-matplotlib (run with
/usr/bin/python3 when another Python comes first in PATH). Takes a few
minutes; not part of the tests.
"""
import argparse
import json
import math
import multiprocessing
import os
import statistics
import subprocess
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "quality")
DRIVER = os.path.join(BUILD, "bench", "genet_quality")
BUDGETS = [10000, 100000]
POPSIZE = 15  # differential_evolution's default

# ------------------------------------------------------------------ problems
# The same problems as bench/quality.cpp. evaluate(x) -> (f, g) with g >= 0
# feasible.


def pressure_vessel(x):
    Ts, Th, R, L = 0.0625 * x[0], 0.0625 * x[1], x[2], x[3]
    g = [Ts - 0.0193 * R, Th - 0.00954 * R,
         math.pi * R * R * L + 4.0 / 3.0 * math.pi * R ** 3 - 1296000.0, 240.0 - L]
    return 0.6224 * Ts * R * L + 1.7781 * Th * R * R + 3.1661 * Ts * Ts * L + 19.84 * Ts * Ts * R, g


def welded_beam(x):
    h, l, t, b = x
    P, L, E, G = 6000.0, 14.0, 30e6, 12e6
    tau1 = P / (math.sqrt(2.0) * h * l)
    M = P * (L + l / 2)
    R = math.sqrt(l * l / 4 + (h + t) ** 2 / 4)
    J = 2 * (math.sqrt(2.0) * h * l * (l * l / 12 + (h + t) ** 2 / 4))
    tau2 = M * R / J
    tau = math.sqrt(tau1 * tau1 + 2 * tau1 * tau2 * l / (2 * R) + tau2 * tau2)
    sigma = 6 * P * L / (b * t * t)
    delta = 4 * P * L ** 3 / (E * t ** 3 * b)
    Pc = 4.013 * E * math.sqrt(t * t * b ** 6 / 36) / (L * L) * (1 - t / (2 * L) * math.sqrt(E / (4 * G)))
    g = [13600 - tau, 30000 - sigma, b - h, 5 - (0.10471 * h * h + 0.04811 * t * b * (14 + l)),
         h - 0.125, 0.25 - delta, Pc - P]
    return 1.10471 * h * h * l + 0.04811 * t * b * (14 + l), g


def speed_reducer(x):
    x1, x2, x3, x4, x5, x6, x7 = x
    a, b = 745 * x4 / (x2 * x3), 745 * x5 / (x2 * x3)
    g = [1 - 27 / (x1 * x2 * x2 * x3), 1 - 397.5 / (x1 * x2 * x2 * x3 * x3),
         1 - 1.93 * x4 ** 3 / (x2 * x3 * x6 ** 4), 1 - 1.93 * x5 ** 3 / (x2 * x3 * x7 ** 4),
         1 - math.sqrt(a * a + 16.9e6) / (110 * x6 ** 3), 1 - math.sqrt(b * b + 157.5e6) / (85 * x7 ** 3),
         1 - x2 * x3 / 40, 1 - 5 * x2 / x1, 1 - x1 / (12 * x2),
         1 - (1.5 * x6 + 1.9) / x4, 1 - (1.1 * x7 + 1.9) / x5]
    f = (0.7854 * x1 * x2 * x2 * (3.3333 * x3 * x3 + 14.9334 * x3 - 43.0934) - 1.508 * x1 * (x6 * x6 + x7 * x7)
         + 7.4777 * (x6 ** 3 + x7 ** 3) + 0.7854 * (x4 * x6 * x6 + x5 * x7 * x7))
    return f, g


def rastrigin(x):
    return float(10.0 * len(x) + np.sum(x * x - 10.0 * np.cos(2 * np.pi * x))), []


def griewank(x):
    i = np.arange(1, len(x) + 1)
    return float(1.0 + np.sum(x * x) / 4000.0 - np.prod(np.cos(x / np.sqrt(i)))), []


QA = np.array([[35, -20, -10, 32, -10], [-20, 40, -6, -31, 32], [-10, -6, 11, -6, -10],
               [32, -31, -6, 38, -20], [-10, 32, -10, -20, 31]], dtype=float)
QC = np.array([15, 27, 36, 18, 12], dtype=float)


def integer_quadratic(x):
    return float(-QC @ x + x @ QA @ x), []


# name: (evaluate, lower, upper, integer flags, number of constraints, best known, label)
PROBLEMS = {
    "pressure_vessel": (pressure_vessel, [1, 1, 10, 10], [99, 99, 200, 200], [1, 1, 0, 0], 4, 6059.714,
                        "pressure vessel (4 var., 2 integer, 4 constr.)"),
    "welded_beam": (welded_beam, [0.1] * 4, [2, 10, 10, 2], [0] * 4, 7, 1.724852,
                    "welded beam (4 var., 7 constr.)"),
    "speed_reducer": (speed_reducer, [2.6, 0.7, 17, 7.3, 7.3, 2.9, 5.0], [3.6, 0.8, 28, 8.3, 8.3, 3.9, 5.5],
                      [0, 0, 1, 0, 0, 0, 0], 11, 2994.471066, "speed reducer (7 var., 1 integer, 11 constr.)"),
    "rastrigin30": (rastrigin, [-5.12] * 30, [5.12] * 30, [0] * 30, 0, 0.0, "Rastrigin (30 var.)"),
    "griewank30": (griewank, [-600] * 30, [600] * 30, [0] * 30, 0, 0.0, "Griewank (30 var.)"),
    "integer_quadratic": (integer_quadratic, [-100] * 5, [100] * 5, [1] * 5, 0, -737.0,
                          "integer quadratic (5 integer var.)"),
}


def gap(problem, f):
    """The gap to the best known value: in % of it, or absolute for a best known 0."""
    best = PROBLEMS[problem][5]
    if f is None:
        return math.inf
    return (f - best) / abs(best) * 100.0 if best != 0 else f - best


# -------------------------------------------------------------------- genet


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DGENET_BENCH=ON", "-DGENET_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD, "genet_quality"], check=True, stdout=subprocess.DEVNULL)


def genet_runs(problem, budget, seeds, config):
    args = [DRIVER, problem, str(budget), f"1-{seeds}", f"config={config}", "trace=1"]
    if config == "single":  # the engine's own run, as before restarts and ranking
        args += ["strategy=single", "rank_after=-1"]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


# ------------------------------------------------------------------ the peer


def de_run(task):
    """One run of differential_evolution; the points it evaluates are counted
    (with constraints, scipy calls the objective of feasible points only:
    its nfev counts those)."""
    from scipy.optimize import NonlinearConstraint, differential_evolution
    problem, budget, seed = task
    evaluate, lower, upper, integer, ncon, _, _ = PROBLEMS[problem]
    dim = len(lower)
    state = {"points": 0, "best": math.inf, "trace": []}

    def note(x, f, g):
        state["points"] += 1
        if all(gj >= 0 for gj in g) and f < state["best"]:
            state["best"] = f
            state["trace"].append([state["points"], f])

    def objective(x):
        f, g = evaluate(x)
        if ncon == 0:
            note(x, f, g)
        return f

    def constraints(x):
        f, g = evaluate(x)
        note(x, f, g)
        return g

    kwargs = {}
    if ncon > 0:
        kwargs["constraints"] = NonlinearConstraint(constraints, 0.0, np.inf)
    if any(integer):
        kwargs["integrality"] = np.array(integer, dtype=bool)
    # popsize * dim points a generation, maxiter generations after the first.
    maxiter = max(1, budget // (POPSIZE * dim) - 1)
    t0 = time.time()
    r = differential_evolution(objective, list(zip(lower, upper)), maxiter=maxiter, popsize=POPSIZE, tol=0,
                               polish=False, seed=seed, **kwargs)
    feasible = ncon == 0 or bool(np.all(np.asarray(constraints(r.x)) >= 0))
    state["points"] -= 0 if ncon == 0 else 1  # the check above
    return {"solver": "de", "config": "de", "problem": problem, "budget": budget, "seed": seed,
            "f": float(r.fun) if feasible else None, "feasible": feasible, "evaluations": state["points"],
            "nfev": int(r.nfev), "x": [float(v) for v in r.x], "trace": state["trace"],
            "seconds": time.time() - t0}


# -------------------------------------------------------------------- report


def summary(runs):
    g = sorted(gap(r["problem"], r["f"]) for r in runs)
    return statistics.median(g), g[-1]


def fmt(problem, v):
    if math.isinf(v):
        return "none"
    if PROBLEMS[problem][5] != 0:
        return f"{v:.3g} %" if abs(v) >= 0.001 else ("0 %" if v == 0 else f"{v:.1e} %")
    return f"{v:.3g}" if abs(v) >= 0.001 else ("0" if v == 0 else f"{v:.1e}")


def best_at(trace, evaluations):
    best = None
    for e, f in trace:
        if e <= evaluations:
            best = f
    return best


def plot(results, path, seeds):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    grid = np.unique(np.round(np.logspace(3, 5, 25)).astype(int))
    fig, axes = plt.subplots(2, 3, figsize=(13, 7.5))
    styles = {"default": ("genet (restarts, default)", "C0"), "single": ("genet (single run)", "C1"),
              "de": ("differential_evolution", "C2")}
    for ax, problem in zip(axes.flat, PROBLEMS):
        for config, (label, colour) in styles.items():
            runs = [r for r in results if r["problem"] == problem and r["config"] == config and r["budget"] == 100000]
            med = []
            for e in grid:
                g = sorted(gap(problem, best_at(r["trace"], e)) for r in runs)
                med.append(statistics.median(g))
            med = np.array(med, dtype=float)
            floor = 1e-9
            ax.plot(grid, np.maximum(med, floor), label=label, color=colour)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(PROBLEMS[problem][6], fontsize=9)
        ax.set_xlabel("evaluations")
        ax.set_ylabel("median gap" + (" (%)" if PROBLEMS[problem][5] != 0 else ""))
        ax.grid(True, which="both", alpha=0.3)
    axes.flat[0].legend(fontsize=8)
    fig.suptitle(f"Median gap to the best known value over {seeds} seeds (values below 1e-9 drawn at 1e-9)")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def write_table(results, path, seeds, seconds):
    lines = []
    add = lines.append
    add("# Benchmarks: solution quality")
    add("")
    add("genet against scipy's `differential_evolution` (scipy "
        + __import__("scipy").__version__ + ") on six problems, "
        f"{seeds} seeds each, at budgets of 10 000 and 100 000 evaluations. Reproduce with")
    add("")
    add("```sh")
    add("/usr/bin/python3 bench/quality.py")
    add("```")
    add("")
    add(f"(builds `build/quality`, runs everything, rewrites this page and `benchmarks.png`; about {seconds:.0f} s on the "
        "development machine with two processes for the peer's runs, most of it the peer's Python evaluations). The problems are written out in `bench/quality.cpp` and, "
        "identically, in `bench/quality.py`.")
    add("")
    add("**Gap** is the distance of the best feasible value found to the best value known: in % of it, or "
        "absolute where the best known value is 0 (Rastrigin, Griewank). *Median* and *worst* are over the seeds.")
    add("")
    add("- **genet default**: `genet::minimize` with default `Options` (the restart strategy), "
        "`max_evaluations` = budget, `MAXITER` out of the way, `generators = GeneratorStart::from_seed(seed)`.")
    add("- **genet single run**: the same with `strategy = Strategy::SingleRun` and `rank_infeasible_after = -1`: one run of the engine, infeasible points discarded (the library's behaviour before restarts).")
    add("- **DE**: `differential_evolution` at its defaults (`popsize` 15, strategy `best1bin`), "
        "`seed` = seed, `maxiter` = budget / (15 × variables) − 1 so that it evaluates about the budget's points, "
        "`tol` = 0 (it does not stop early), `polish` = False; constraints as a `NonlinearConstraint` (g ≥ 0), "
        "integer variables through `integrality`. *points* is what it evaluated (with constraints scipy "
        "evaluates the objective only at feasible points: its `nfev` counts those and is given beside).")
    add("")
    for budget in BUDGETS:
        add(f"## {budget:,} evaluations".replace(",", " "))
        add("")
        add("| problem | best known | genet default: median | worst | genet single run: median | worst "
            "| DE: median | worst | DE points (nfev) |")
        add("|---|---|---|---|---|---|---|---|---|")
        for problem in PROBLEMS:
            cells = [PROBLEMS[problem][6], f"{PROBLEMS[problem][5]:g}"]
            for config in ("default", "single", "de"):
                runs = [r for r in results if r["problem"] == problem and r["config"] == config and r["budget"] == budget]
                med, worst = summary(runs)
                cells += [fmt(problem, med), fmt(problem, worst)]
            de = [r for r in results if r["problem"] == problem and r["config"] == "de" and r["budget"] == budget]
            cells.append(f"{statistics.median(r['evaluations'] for r in de):.0f} "
                         f"({statistics.median(r['nfev'] for r in de):.0f})")
            add("| " + " | ".join(cells) + " |")
        add("")
    add("![median gap against evaluations](benchmarks.png)")
    add("")
    add("The curves are the best value found so far in the 100 000-evaluation runs; a run at 10 000 evaluations "
        "is the same run cut short (neither solver's course depends on the budget). genet's curves begin with its "
        "first iteration (its progress callback reports iterations; the initial population comes before): on the "
        "speed reducer its single run iterates only after some 90 000 evaluations.")
    add("")
    restarts = {}
    for problem in PROBLEMS:
        runs = [r for r in results if r["problem"] == problem and r["config"] == "default" and r["budget"] == 100000]
        restarts[problem] = statistics.median(r["restarts"] for r in runs)
    add("Median restarts of genet's default strategy at 100 000 evaluations: "
        + ", ".join(f"{PROBLEMS[p][6].split(' (')[0]} {v:g}" for p, v in restarts.items()) + ".")
    add("")
    with open(path) as f:
        old = f.read()
    marker = "<!-- notes -->"
    notes = old[old.index(marker):] if marker in old else marker + "\n"
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n" + notes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", type=int, default=2, help="processes for the peer's runs")
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--reuse-peer", action="store_true",
                        help="take the peer's runs from build/quality/results.json instead of running them")
    args = parser.parse_args()
    t0 = time.time()
    build()
    results = []
    for problem in PROBLEMS:
        for budget in BUDGETS:
            for config in ("default", "single"):
                results += genet_runs(problem, budget, args.seeds, config)
    print(f"genet: {len(results)} runs in {time.time() - t0:.1f} s", file=sys.stderr)
    peer_start = time.time()
    if args.reuse_peer:
        with open(os.path.join(BUILD, "results.json")) as f:
            results += [r for r in json.load(f) if r["config"] == "de"]
    else:
        tasks = [(p, b, s) for b in reversed(BUDGETS) for p in PROBLEMS for s in range(1, args.seeds + 1)]
        with multiprocessing.Pool(args.jobs) as pool:
            results += pool.imap_unordered(de_run, tasks)
    peer_seconds = time.time() - peer_start
    print(f"all runs in {time.time() - t0:.1f} s", file=sys.stderr)
    with open(os.path.join(BUILD, "results.json"), "w") as f:
        json.dump(results, f)
    docs = os.path.join(ROOT, "docs")
    path = os.path.join(docs, "benchmarks.md")
    if not os.path.exists(path):
        open(path, "w").close()
    # The whole run's time, also when the peer's runs were reused: theirs
    # shared among the processes.
    genet_seconds = time.time() - t0 - (0 if args.reuse_peer else peer_seconds)
    de_seconds = sum(r["seconds"] for r in results if r["config"] == "de") / args.jobs
    write_table(results, path, args.seeds, genet_seconds + de_seconds)
    plot(results, os.path.join(docs, "benchmarks.png"), args.seeds)
    print(f"wrote {path}", file=sys.stderr)


if __name__ == "__main__":
    main()
