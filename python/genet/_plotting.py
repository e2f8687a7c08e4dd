"""Convergence plots: of a result, or of the progress records of a console
program's report file 21."""

import os
import re
import stat

import numpy as np

_MATPLOTLIB_MISSING = ("genet's plots need matplotlib, which is not installed "
                       "(Debian: apt-get install python3-matplotlib)")

# The progress records of report file 21, in code page 1251: a head with the
# iteration and the best value (the value may go on the next line), then the
# convergence parameter.
#   "          12 итерация  значение целевой функции -  -1092.77155386083"
#   " значение параметра области сходимости -  5.6E-004"
#   "           1  iteration  value of the goal function_ is -"
#   "   18.7438372517606"
#   " value of the convergence domain parameter is -   47.8333333333333"
_HEAD = re.compile(r"^\s*(\d+)\s+(?:итерация\s+значение целевой функции|iteration\s+value of the goal function_ is)"
                   r"\s*-\s*(\S*)\s*$")
_CONV = re.compile(r"^\s*(?:значение параметра области сходимости|value of the convergence domain parameter is)"
                   r"\s*-\s*(\S*)\s*$")


def _number(text):
    try:
        return float(text)
    except ValueError:
        return float("nan")  # a field the report could not fill


# The largest report read, in bytes: some 38 times the report 21 of the
# longest shipped run (contopt_griewank, 200000 records of about 139 bytes).
_REPORT_LIMIT = 2**30


def _report_text(path):
    """The text of a report file: its code page 1251 bytes as the programs
    write them, or UTF-8 (as iconv converts them). Only a regular file of at
    most _REPORT_LIMIT bytes is read: a FIFO or a device could block or never
    end."""
    # O_NONBLOCK: opening a FIFO waits for a writer otherwise.
    fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    try:
        status = os.fstat(fd)
        if not stat.S_ISREG(status.st_mode):
            mode = status.st_mode
            kind = "a directory" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode) else \
                "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else "not a regular file"
            raise ValueError(f"{os.fsdecode(path)}: {kind}, not a report file")
        if status.st_size > _REPORT_LIMIT:
            raise ValueError(f"{os.fsdecode(path)}: {status.st_size} bytes, more than a report file holds "
                             f"(at most {_REPORT_LIMIT} are read)")
        with open(fd, "rb", closefd=False) as file:
            data = file.read(_REPORT_LIMIT + 1)
    finally:
        os.close(fd)
    if len(data) > _REPORT_LIMIT:  # it grew while it was read
        raise ValueError(f"{os.fsdecode(path)}: more than {_REPORT_LIMIT} bytes, more than a report file holds")
    if b"\0" in data:
        raise ValueError(f"{os.fsdecode(path)}: binary data, not a report file")
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        pass  # the words of a code page 1251 report (letters 0xC0..0xFF in a row) are no UTF-8
    try:
        return data.decode("cp1251")
    except UnicodeDecodeError as error:
        raise ValueError(f"{os.fsdecode(path)}: byte 0x{data[error.start]:02X} at offset {error.start} is neither "
                         "code page 1251 nor UTF-8 text: not a report file") from None


def read_report(path):
    """The progress records of a console program's report file 21
    (``z_ЦЕЛЬ         4 (21).txt``, or ``z_result.txt``), in code page 1251
    as the programs write it or in UTF-8: a dict of arrays ``iteration``
    (ints), ``best`` (the best value) and ``conv`` (the convergence
    parameter), one entry per record. ValueError for what is not a regular
    text file (a directory, a device, binary data)."""
    lines = _report_text(path).splitlines()
    iteration, best, conv = [], [], []
    i = 0
    while i < len(lines):
        head = _HEAD.match(lines[i])
        i += 1
        if not head:
            continue
        value = head.group(2)
        if not value and i < len(lines):  # the value on a line of its own
            value = lines[i].strip()
            i += 1
        conv_value = float("nan")
        if i < len(lines):
            match = _CONV.match(lines[i])
            if match:
                conv_value = _number(match.group(1) or (lines[i + 1].strip() if i + 1 < len(lines) else ""))
                i += 1 if match.group(1) else 2
        iteration.append(int(head.group(1)))
        best.append(_number(value))
        conv.append(conv_value)
    return {"iteration": np.array(iteration, dtype=int), "best": np.array(best), "conv": np.array(conv)}


def _require_matplotlib():
    try:
        import matplotlib
    except ImportError:
        raise ImportError(_MATPLOTLIB_MISSING) from None
    return matplotlib


def picture_format(path):
    """The picture format of `path` by its extension, as matplotlib writes
    it; ValueError for an extension it does not know, or none."""
    _require_matplotlib()
    from matplotlib.backend_bases import FigureCanvasBase

    formats = FigureCanvasBase.get_supported_filetypes()
    extension = os.path.splitext(os.fspath(path))[1][1:].lower()
    if extension not in formats:
        what = f"an unknown picture format {extension!r}" if extension else "no extension to tell the picture format"
        raise ValueError(f"{os.fspath(path)}: {what}; the formats are {', '.join(sorted(formats))}")
    return extension


def _log_scale_fits(values):
    """No negative values, and the positive ones span more than a factor of
    ten (zeros, which a log scale cannot show, are left out)."""
    finite = values[np.isfinite(values)]
    positive = finite[finite > 0]
    return positive.size > 1 and (finite >= 0).all() and positive.max() > 10 * positive.min()


def _draw(figure, iteration, best, conv, title):
    top, bottom = figure.subplots(2, 1, sharex=True)
    top.plot(iteration, best, color="tab:blue")
    top.set_ylabel("best value")
    if _log_scale_fits(best):
        top.set_yscale("log")
    bottom.plot(iteration, conv, color="tab:orange")
    bottom.set_ylabel("convergence parameter CONV")
    if _log_scale_fits(conv):
        bottom.set_yscale("log")
    bottom.set_xlabel("iteration")
    for axes in (top, bottom):
        axes.grid(True, which="major", alpha=0.4)
    if title:
        figure.suptitle(title)
    figure.tight_layout()


def plot_curves(iteration, best, conv, path=None, title=None):
    """Draws the best value and the convergence parameter per iteration; to
    `path` when it is given (the format from its extension), else on a
    pyplot figure to show. Returns the figure."""
    _require_matplotlib()
    if path is None:
        from matplotlib import pyplot

        figure = pyplot.figure(figsize=(7, 6))
    else:
        from matplotlib.figure import Figure

        figure = Figure(figsize=(7, 6))
    _draw(figure, np.asarray(iteration), np.asarray(best, dtype=float), np.asarray(conv, dtype=float), title)
    if path is not None:
        figure.savefig(path, dpi=100)
    return figure


def plot_convergence(result, path=None, title=None):
    """Draws the best value and the convergence parameter CONV of every
    iteration of a result with matplotlib, each on a log scale where its
    values allow it (none negative, the positive ones spanning more than a
    factor of ten; zeros are then left out). With `path`, writes the
    figure to that file (PNG, SVG, PDF... by the extension); otherwise it is
    a pyplot figure, for ``pyplot.show()`` or a notebook. Returns the
    matplotlib figure."""
    best = np.asarray(result["best_history"], dtype=float)
    conv = np.asarray(result["conv_history"], dtype=float)
    return plot_curves(np.arange(1, best.size + 1), best, conv, path, title)
