// genet._genet: the library's search for Python. The evaluation loop stays
// in Python (genet/_minimize.py), so that the points can go to threads,
// processes or other machines; this module binds the ask/tell search, its
// options and its result.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "genet/genet.hpp"
#include "library/checkpoint_file.hpp"
#include "library/impl.hpp"
#include "library/names.hpp"
#include "library/settings_table.hpp"
#include "python/src/convert.hpp"

namespace py = pybind11;

namespace {

using genet::python::Array;
using genet::python::make_problem;
using genet::python::result_dict;
using genet::python::to_array;

// The library's messages name the Python arguments; `constraint_count`
// names the count of constraints as the caller gave it.
genet::Names python_names(std::string constraint_count = {}) {
  return genet::Names(genet::Language::Python, std::move(constraint_count));
}

// A count of constraints from Python, whose ints have no size limit: one
// beyond an int gets the library's refusal too (with its value).
int constraint_count_of(const py::int_& count, const genet::Names& names) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
  if (overflow == 0 && v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
  throw std::invalid_argument(names.constraint_count() + " = " +
                              py::str(static_cast<const py::handle&>(count)).cast<std::string>() +
                              ": must be in 0 .. " + std::to_string(genet::kMaxConstraints));
}

// The problem of Python's arguments, checked with the options in the names
// of those arguments (the library's own check, before the search's).
genet::Problem checked_problem(const std::vector<double>& lower, const std::vector<double>& upper,
                               const std::vector<bool>& integer, const py::int_& constraint_count,
                               const genet::Options& options, const std::string& count_name) {
  const genet::Names names = python_names(count_name);
  genet::Problem p = make_problem(lower, upper, integer, constraint_count_of(constraint_count, names));
  genet::check(p, options, names);
  return p;
}

// The library tags its messages "genet: " among a C++ program's other
// exceptions; Python names the module in the traceback, and takes the
// message after the tag.
constexpr std::string_view kTag = "genet: ";
bool tagged(const std::exception& e) { return std::string_view(e.what()).starts_with(kTag); }
const char* untagged(const std::exception& e) { return e.what() + kTag.size(); }

// The search with the Python objects it holds. `progress` is called after
// every iteration (from tell(), with the GIL held, as tell() is called from
// Python); it returns true to stop the search.
class PySearch {
 public:
  PySearch(const std::vector<double>& lower, const std::vector<double>& upper, const std::vector<bool>& integer,
           const py::int_& constraint_count, genet::Options options, py::object progress,
           const std::string& count_name)
      : progress_(std::move(progress)) {
    const genet::Problem problem = checked_problem(lower, upper, integer, constraint_count, options, count_name);
    hook(options);
    search_.emplace(problem, options);
  }
  PySearch(const PySearch&) = delete;
  PySearch& operator=(const PySearch&) = delete;

  // A search read back from save_state()'s bytes; the callback is not part
  // of them.
  static std::unique_ptr<PySearch> from_state(const py::bytes& state, py::object progress) {
    std::istringstream in(std::string(state), std::ios::binary);
    std::unique_ptr<PySearch> s(new PySearch(std::move(progress)));
    genet::Options run;
    s->hook(run);
    s->search_.emplace(genet::Search::load(in, run));
    return s;
  }
  py::bytes save_state() const {
    std::ostringstream out(std::ios::binary);
    search_->save(out);
    return py::bytes(std::move(out).str());
  }
  void save(const std::string& path) const { search_->save(path); }

  Array ask() {
    const std::span<const double> points = search_->ask();
    const auto n = static_cast<py::ssize_t>(search_->dimension());
    const auto rows = static_cast<py::ssize_t>(points.size()) / n;
    Array a({rows, n});
    std::copy(points.begin(), points.end(), a.mutable_data());
    return a;
  }

  void tell(const Array& f, const std::optional<Array>& g) {
    const std::span<const double> fs(f.data(), static_cast<std::size_t>(f.size()));
    std::span<const double> gs;
    if (g) gs = std::span<const double>(g->data(), static_cast<std::size_t>(g->size()));
    search_->tell(fs, gs);
  }

  void stop() { search_->stop(); }
  bool done() const { return search_->done(); }
  int iterations() const { return search_->iterations(); }
  int batch_size() const { return search_->batch_size(); }
  int dimension() const { return search_->dimension(); }
  int constraint_count() const { return search_->constraint_count(); }
  py::dict result() const { return result_dict(search_->result()); }
  // The best point alone (None before a feasible point).
  py::object best_x() const {
    const std::vector<double> x = search_->best_point();
    return x.empty() ? py::none() : py::object(to_array(x));
  }

 private:
  explicit PySearch(py::object progress) : progress_(std::move(progress)) {}
  // The options hold only a pointer to this object's callable: a Python
  // object inside the library's std::function would need the GIL wherever
  // the library copies or drops it. A PySearch never moves: it is made
  // where Python holds it.
  void hook(genet::Options& options) {
    if (progress_.is_none()) {
      options.progress = nullptr;
      return;
    }
    options.progress = [this](const genet::Progress& p) {
      const py::object stop = progress_(p.iteration, p.best, p.CONV, p.FMEAN, p.evaluations, p.seconds);
      return stop.cast<bool>();
    };
  }

