// The tests' own module, _genet_testing: problems written in C++ and the
// library's minimize() on them, so that the tests compare the Python loop
// with the library's bit for bit. Built with the tests only (python/
// CMakeLists.txt, GENET_TESTS); neither `pip install` nor `cmake --install`
// ships it. Import genet._genet first: the options are its type.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "genet/genet.hpp"
#include "problems/ackley/ackley.hpp"
#include "python/src/convert.hpp"

namespace py = pybind11;

namespace {

using genet::python::Array;
using genet::python::make_problem;
using genet::python::result_dict;
using genet::python::to_array;

// Problems written in C++, for the tests that compare the Python loop with
// the library's own minimize(): the bilingual program's Ackley routine, and
// a disc problem whose arithmetic Python repeats exactly.
void ackley_routine(std::span<const double> x, std::span<double> g, double& f) {
  genet::ackley::PROG_MOD(x.data(), g.data(), f, static_cast<int>(x.size()), static_cast<int>(g.size()));
}

// f = (x0 - 1)^2 + (x1 - 0.5)^2 + sum_{i >= 2} x_i^2, constraint 1 - x0^2 - x1^2 >= 0.
double disc_objective(std::span<const double> x) {
  double f = (x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 0.5) * (x[1] - 0.5);
  for (std::size_t i = 2; i < x.size(); ++i) f = f + x[i] * x[i];
  return f;
}

double disc_constraint(std::span<const double> x) { return 1.0 - x[0] * x[0] - x[1] * x[1]; }

py::tuple test_ackley(const Array& x) {
  const std::span<const double> xs(x.data(), static_cast<std::size_t>(x.size()));
  std::vector<double> g(2 * xs.size());
  double f = 0.0;
  ackley_routine(xs, g, f);
  return py::make_tuple(f, to_array(g));
}

py::dict test_minimize(const std::string& name, const std::vector<double>& lower, const std::vector<double>& upper,
                       const std::vector<bool>& integer, const genet::Options& options, int threads) {
  genet::Problem p = make_problem(lower, upper, integer, 0);
  genet::Options o = options;
  o.progress = nullptr;
  o.threads = threads;
  if (name == "ackley") {
    p.constraint_count = 2 * p.dimension();
    p.evaluate = [](std::span<const double> x, std::span<double> g) {
      double f = 0.0;
      ackley_routine(x, g, f);
      return f;
    };
  } else if (name == "disc") {
    p.constraint_count = 1;
    p.constrain = [](std::span<const double> x, std::span<double> g) -> std::optional<double> {
      g[0] = disc_constraint(x);
      return std::nullopt;
    };
    p.objective = disc_objective;
  } else {
    throw std::invalid_argument("no test problem named " + name);
  }
  genet::Result r;
  {
    py::gil_scoped_release release;
    r = genet::minimize(p, o);
  }
  return result_dict(r);
}

}  // namespace

PYBIND11_MODULE(_genet_testing, m) {
  m.doc() = "Problems written in C++ and the library's minimize(), for the tests.";
  py::module_::import("genet._genet");  // the options' type
  m.def("ackley", &test_ackley, py::arg("x"));
  m.def("minimize", &test_minimize, py::arg("problem"), py::arg("lower"), py::arg("upper"), py::arg("integer"),
        py::arg("options"), py::arg("threads") = 1);
}
