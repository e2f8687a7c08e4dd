"""Draws the progress of a console program's run from its report file 21:

    python3 -m genet.plot "run/contopt_kh100/z_ЦЕЛЬ         4 (21).txt" -o conv.png

the best value and the convergence parameter of every progress record
(every iteration, or every 200th in mixopt_penalized), as plot_convergence
draws a result.
"""

import argparse
import os
import sys

from ._plotting import _MATPLOTLIB_MISSING, picture_format, plot_curves, read_report

__all__ = ["read_report", "main"]


class _Parser(argparse.ArgumentParser):
    """Usage errors in one line on standard error, with exit status 2."""

    def error(self, message):
        self.exit(2, f"genet.plot: {message} (see --help)\n")


def _fail(message):
    print(f"genet.plot: {message}", file=sys.stderr)
    return 1


def main(argv=None):
    """The command: 0 when the picture is written, 1 when the report cannot
    be read or the picture written, 2 for a usage error; every error is one
    line on standard error."""
    parser = _Parser(
        prog="python3 -m genet.plot",
        description="Draws the best value and the convergence parameter per iteration from the progress records "
                    "of a console program's report file 21 (z_ЦЕЛЬ… (21).txt or z_result.txt), in code page 1251 "
                    "as the programs write it or in UTF-8.")
    parser.add_argument("report", help="the report file 21 of a run")
    parser.add_argument("-o", "--output", default="convergence.png",
                        help="the picture to write; PNG, SVG, PDF... by its extension (default: %(default)s)")
    parser.add_argument("--title", help="a title above the plots (default: the report's directory)")
    args = parser.parse_args(argv)
    from . import _study  # a study of the genet command (docs/cli.md)
    if _study.is_study(args.report):
        return _study.plot_study(args.report, args.output, args.title)
    try:
        picture_format(args.output)
    except ImportError:
        return _fail(_MATPLOTLIB_MISSING)
    except ValueError as error:
        parser.error(f"-o {error}")
    try:
        records = read_report(args.report)
    except OSError as error:
        return _fail(f"{args.report}: {error.strerror or error}")
    except ValueError as error:
        return _fail(error)
    if records["iteration"].size == 0:
        return _fail(f"{args.report}: no progress records (is it a report file 21?)")
    title = args.title
    if title is None:
        title = os.path.basename(os.path.dirname(os.path.abspath(args.report)))
    try:
        plot_curves(records["iteration"], records["best"], records["conv"], args.output, title)
    except OSError as error:
        return _fail(f"{args.output}: {error.strerror or error}")
    except ValueError as error:
        return _fail(f"{args.output}: {error}")
    print(f"{args.output}: {records['iteration'].size} records, iterations "
          f"{records['iteration'][0]} .. {records['iteration'][-1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