  py::object progress_;
  std::optional<genet::Search> search_;
};

}  // namespace

PYBIND11_MODULE(_genet, m) {
  m.doc() = "The compiled part of genet: the library's ask/tell search, its options and its result.";

  // The library's exceptions as Python's, without the library's tag; any
  // other goes on to pybind11's own translation.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::invalid_argument& e) {
      if (!tagged(e)) throw;
      PyErr_SetString(PyExc_ValueError, untagged(e));
    } catch (const std::runtime_error& e) {
      if (!tagged(e)) throw;
      PyErr_SetString(PyExc_RuntimeError, untagged(e));
    } catch (const std::logic_error& e) {  // a search used from its own callback, or moved from
      if (!tagged(e)) throw;
      PyErr_SetString(PyExc_RuntimeError, untagged(e));
    }
  });

  py::enum_<genet::CoordinateMode>(m, "CoordinateMode")
      .value("Relative", genet::CoordinateMode::Relative)
      .value("Real", genet::CoordinateMode::Real)
      .value("Grid", genet::CoordinateMode::Grid);

  py::enum_<genet::Strategy>(m, "Strategy")
      .value("Restarts", genet::Strategy::Restarts)
      .value("SingleRun", genet::Strategy::SingleRun)
      .value("AdaptiveDE", genet::Strategy::AdaptiveDE);

  py::enum_<genet::Status>(m, "Status")
      .value("Running", genet::Status::Running)
      .value("MaxIterations", genet::Status::MaxIterations)
      .value("Target", genet::Status::Target)
      .value("MaxEvaluations", genet::Status::MaxEvaluations)
      .value("TimeLimit", genet::Status::TimeLimit)
      .value("Callback", genet::Status::Callback)
      .value("Stopped", genet::Status::Stopped)
      .value("NoFeasiblePoint", genet::Status::NoFeasiblePoint)
      .value("CheckpointFailed", genet::Status::CheckpointFailed)
      .value("Converged", genet::Status::Converged);
  m.def("status_message", [](int status) { return std::string(genet::to_string(static_cast<genet::Status>(status))); });

  // The enums of the plain settings, their values under the library's names.
  py::enum_<genet::MutationMode> mutation_mode(m, "MutationMode",
                                               "Which coordinates of a child may mutate (options['MUTMODE']).");
  for (const auto v : {genet::MutationMode::Off, genet::MutationMode::Every, genet::MutationMode::WhereBest})
    mutation_mode.value(genet::to_string(v), v);
  py::enum_<genet::UniformSource> uniform_source(m, "UniformSource",
                                                 "The source of a mutation's uniform number (options['USRC']).");
  for (const auto v : {genet::UniformSource::Unirand, genet::UniformSource::Qnd})
    uniform_source.value(genet::to_string(v), v);

  py::class_<genet::GeneratorStart>(m, "GeneratorStart",
                                    "Where the two random generators start; the default is the system's own start.")
      .def(py::init<>())
      .def(py::init([](std::int32_t unirand, double qnd) {
             genet::GeneratorStart s;
             s.unirand = unirand;
             s.qnd = qnd;
             return s;
           }),
           py::arg("unirand"), py::arg("qnd"))
      .def_readwrite("unirand", &genet::GeneratorStart::unirand, "UNIRAND state, 1 .. 2**31 - 2")
      .def_readwrite("qnd", &genet::GeneratorStart::qnd, "QND state, a whole number in 1 .. 2**35 - 1")
      .def_static("from_seed", &genet::GeneratorStart::from_seed, py::arg("seed"),
                  "A start of its own for every seed (the same seed, the same start).")
      .def("__eq__",
           [](const genet::GeneratorStart& a, const genet::GeneratorStart& b) {
             return a.unirand == b.unirand && a.qnd == b.qnd;
           })
      .def("__repr__",
           [](const genet::GeneratorStart& s) {
             return "GeneratorStart(unirand=" + std::to_string(s.unirand) +
                    ", qnd=" + std::to_string(static_cast<long long>(s.qnd)) + ")";
           })
      .def(py::pickle([](const genet::GeneratorStart& s) { return py::make_tuple(s.unirand, s.qnd); },
                      [](const py::tuple& t) {
                        genet::GeneratorStart s;
                        s.unirand = t[0].cast<std::int32_t>();
                        s.qnd = t[1].cast<double>();
                        return s;
                      }));

  py::class_<genet::AdaptiveDESettings>(m, "AdaptiveDESettings", "Settings of the adaptive differential evolution.")
      .def(py::init<>())
      .def_readwrite("evaluations_per_variable", &genet::AdaptiveDESettings::evaluations_per_variable)
      .def_readwrite("population_per_variable", &genet::AdaptiveDESettings::population_per_variable)
      .def_readwrite("population_scale", &genet::AdaptiveDESettings::population_scale)
      .def_readwrite("min_population", &genet::AdaptiveDESettings::min_population)
      .def_readwrite("archive", &genet::AdaptiveDESettings::archive)
      .def_readwrite("memory", &genet::AdaptiveDESettings::memory)
      .def_readwrite("pbest", &genet::AdaptiveDESettings::pbest)
      .def_readwrite("epsilon_quantile", &genet::AdaptiveDESettings::epsilon_quantile)
      .def_readwrite("epsilon_share", &genet::AdaptiveDESettings::epsilon_share)
      .def_readwrite("epsilon_power", &genet::AdaptiveDESettings::epsilon_power)
      .def_readwrite("tolerance", &genet::AdaptiveDESettings::tolerance)
      .def_readwrite("patience", &genet::AdaptiveDESettings::patience);

  py::class_<genet::Options> options(m, "Options", "Every setting of the engine under its own name.");
  options.def(py::init<>())
      .def_readwrite("coordinates", &genet::Options::coordinates)
      .def_readwrite("start", &genet::Options::start)
      .def_readwrite("generators", &genet::Options::generators)
      .def_readwrite("enforce_bounds", &genet::Options::enforce_bounds)
      .def_readwrite("target", &genet::Options::target)
      .def_readwrite("strategy", &genet::Options::strategy)
      .def_readwrite("adaptive", &genet::Options::adaptive);
  // The plain settings from the library's table, and the table itself for
  // the argument checks of minimize() and Search: (name, kind, lo, hi, doc);
  // an enum's lo and hi are its numbers.
  py::list table;
  const auto kind = [](auto value) {
    using T = decltype(value);
    return std::is_enum_v<T>             ? "enum"
           : std::is_same_v<T, bool>   ? "bool"
           : std::is_same_v<T, double> ? "real"
           : std::is_same_v<T, int>    ? "int"
                                       : "int64";
  };
  using genet::settings::number_of;
