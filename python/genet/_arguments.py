"""Checks and conversions of the arguments of minimize() and Search.

Everything here runs before the first evaluation: a wrong bounds,
integrality, seed or options argument is refused with a TypeError or a
ValueError that names it. What is of the right type is held to its rules by
the library's own check (_genet.check), whose messages name the arguments
as Python gives them.
"""

import numbers
from collections.abc import Mapping

import numpy as np

from . import _genet

# The library's plain settings from its table (_genet.SETTINGS: name, kind,
# lowest, highest, doc): kind (int, int64, real, bool, enum: a member of the
# field's enum or its number) says how a value is taken here, and the
# library's check() holds it to its range. Every field of the library's
# Options is an option except `progress` (minimize's callback) and
# `threads` (minimize's workers); the checkpoint settings are minimize's own
# (its loop writes the checkpoints), held to the table's ranges here.
TABLE = {name: (kind, lowest, highest) for name, kind, lowest, highest, _ in _genet.SETTINGS}
CHECKPOINT_SETTINGS = ("checkpoint", "checkpoint_iterations", "checkpoint_seconds")
PLAIN_SETTINGS = tuple(name for name in TABLE if name != "threads" and name not in CHECKPOINT_SETTINGS)
OTHER_SETTINGS = ("coordinates", "start", "generators", "enforce_bounds", "target", "strategy", "adaptive")
# The settings of the adaptive differential evolution (options['adaptive'], a
# dict): the fields of the library's AdaptiveDESettings, by kind.
_ADAPTIVE = _genet.AdaptiveDESettings()
ADAPTIVE = {name: "int" if isinstance(getattr(_ADAPTIVE, name), int) else "real"
            for name in dir(_ADAPTIVE) if not name.startswith("_")}
SETTINGS = PLAIN_SETTINGS + OTHER_SETTINGS + CHECKPOINT_SETTINGS
REPLACED_SETTINGS = {
    "progress": "give minimize's `callback` argument instead",
    "threads": "give minimize's `workers` argument instead",
}
STRATEGIES = {
    "adaptive": _genet.Strategy.AdaptiveDE,
    "adaptivede": _genet.Strategy.AdaptiveDE,
    "restarts": _genet.Strategy.Restarts,
    "single": _genet.Strategy.SingleRun,
    "singlerun": _genet.Strategy.SingleRun,
}
COORDINATES = {
    "relative": _genet.CoordinateMode.Relative,
    "real": _genet.CoordinateMode.Real,
    "grid": _genet.CoordinateMode.Grid,
}

# What the library's fields hold, by the table's kinds.
_INT_RANGE = {"int": (-(2**31), 2**31 - 1), "int64": (-(2**63), 2**63 - 1)}
_INT_MIN, _INT_MAX = _INT_RANGE["int"]


def _is_int(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def _is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def _float_array(value, name, what):
    """`value` as a float array; TypeError for what is not numbers, ValueError for a ragged shape."""
    try:
        return np.asarray(value, dtype=float)
    except (TypeError, ValueError) as error:
        text = str(error)
        if "sequence" in text or "inhomogeneous" in text:
            raise ValueError(f"{name} must be {what}: its rows differ in length ({text})") from None
        raise TypeError(f"{name} must be {what}: {text}") from None


def box(bounds):
    """The lower and upper bounds as two float arrays, from (low, high) pairs,
    two arrays (lows, highs) or an object with .lb and .ub."""
    what = "(low, high) pairs, one per variable, or two arrays of lows and highs, or an object with .lb and .ub"
    if bounds is None or isinstance(bounds, (str, bytes)):
        raise TypeError(f"bounds must be {what}; got {type(bounds).__name__}")
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):
        lb = _float_array(bounds.lb, "bounds.lb", "numbers")
        ub = _float_array(bounds.ub, "bounds.ub", "numbers")
        try:
            lb, ub = np.broadcast_arrays(lb, ub)
        except ValueError:
            raise ValueError(f"bounds.lb (shape {lb.shape}) and bounds.ub (shape {ub.shape}) differ in size") from None
        if lb.ndim != 1:
            raise ValueError(f"bounds.lb and bounds.ub must give one bound per variable (1-D); their shape is {lb.shape}")
        lower, upper = lb.copy(), ub.copy()
    else:
        a = _float_array(bounds, "bounds", what)
        if a.ndim == 2 and a.shape[1] == 2:
            lower, upper = a[:, 0].copy(), a[:, 1].copy()
        elif a.ndim == 2 and a.shape[0] == 2:
            lower, upper = a[0].copy(), a[1].copy()
        else:
            raise ValueError(f"bounds has shape {a.shape}: give {what} (shape (n, 2) or (2, n))")
    return lower, upper


