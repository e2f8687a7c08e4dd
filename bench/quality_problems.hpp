// The quality benchmark's problems, shared by genet's driver
// (bench/quality.cpp) and the peers' (bench/quality_pagmo.cpp); the same
// problems are written in bench/quality.py for the Python peers.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include <genet/genet.hpp>

namespace quality {

// Used by the pressure vessel's volume and by the cosine terms of Rastrigin and Ackley.
inline constexpr double pi = std::numbers::pi;

// best_known is the reference value the benchmark compares runs against. Constraints follow the
// sign rule the pagmo driver tests: a point is feasible when every g[j] >= 0.
struct Case {
  const char* name;
  double best_known;
  genet::Problem problem;
};

// Pressure vessel: thicknesses as whole numbers of 0.0625 steps.
inline Case pressure_vessel() {
  // The Problem starts empty, and its fields are then filled through the reference p.
  Case c{"pressure_vessel", 6059.714335048, {}};
  genet::Problem& p = c.problem;
  p.lower = {1, 1, 10, 10};
  p.upper = {99, 99, 200, 200};
  p.integer = {true, true, false, false};
  p.constraint_count = 4;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    // x[0] and x[1] are whole step counts from 1 to 99, so the thicknesses run from 0.0625 to
    // 6.1875; for example, x[0] = 13 gives Ts = 0.8125.
    const double Ts = 0.0625 * x[0], Th = 0.0625 * x[1], R = x[2], L = x[3];
    g[0] = Ts - 0.0193 * R;
    g[1] = Th - 0.00954 * R;
    // The volume must be at least 1296000. For example, R = 40 and L = 200 give 1005309.6 +
    // 268082.6 = 1273392.2, so g[2] is about -22607.8 and the point is infeasible.
    g[2] = pi * R * R * L + 4.0 / 3.0 * pi * R * R * R - 1296000.0;
    // The upper bound on L is 200, so g[3] is at least 40 anywhere in the box.
    g[3] = 240.0 - L;
    return 0.6224 * Ts * R * L + 1.7781 * Th * R * R + 3.1661 * Ts * Ts * L + 19.84 * Ts * Ts * R;
  };
  return c;
}

// Welded beam: weld thickness h, weld length l, bar height t, bar thickness b.
inline Case welded_beam() {
  Case c{"welded_beam", 1.724852308597, {}};
  genet::Problem& p = c.problem;
  p.lower = {0.1, 0.1, 0.1, 0.1};
  p.upper = {2.0, 10.0, 10.0, 2.0};
  // p.integer stays empty, so the pagmo driver rounds none of the four variables.
  p.constraint_count = 7;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double h = x[0], l = x[1], t = x[2], b = x[3];
    const double P = 6000, L = 14, E = 30e6, G = 12e6;
    // Shear on the weld comes from two parts: tau1 from the load spread over the weld area, and
    // tau2 from the moment M acting at distance R through the weld's polar moment J.
    const double tau1 = P / (std::sqrt(2.0) * h * l);
    const double M = P * (L + l / 2);
    const double R = std::sqrt(l * l / 4 + (h + t) * (h + t) / 4);
    const double J = 2 * (std::sqrt(2.0) * h * l * (l * l / 12 + (h + t) * (h + t) / 4));
    const double tau2 = M * R / J;
    // The two shears are combined with the cross term tau1 * tau2 * l / (2R). When tau2 is 0, tau
    // reduces to tau1.
    const double tau = std::sqrt(tau1 * tau1 + 2 * tau1 * tau2 * l / (2 * R) + tau2 * tau2);
    const double sigma = 6 * P * L / (b * t * t);
    const double delta = 4 * P * L * L * L / (E * t * t * t * b);
    const double Pc = 4.013 * E * std::sqrt(t * t * std::pow(b, 6) / 36) / (L * L) *
                      (1 - t / (2 * L) * std::sqrt(E / (4 * G)));
    g[0] = 13600 - tau;
    g[1] = 30000 - sigma;
    g[2] = b - h;
    g[3] = 5 - (0.10471 * h * h + 0.04811 * t * b * (14 + l));
    // This lower limit on h is tighter than the box's 0.1, so points with h below 0.125 are
    // infeasible.
    g[4] = h - 0.125;
    g[5] = 0.25 - delta;
    g[6] = Pc - P;
    return 1.10471 * h * h * l + 0.04811 * t * b * (14 + l);
  };
  return c;
}