#define GENET_PY_SETTING(type, name, lo, hi, saved, core, doc)                             \
  options.def_readwrite(#name, &genet::Options::name, doc);                               \
  table.append(py::make_tuple(#name, kind(static_cast<type>(0)), number_of(static_cast<type>(lo)), \
                              number_of(static_cast<type>(hi)), doc));
  GENET_SETTINGS(GENET_PY_SETTING)
#undef GENET_PY_SETTING
  m.attr("SETTINGS") = py::tuple(table);

  m.def(
      "check",
      [](const std::vector<double>& lower, const std::vector<double>& upper, const std::vector<bool>& integer,
         const py::int_& constraint_count, const genet::Options& options, const std::string& count_name) {
        checked_problem(lower, upper, integer, constraint_count, options, count_name);
      },
      py::arg("lower"), py::arg("upper"), py::arg("integer"), py::arg("constraint_count"), py::arg("options"),
      py::arg("count_name") = "n_constraints",
      "The library's checks of a problem and its options: ValueError names the argument and its value.");

  py::class_<PySearch>(m, "Search")
      .def(py::init<const std::vector<double>&, const std::vector<double>&, const std::vector<bool>&, const py::int_&,
                    genet::Options, py::object, const std::string&>(),
           py::arg("lower"), py::arg("upper"), py::arg("integer"), py::arg("constraint_count"), py::arg("options"),
           py::arg("progress") = py::none(), py::arg("count_name") = "n_constraints")
      .def("ask", &PySearch::ask)
      .def("tell", &PySearch::tell, py::arg("f"), py::arg("g") = py::none())
      .def("stop", &PySearch::stop)
      .def("result", &PySearch::result)
      .def("best_x", &PySearch::best_x)
      .def("save_state", &PySearch::save_state)
      .def("save", &PySearch::save, py::arg("path"))
      .def_static("from_state", &PySearch::from_state, py::arg("state"), py::arg("progress") = py::none())
      .def_property_readonly("done", &PySearch::done)
      .def_property_readonly("iterations", &PySearch::iterations)
      .def_property_readonly("batch_size", &PySearch::batch_size)
      .def_property_readonly("dimension", &PySearch::dimension)
      .def_property_readonly("constraint_count", &PySearch::constraint_count);

  // minimize's loop holds its checkpoint path as the library's minimize()
  // does: checked before the first evaluation, one run at a time.
  py::class_<genet::CheckpointLock>(m, "CheckpointLock",
                                    "The checkpoint path checked and held for one run (released by release()).")
      .def(py::init([](const std::string& path) { return std::make_unique<genet::CheckpointLock>(path, python_names()); }),
           py::arg("path"))
      .def("release", &genet::CheckpointLock::release);
  // ... and writes its checkpoints when the library's minimize() would.
  py::class_<genet::CheckpointClock>(m, "CheckpointClock",
                                     "When a run's checkpoints are due: every so many iterations and/or seconds.")
      .def(py::init<int, double, int>(), py::arg("iterations"), py::arg("seconds"), py::arg("iteration"))
      .def("due", &genet::CheckpointClock::due, py::arg("iteration"),
           "After a batch was told: whether a checkpoint is due (the clock then starts again).");

  m.def("version", [] { return std::string(genet::version()); });
  m.attr("MAX_VARIABLES") = genet::kMaxVariables;
}