def constraint_count(n_constraints):
    """Search's n_constraints as an int; the library's own check tells its
    range."""
    if not _is_int(n_constraints):
        raise ValueError(f"n_constraints = {n_constraints!r}: must be an int")
    return int(n_constraints)


def integer_flags(integrality, n):
    """One bool per variable: True for a whole-number variable."""
    if integrality is None:
        return [False] * n
    a = np.asarray(integrality)
    if a.dtype.kind not in "bui":
        raise TypeError(f"integrality must be booleans (or 0 and 1), one per variable; got {a.dtype} values")
    if a.ndim == 0:
        a = np.full(n, a)
    if a.shape != (n,):
        raise ValueError(f"integrality has shape {a.shape}: the bounds give {n} variables, so one flag each: ({n},)")
    if a.dtype.kind != "b" and not np.isin(a, (0, 1)).all():
        raise ValueError("integrality must be booleans, or 0 and 1")
    return [bool(v) for v in a]


def generator_start(seed):
    """The generators' start for `seed`: None is the system's own start (the
    same run as its programs), an int gives a start of its own."""
    if seed is None:
        return _genet.GeneratorStart()
    if isinstance(seed, _genet.GeneratorStart):
        return seed
    if not _is_int(seed):
        raise TypeError(f"seed must be None, an int or a genet.GeneratorStart; got {type(seed).__name__}")
    if not 0 <= int(seed) < 2**64:
        raise ValueError(f"seed = {seed}: must be in 0 .. 2**64 - 1")
    return _genet.GeneratorStart.from_seed(int(seed))


def _value(key, value, kind):
    """`value` as a field of the library's `kind` holds it (the table's
    kinds); TypeError for another type, ValueError beyond the field."""
    if kind == "bool":
        if not isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{key} must be True or False; got {type(value).__name__}")
        return bool(value)
    if kind == "real":
        if not _is_real(value):
            raise TypeError(f"{key} must be a real number; got {type(value).__name__}")
        return float(value)
    if not _is_int(value):
        raise TypeError(f"{key} must be an int; got {type(value).__name__}")
    low, high = _INT_RANGE[kind]
    if not low <= int(value) <= high:
        raise ValueError(f"{key} = {value}: out of the range of the engine's integers")
    return int(value)


def _enum(key, value, enum):
    """`value` as a member of the library's `enum`: a member, or its number
    (the library's check() tells the numbers it takes)."""
    if isinstance(value, enum):
        return value
    if not _is_int(value):
        raise TypeError(f"{key} must be a genet.{enum.__name__} or its number; got {type(value).__name__}")
    return enum(_value(key, value, "int"))