// Speed reducer: the number of teeth of the pinion (x3) is a whole number.
inline Case speed_reducer() {
  Case c{"speed_reducer", 2994.471066, {}};
  genet::Problem& p = c.problem;
  p.lower = {2.6, 0.7, 17, 7.3, 7.3, 2.9, 5.0};
  p.upper = {3.6, 0.8, 28, 8.3, 8.3, 3.9, 5.5};
  // Only the pinion's teeth, index 2, ranging over 17 to 28, is rounded before evaluation.
  p.integer = {false, false, true, false, false, false, false};
  p.constraint_count = 11;
  p.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], x5 = x[4], x6 = x[5], x7 = x[6];
    // Example: x1 = 3.5, x2 = 0.7 and x3 = 17 give x1·x2²·x3 = 29.155, so g[0] = 1 - 27/29.155 ≈
    // 0.074.
    g[0] = 1 - 27 / (x1 * x2 * x2 * x3);
    g[1] = 1 - 397.5 / (x1 * x2 * x2 * x3 * x3);
    g[2] = 1 - 1.93 * x4 * x4 * x4 / (x2 * x3 * std::pow(x6, 4));
    g[3] = 1 - 1.93 * x5 * x5 * x5 / (x2 * x3 * std::pow(x7, 4));
    const double a = 745 * x4 / (x2 * x3), b = 745 * x5 / (x2 * x3);
    g[4] = 1 - std::sqrt(a * a + 16.9e6) / (110 * x6 * x6 * x6);
    g[5] = 1 - std::sqrt(b * b + 157.5e6) / (85 * x7 * x7 * x7);
    // Inside the box x2·x3 is at most 0.8·28 = 22.4, so g[6] stays at or above 0.44.
    g[6] = 1 - x2 * x3 / 40;
    // Together, g[7] and g[8] keep the ratio x1/x2 between 5 and 12.
    g[7] = 1 - 5 * x2 / x1;
    g[8] = 1 - x1 / (12 * x2);
    g[9] = 1 - (1.5 * x6 + 1.9) / x4;
    g[10] = 1 - (1.1 * x7 + 1.9) / x5;
    return 0.7854 * x1 * x2 * x2 * (3.3333 * x3 * x3 + 14.9334 * x3 - 43.0934) - 1.508 * x1 * (x6 * x6 + x7 * x7) +
           7.4777 * (x6 * x6 * x6 + x7 * x7 * x7) + 0.7854 * (x4 * x6 * x6 + x5 * x7 * x7);
  };
  return c;
}

// Each coordinate adds v² - 10cos(2πv), and the leading 10n cancels the -10 at v = 0, so the
// origin gives 0. A coordinate at v = 1 adds 1.
inline Case rastrigin30() {
  Case c{"rastrigin30", 0.0, {}};
  c.problem.lower.assign(30, -5.12);
  c.problem.upper.assign(30, 5.12);
  c.problem.objective = [](std::span<const double> x) {
    double f = 10.0 * static_cast<double>(x.size());
    for (const double v : x) f += v * v - 10.0 * std::cos(2 * pi * v);
    return f;
  };
  return c;
}

// The divisor uses sqrt(i + 1) because i counts from 0, so the first coordinate is divided by 1.
// At the origin s = 0 and q = 1, which gives f = 0.
inline Case griewank30() {
  Case c{"griewank30", 0.0, {}};
  c.problem.lower.assign(30, -600.0);
  c.problem.upper.assign(30, 600.0);
  c.problem.objective = [](std::span<const double> x) {
    double s = 0.0, q = 1.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      s += x[i] * x[i] / 4000.0;
      q *= std::cos(x[i] / std::sqrt(static_cast<double>(i + 1)));
    }
    return 1.0 + s - q;
  };
  return c;
}

