// What the compiled modules of genet (_genet, and the tests' _genet_testing)
// hand to Python: arrays of doubles and the result as the dict that
// genet.minimize completes. One definition for both, so that the tests
// compare results converted alike.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "genet/genet.hpp"

namespace genet::python {

namespace py = pybind11;

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

inline Array to_array(const std::vector<double>& v) {
  Array a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

inline py::dict result_dict(const genet::Result& r) {
  py::dict d;
  d["x"] = r.feasible ? py::object(to_array(r.x)) : py::none();
  d["fun"] = r.feasible ? r.fun : std::numeric_limits<double>::quiet_NaN();
  d["constr"] = r.feasible ? py::object(to_array(r.constraints)) : py::none();
  d["feasible"] = r.feasible;
  d["nit"] = r.iterations;
  d["nfev"] = r.evaluations;
  d["objective_calls"] = r.objective_calls;
  d["constraint_calls"] = r.constraint_calls;
  d["outside_box"] = r.outside_box;
  d["restarts"] = r.restarts;
  d["status"] = static_cast<int>(r.status);
  d["message"] = r.message;
  d["best_history"] = to_array(r.best_history);
  d["conv_history"] = to_array(r.conv_history);
  d["fmean_history"] = to_array(r.fmean_history);
  return d;
}

inline genet::Problem make_problem(const std::vector<double>& lower, const std::vector<double>& upper,
                            const std::vector<bool>& integer, int constraint_count) {
  genet::Problem p;
  p.lower = lower;
  p.upper = upper;
  p.integer = integer;
  p.constraint_count = constraint_count;
  return p;
}

}  // namespace genet::python
