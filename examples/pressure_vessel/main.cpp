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
// At the library's default budget (100 initial points, then 10 000
// iterations of 10 children: about 100 000 evaluations, some 0.03 s) the
// search reaches 7055.479 (Ts = 18 steps, Th = 9 steps, R = 55.360,
// L = 60.793): the thicknesses settle early, and from there a better design
// needs several variables to move together (a thinner shell needs a smaller
// radius, and that a longer vessel to keep the volume). Other
// generator starts settle elsewhere: seed 7 reaches 6114.859 (Ts = 14,
// Th = 7), seed 9 7325.992; over the default start and seeds 1 .. 19 the
// median is about 6917. The search settles within its first 1000
// iterations: 1000 or 100 000 iterations give nearly the same value
// (7055.498 and 7048.657 from the default start), so several short searches
// from different seeds do better than one long one.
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
