// Column statistics of a table of rows: the per-iteration arithmetic of the
// engine, written over all variables at once so that the compiler can work on
// several variables per instruction. Each variable's value is computed with
// exactly the operations, in exactly the order, of a loop over its rows.
#pragma once

namespace genet {

// lo[v] and hi[v]: the smallest and largest of rows[k][v] over k, starting
// from 1e30 and -1e30 and replaced only by strictly smaller / larger values.
void column_extremes(const double* const* rows, int nrows, int nvar, double* __restrict lo,
                     double* __restrict hi);

// dev[v] = sum over k of |rows[k][v] - mean[v]| / nrows, with
// mean[v] = (rows[0][v] + ... + rows[nrows-1][v]) / nrows; sums in row order.
void mean_abs_deviation(const double* const* rows, int nrows, int nvar, double* __restrict dev);

}  // namespace genet