// An integer quadratic programme in five variables (-100 .. 100): its least
// value -737 is taken at (0, 11, 22, 16, 6) and (0, 12, 23, 17, 6).
inline Case integer_quadratic() {
  // All five variables are integers and are rounded before evaluation.
  Case c{"integer_quadratic", -737.0, {}};
  c.problem.lower.assign(5, -100.0);
  c.problem.upper.assign(5, 100.0);
  c.problem.integer.assign(5, true);
  // f = xᵀAx - cᵀx with a symmetric A. The lambda's static array c is its own linear coefficients,
  // not the Case c outside. Example: x = (1, 0, 0, 0, 0) gives 35 - 15 = 20.
  c.problem.objective = [](std::span<const double> x) {
    static constexpr double A[5][5] = {{35, -20, -10, 32, -10},
                                       {-20, 40, -6, -31, 32},
                                       {-10, -6, 11, -6, -10},
                                       {32, -31, -6, 38, -20},
                                       {-10, 32, -10, -20, 31}};
    static constexpr double c[5] = {15, 27, 36, 18, 12};
    double f = 0.0;
    for (int i = 0; i < 5; ++i) {
      f -= c[i] * x[i];
      for (int j = 0; j < 5; ++j) f += x[i] * A[i][j] * x[j];
    }
    return f;
  };
  return c;
}


// At the origin s = 0 and q = n, so f = -20 - e + 20 + e = 0.
inline Case ackley30() {
  Case c{"ackley30", 0.0, {}};
  c.problem.lower.assign(30, -32.768);
  c.problem.upper.assign(30, 32.768);
  c.problem.objective = [](std::span<const double> x) {
    double s = 0.0, q = 0.0;
    for (const double v : x) {
      s += v * v;
      q += std::cos(2 * pi * v);
    }
    const double n = static_cast<double>(x.size());
    return -20.0 * std::exp(-0.2 * std::sqrt(s / n)) - std::exp(q / n) + 20.0 + std::numbers::e;
  };
  return c;
}

// The box is asymmetric (-5 to 10). The loop runs over neighbouring pairs, giving 29 terms for 30
// variables, and reaches 0 at all ones.
inline Case rosenbrock30() {
  Case c{"rosenbrock30", 0.0, {}};
  c.problem.lower.assign(30, -5.0);
  c.problem.upper.assign(30, 10.0);
  c.problem.objective = [](std::span<const double> x) {
    double f = 0.0;
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
      f += 100.0 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1.0 - x[i]) * (1.0 - x[i]);
    return f;
  };
  return c;
}

// CEC 2006 g07: ten variables, eight constraints (six nonlinear).
inline Case g07() {
  // Each g[j] is the negation of an expression that must be at most 0, so g[j] >= 0 holds exactly
  // when that expression is ≤ 0. g09 and g10 follow the same rule.
  Case c{"g07", 24.306209068179, {}};
  c.problem.lower.assign(10, -10.0);
  c.problem.upper.assign(10, 10.0);
  c.problem.constraint_count = 8;
  c.problem.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], x5 = x[4], x6 = x[5], x7 = x[6], x8 = x[7],
                 x9 = x[8], x10 = x[9];
    g[0] = -(-105 + 4 * x1 + 5 * x2 - 3 * x7 + 9 * x8);
    g[1] = -(10 * x1 - 8 * x2 - 17 * x7 + 2 * x8);
    g[2] = -(-8 * x1 + 2 * x2 + 5 * x9 - 2 * x10 - 12);
    g[3] = -(3 * (x1 - 2) * (x1 - 2) + 4 * (x2 - 3) * (x2 - 3) + 2 * x3 * x3 - 7 * x4 - 120);
    g[4] = -(5 * x1 * x1 + 8 * x2 + (x3 - 6) * (x3 - 6) - 2 * x4 - 40);
    g[5] = -(x1 * x1 + 2 * (x2 - 2) * (x2 - 2) - 2 * x1 * x2 + 14 * x5 - 6 * x6);
    g[6] = -(0.5 * (x1 - 8) * (x1 - 8) + 2 * (x2 - 4) * (x2 - 4) + 3 * x5 * x5 - x6 - 30);
    g[7] = -(-3 * x1 + 6 * x2 + 12 * (x9 - 8) * (x9 - 8) - 7 * x10);
    return x1 * x1 + x2 * x2 + x1 * x2 - 14 * x1 - 16 * x2 + (x3 - 10) * (x3 - 10) + 4 * (x4 - 5) * (x4 - 5) +
           (x5 - 3) * (x5 - 3) + 2 * (x6 - 1) * (x6 - 1) + 5 * x7 * x7 + 7 * (x8 - 11) * (x8 - 11) +
           2 * (x9 - 10) * (x9 - 10) + (x10 - 7) * (x10 - 7) + 45;
  };
  return c;
}

