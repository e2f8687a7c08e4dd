// Pressure-vessel design: a cylindrical vessel capped at both ends by
// hemispherical heads, of least cost (material, forming and welding).
//
//   variables  Ts  shell thickness   0.0625 .. 6.1875, a multiple of 0.0625
//              Th  head thickness    0.0625 .. 6.1875, a multiple of 0.0625
//              R   inner radius      10 .. 200
//              L   length of the cylindrical section   10 .. 200
//   cost       0.6224 Ts R L + 1.7781 Th R^2 + 3.1661 Ts^2 L + 19.84 Ts^2 R
//   subject to Ts - 0.0193 R >= 0                        (shell stress)
//              Th - 0.00954 R >= 0                       (head stress)
//              pi R^2 L + 4/3 pi R^3 - 1 296 000 >= 0    (volume)
//              240 - L >= 0                              (length)
//
// The thicknesses are searched as whole numbers of 0.0625 steps (1 .. 99),
// so they are integer variables. The best design known costs 6059.714
// (Ts = 0.8125, Th = 0.4375, R = 42.0984, L = 176.6366).
//
// The library's default method (adaptive differential evolution) reaches
// the best design known from the default generator start and from each of
// the seeds 1 .. 19, and stops by itself once a restart no longer improves
// it: 34 622 evaluations from the default start, a median of 34 724 over
// the seeds (at most 39 795; its default budget is 10 000 evaluations per
// variable, 40 000). One run of the engine (Strategy::SingleRun, about
// 100 000 evaluations) reaches 7055.479 from the default start: its
// thicknesses settle early, and from there a better design needs several
// variables to move together (a thinner shell needs a smaller radius, and
// that a longer vessel to keep the volume).
//
//   pressure_vessel [seed]   (no seed: the default generator start)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <span>

#include <genet/genet.hpp>

namespace {

constexpr double kStep = 0.0625;  // the thicknesses come in these steps

double cost(std::span<const double> x, std::span<double> g) {
  const double Ts = kStep * x[0], Th = kStep * x[1], R = x[2], L = x[3];
  const double pi = std::numbers::pi;
  g[0] = Ts - 0.0193 * R;
  g[1] = Th - 0.00954 * R;
  g[2] = pi * R * R * L + 4.0 / 3.0 * pi * R * R * R - 1296000.0;
  g[3] = 240.0 - L;
  return 0.6224 * Ts * R * L + 1.7781 * Th * R * R + 3.1661 * Ts * Ts * L + 19.84 * Ts * Ts * R;
}

}  // namespace

int main(int argc, char** argv) {
  genet::Problem p;
  p.lower = {1, 1, 10, 10};
  p.upper = {99, 99, 200, 200};
  p.integer = {true, true, false, false};
  p.constraint_count = 4;
  p.evaluate = cost;

  genet::Options o;  // the default budget
  if (argc > 1) o.generators = genet::GeneratorStart::from_seed(std::strtoull(argv[1], nullptr, 10));

  const auto t0 = std::chrono::steady_clock::now();
  const genet::Result r = genet::minimize(p, o);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (!r.feasible) {
    std::printf("no feasible design found: %s\n", r.message.c_str());
    return 1;
  }
  std::printf("cost         %.4f   (best known 6059.714)\n", r.fun);
  std::printf("Ts           %.4f   (%g steps of %g)\n", kStep * r.x[0], r.x[0], kStep);
  std::printf("Th           %.4f   (%g steps of %g)\n", kStep * r.x[1], r.x[1], kStep);
  std::printf("R            %.4f\n", r.x[2]);
  std::printf("L            %.4f\n", r.x[3]);
  std::printf("evaluations  %lld in %d iterations (%s)\n", r.evaluations, r.iterations, r.message.c_str());
  std::printf("time         %.3f s\n", seconds);
  return 0;
}