def _setting(o, name, value, n):
    """Sets one engine setting on the library's options `o`, checking its type."""
    key = f"options[{name!r}]"
    if name in PLAIN_SETTINGS or name == "enforce_bounds":
        kind = TABLE.get(name, ("bool",))[0]
        setattr(o, name, _enum(key, value, type(getattr(o, name))) if kind == "enum" else _value(key, value, kind))
    elif name == "strategy":
        if isinstance(value, _genet.Strategy):
            o.strategy = value
        elif isinstance(value, str) and value.lower() in STRATEGIES:
            o.strategy = STRATEGIES[value.lower()]
        else:
            raise ValueError(f"{key} = {value!r}: must be 'adaptive', 'restarts' or 'single'")
    elif name == "adaptive":
        if not isinstance(value, Mapping):
            raise TypeError(f"{key} must be a dict of the adaptive method's settings; got {type(value).__name__}")
        a = o.adaptive
        for sub, v in value.items():
            subkey = f"{key}[{sub!r}]"
            if sub in ADAPTIVE:
                setattr(a, sub, _value(subkey, v, ADAPTIVE[sub]))
            else:
                raise ValueError(f"{subkey}: not a setting of the adaptive method (one of "
                                 + ", ".join(ADAPTIVE) + ")")
        o.adaptive = a
    elif name in CHECKPOINT_SETTINGS:
        pass  # minimize's own: see checkpoint_settings()
    elif name == "target":
        if value is not None and not _is_real(value):
            raise TypeError(f"{key} must be None or a real number; got {type(value).__name__}")
        o.target = None if value is None else float(value)
    elif name == "coordinates":
        if isinstance(value, _genet.CoordinateMode):
            o.coordinates = value
        elif isinstance(value, str) and value.lower() in COORDINATES:
            o.coordinates = COORDINATES[value.lower()]
        else:
            raise ValueError(f"{key} = {value!r}: must be one of 'relative', 'real', 'grid'")
    elif name == "start":
        if value is None:
            o.start = []
            return
        start = _float_array(value, key, "a point: one number per variable")
        if start.shape != (n,):
            raise ValueError(f"{key} has shape {start.shape}: a point has one value per variable, ({n},)")
        o.start = [float(v) for v in start]
    elif name == "generators":
        if isinstance(value, _genet.GeneratorStart):
            o.generators = value
        elif isinstance(value, (tuple, list)) and len(value) == 2 and _is_int(value[0]) and _is_real(value[1]):
            if not _INT_MIN <= int(value[0]) <= _INT_MAX:
                raise ValueError(f"{key}: unirand = {value[0]}: out of the range of the engine's integers")
            o.generators = _genet.GeneratorStart(int(value[0]), float(value[1]))
        else:
            raise TypeError(f"{key} must be a genet.GeneratorStart or a pair (unirand, qnd)")


def engine_options(options, n, integer, maxiter, seed):
    """The library's Options from minimize's arguments."""
    if options is None:
        options = {}
    if not isinstance(options, Mapping):
        raise TypeError(f"options must be a dict of the engine's settings by name; got {type(options).__name__}")
    replaced = [name for name in options if name in REPLACED_SETTINGS]
    if replaced:
        name = replaced[0]
        raise ValueError(f"options[{name!r}]: {REPLACED_SETTINGS[name]}")
    unknown = [name for name in options if name not in SETTINGS]
    if unknown:
        raise ValueError(
            f"options: unknown setting{'s' if len(unknown) > 1 else ''} {', '.join(map(repr, unknown))}; "
            f"the settings are {', '.join(SETTINGS)}")
    o = _genet.Options()
    for name, value in options.items():
        _setting(o, name, value, n)
    if maxiter is not None:
        if not _is_int(maxiter):
            raise TypeError(f"maxiter must be an int; got {type(maxiter).__name__}")
        if "MAXITER" in options and options["MAXITER"] != maxiter:
            raise ValueError(f"maxiter = {maxiter} and options['MAXITER'] = {options['MAXITER']}: give one of them")
        _setting(o, "MAXITER", maxiter, n)
    if seed is not None and "generators" in options:
        raise ValueError("seed and options['generators'] both set the generators' start: give one of them")
    if "generators" not in options:
        o.generators = generator_start(seed)
    return o


def checkpoint_settings(options):
    """(path, every so many iterations, every so many seconds) from the
    options, or (None, 0, 0)."""
    if not isinstance(options, Mapping):
        return None, 0, 0.0  # engine_options() says what is wrong with it
    path = options.get("checkpoint")
    if path is not None and not isinstance(path, (str, bytes)) and not hasattr(path, "__fspath__"):
        raise TypeError(f"options['checkpoint'] must be a path; got {type(path).__name__}")
    every = []
    for name in ("checkpoint_iterations", "checkpoint_seconds"):
        kind, lowest, highest = TABLE[name]
        key = f"options[{name!r}]"
        value = _value(key, options.get(name, 0), kind)
        if not lowest <= value <= highest:
            raise ValueError(f"{key} = {value!r}: must be in {lowest} .. {highest}")
        every.append(value)
    return (None if path is None else str(path)), every[0], every[1]