// CEC 2006 g09: seven variables, four nonlinear constraints.
inline Case g09() {
  Case c{"g09", 680.630057374402, {}};
  c.problem.lower.assign(7, -10.0);
  c.problem.upper.assign(7, 10.0);
  c.problem.constraint_count = 4;
  c.problem.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], x5 = x[4], x6 = x[5], x7 = x[6];
    g[0] = -(-127 + 2 * x1 * x1 + 3 * std::pow(x2, 4) + x3 + 4 * x4 * x4 + 5 * x5);
    g[1] = -(-282 + 7 * x1 + 3 * x2 + 10 * x3 * x3 + x4 - x5);
    g[2] = -(-196 + 23 * x1 + x2 * x2 + 6 * x6 * x6 - 8 * x7);
    g[3] = -(4 * x1 * x1 + x2 * x2 - 3 * x1 * x2 + 2 * x3 * x3 + 5 * x6 - 11 * x7);
    return (x1 - 10) * (x1 - 10) + 5 * (x2 - 12) * (x2 - 12) + std::pow(x3, 4) + 3 * (x4 - 11) * (x4 - 11) +
           10 * std::pow(x5, 6) + 7 * x6 * x6 + std::pow(x7, 4) - 4 * x6 * x7 - 10 * x6 - 8 * x7;
  };
  return c;
}

// CEC 2006 g10: eight variables, six constraints (three nonlinear); the
// optimum lies where all six are active.
inline Case g10() {
  // The objective is only x1 + x2 + x3. The other five variables matter only through the
  // constraints that link them to x1, x2 and x3.
  Case c{"g10", 7049.24802052867, {}};
  c.problem.lower = {100, 1000, 1000, 10, 10, 10, 10, 10};
  c.problem.upper = {10000, 10000, 10000, 1000, 1000, 1000, 1000, 1000};
  c.problem.constraint_count = 6;
  c.problem.evaluate = [](std::span<const double> x, std::span<double> g) {
    const double x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3], x5 = x[4], x6 = x[5], x7 = x[6], x8 = x[7];
    g[0] = -(-1 + 0.0025 * (x4 + x6));
    g[1] = -(-1 + 0.0025 * (x5 + x7 - x4));
    g[2] = -(-1 + 0.01 * (x8 - x5));
    g[3] = -(-x1 * x6 + 833.33252 * x4 + 100 * x1 - 83333.333);
    g[4] = -(-x2 * x7 + 1250 * x5 + x2 * x4 - 1250 * x4);
    g[5] = -(-x3 * x8 + 1250000 + x3 * x5 - 2500 * x5);
    return x1 + x2 + x3;
  };
  return c;
}

// The pressure vessel with its variables listed the other way round: the
// result must not depend on the order beyond the spread between seeds.
inline Case pressure_vessel_reversed() {
  // The copy keeps the name's best_known value, constraint_count and constraint order; only the
  // variables' order changes.
  Case c = pressure_vessel();
  c.name = "pressure_vessel_reversed";
  genet::Problem& p = c.problem;
  std::reverse(p.lower.begin(), p.lower.end());
  std::reverse(p.upper.begin(), p.upper.end());
  std::reverse(p.integer.begin(), p.integer.end());
  // The init-capture copies the original evaluate before the assignment replaces it, so inner
  // never calls the wrapper itself. With reversed bounds, x arrives as (L, R, Th steps, Ts steps),
  // and y restores the original order.
  p.evaluate = [inner = p.evaluate](std::span<const double> x, std::span<double> g) {
    const double y[4] = {x[3], x[2], x[1], x[0]};
    return inner(y, g);
  };
  return c;
}

// Each call builds fresh Cases. Names must stay distinct, because the pagmo driver picks a case by
// comparing names and keeps the last one that matches.
inline std::vector<Case> cases() {
  return {pressure_vessel(), welded_beam(), speed_reducer(), rosenbrock30(), rastrigin30(), griewank30(),
          ackley30(),        integer_quadratic(), g07(),   g09(),          g10(), pressure_vessel_reversed()};
}

}  // namespace quality
