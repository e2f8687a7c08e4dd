/*
 * Turns the text of a TOML problem file into a checked ProblemFile. parse_problem walks the
 * top-level tables in a fixed order: variables, constraints, evaluator, search, then run. It then
 * hands the search settings to the library for a cross-check, and finally derives the study's path
 * and an identity string. Reader carries the file's path, so every check can throw a UsageError
 * that points at the offending node. search_fields maps each [search] key to a setter on
 * genet::Options. read_problem only loads the bytes and the file's absolute directory before
 * calling parse_problem.
 */
#include "cli/problem.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

namespace genet::cli {

namespace fs = std::filesystem;

namespace {

// Builds "file:line:column: field: what" from a node's place in the file.
class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  // Every check in this file ends here, so a caller never receives a partly filled value. The
  // position is the start of the node's region, as in "p.toml:12:3: variables[0].upper: must be a
  // number, not \"x\"".
  [[noreturn]] void fail(const toml::source_region& at, const std::string& field, const std::string& what) const {
    std::ostringstream s;
    s << path_ << ':' << at.begin.line << ':' << at.begin.column << ": " << field << ": " << what;
    throw UsageError(s.str());
  }

  // Renders a node for an error message: strings are quoted, containers are named by kind, and any
  // other value is printed as written.
  static std::string shown(const toml::node& n) {
    std::ostringstream s;
    if (n.is_string()) s << '"' << n.as_string()->get() << '"';
    else if (n.is_table()) s << "a table";
    else if (n.is_array()) s << "an array";
    else if (n.is_array_of_tables()) s << "an array of tables";
    else n.visit([&s](auto&& v) { s << v; });
    return s.str();
  }

  // Accepts a TOML float or integer but no other type, with no conversion from strings; an integer
  // such as 3 comes back as 3.0. fail never returns, so nothing is needed after it.
  double number(const toml::node& n, const std::string& field) const {
    if (auto v = n.value_exact<double>()) return *v;
    if (auto v = n.value_exact<std::int64_t>()) return static_cast<double>(*v);
    fail(n.source(), field, "must be a number, not " + shown(n));
  }
  // Same as number, but also refuses nan and inf, which TOML can write as float literals.
  double finite(const toml::node& n, const std::string& field) const {
    const double v = number(n, field);
    if (!std::isfinite(v)) fail(n.source(), field, "must be a finite number, not " + shown(n));
    return v;
  }
  // Only a TOML integer passes; 3.0 is a float and is refused here even though its value is whole.
  long long integer(const toml::node& n, const std::string& field) const {
    if (auto v = n.value_exact<std::int64_t>()) return *v;
    fail(n.source(), field, "must be a whole number, not " + shown(n));
  }
  // Narrows a 64-bit TOML integer to int: 3000000000 fails as out of range rather than wrapping.
  int int32(const toml::node& n, const std::string& field) const {
    const long long v = integer(n, field);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      fail(n.source(), field, "is out of range: " + std::to_string(v));
    return static_cast<int>(v);
  }
  bool boolean(const toml::node& n, const std::string& field) const {
    if (auto v = n.value_exact<bool>()) return *v;
    fail(n.source(), field, "must be true or false, not " + shown(n));
  }
  std::string string(const toml::node& n, const std::string& field) const {
    if (auto v = n.value_exact<std::string>()) return *v;
    fail(n.source(), field, "must be a string, not " + shown(n));
  }
  const toml::table& table(const toml::node& n, const std::string& field) const {
    if (const auto* t = n.as_table()) return *t;
    fail(n.source(), field, "must be a table, not " + shown(n));
  }
  // Refuses keys that the table may not hold.
  void known(const toml::table& t, const std::string& prefix, const std::set<std::string>& allowed) const {
    // The error points at the key itself, and the prefix gives its place, as in
    // "variables[2].lowr: unknown field".
    for (auto&& [key, node] : t)
      if (!allowed.count(std::string(key.str())))
        fail(key.source(), prefix + std::string(key.str()), "unknown field");
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using Setter = std::function<void(const Reader&, const toml::node&, const std::string&, genet::Options&)>;

// Builds a setter for an integer or enum member through a pointer to member, so one map can write
// any field of Options.
template <typename T>
Setter int_field(T genet::Options::*m) {
  return [m](const Reader& r, const toml::node& n, const std::string& f, genet::Options& o) {
    // long long members take the full 64-bit range; enums and int members go through the int32
    // range check first.
    if constexpr (std::is_same_v<T, long long>) o.*m = r.integer(n, f);
    else if constexpr (std::is_enum_v<T>) o.*m = static_cast<T>(r.int32(n, f));  // the enum's number
    else o.*m = r.int32(n, f);
  };
}
Setter real_field(double genet::Options::*m) {
  return [m](const Reader& r, const toml::node& n, const std::string& f, genet::Options& o) { o.*m = r.number(n, f); };
}
Setter bool_field(bool genet::Options::*m) {
  return [m](const Reader& r, const toml::node& n, const std::string& f, genet::Options& o) { o.*m = r.boolean(n, f); };
}

// The search's settings under the library's own names (genet::Options).
const std::map<std::string, Setter>& search_fields() {
  // Built once, on the first call. A key missing from this map is refused as an unknown setting in
  // parse_problem. The two string settings map to their enums by exact, case-sensitive comparison.
  static const std::map<std::string, Setter> fields = {
      {"NPOP", int_field(&genet::Options::NPOP)},
      {"NPOP2", int_field(&genet::Options::NPOP2)},
      {"MAXITER", int_field(&genet::Options::MAXITER)},
      {"MAX_TRIES", int_field(&genet::Options::MAX_TRIES)},
      {"TSIZE", int_field(&genet::Options::TSIZE)},
      {"HLEN", int_field(&genet::Options::HLEN)},
      {"CROSS_GATE", real_field(&genet::Options::CROSS_GATE)},
      {"MUT_GATE", real_field(&genet::Options::MUT_GATE)},
      {"MUTMODE", int_field(&genet::Options::MUTMODE)},
      {"PSTEP0", real_field(&genet::Options::PSTEP0)},
      {"PSTEP1", real_field(&genet::Options::PSTEP1)},
      {"EPS0", real_field(&genet::Options::EPS0)},
      {"EPS1", real_field(&genet::Options::EPS1)},
      {"PERC_LIMIT", real_field(&genet::Options::PERC_LIMIT)},
      {"USRC", int_field(&genet::Options::USRC)},
      {"MUT_SCALE", real_field(&genet::Options::MUT_SCALE)},
      {"MUT_GATE2", real_field(&genet::Options::MUT_GATE2)},
      {"GATE_P", real_field(&genet::Options::GATE_P)},
      {"GATE_ITER", int_field(&genet::Options::GATE_ITER)},
      {"NGRID", int_field(&genet::Options::NGRID)},
      {"restart_patience", int_field(&genet::Options::restart_patience)},
      {"restart_tolerance", real_field(&genet::Options::restart_tolerance)},
      {"restart_growth", real_field(&genet::Options::restart_growth)},
      {"restart_growth_limit", int_field(&genet::Options::restart_growth_limit)},
      {"restart_from_best", bool_field(&genet::Options::restart_from_best)},
      {"rank_infeasible_after", int_field(&genet::Options::rank_infeasible_after)},
      {"enforce_bounds", bool_field(&genet::Options::enforce_bounds)},
      {"strategy",
       [](const Reader& r, const toml::node& n, const std::string& f, genet::Options& o) {
         const std::string v = r.string(n, f);
         if (v == "adaptive") o.strategy = genet::Strategy::AdaptiveDE;
         else if (v == "restarts") o.strategy = genet::Strategy::Restarts;
         else if (v == "single_run") o.strategy = genet::Strategy::SingleRun;
         else r.fail(n.source(), f, "must be \"adaptive\", \"restarts\" or \"single_run\", not \"" + v + "\"");
       }},
      {"coordinates",
       [](const Reader& r, const toml::node& n, const std::string& f, genet::Options& o) {
         const std::string v = r.string(n, f);
         if (v == "relative") o.coordinates = genet::CoordinateMode::Relative;
         else if (v == "real") o.coordinates = genet::CoordinateMode::Real;
         else if (v == "grid") o.coordinates = genet::CoordinateMode::Grid;
         else r.fail(n.source(), f, "must be \"relative\", \"real\" or \"grid\", not \"" + v + "\"");
       }},
  };
  return fields;
}

// Accepts identifier-like names: non-empty, only letters, digits and underscores, and not starting
// with a digit. "x_1" passes; "1x", "a-b" and "" fail. The runner joins variable names into
// GENET_VAR_ environment names.
bool valid_name(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return !std::isdigit(static_cast<unsigned char>(s[0]));
}

// Absolute paths are kept and relative ones are joined to dir; either is then normalized. dir
// "/w/p" with "../s.db" gives "/w/s.db".
std::string absolute_in(const std::string& dir, const std::string& p) {
  fs::path q(p);
  return (q.is_absolute() ? q : fs::path(dir) / q).lexically_normal().string();
}

}  // namespace

// Copies the box in the file's variable order, so index i of lower, upper and integer all belong
// to variables[i]. Constraints contribute only their count.
genet::Problem ProblemFile::problem() const {
  genet::Problem p;
  for (const Variable& v : variables) {
    p.lower.push_back(v.lower);
    p.upper.push_back(v.upper);
    p.integer.push_back(v.integer);
  }
  p.constraint_count = static_cast<int>(constraints.size());
  return p;
}

// Each section is checked in turn and the first mistake throws. The text is kept verbatim in
// pf.text before any check.
ProblemFile parse_problem(std::string_view text, const std::string& path, const std::string& dir) {
  const Reader r(path);
  ProblemFile pf;
  pf.path = path;
  pf.dir = dir;
  pf.text = std::string(text);
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream s;
    s << path << ':' << e.source().begin.line << ':' << e.source().begin.column << ": " << e.description();
    throw UsageError(s.str());
  }
  const toml::source_region top{{1, 1}, {1, 1}, nullptr};
  r.known(root, "", {"study", "variables", "constraints", "evaluator", "search", "run"});

  // Variables: names, bounds, whole numbers.
  const toml::node* vars = root.get("variables");
  if (!vars) r.fail(top, "variables", "missing: give at least one [[variables]] table");
  const toml::array* va = vars->as_array();
  // [[variables]] yields an array of tables. A plain array, a single [variables] table or an empty
  // array is refused.
  if (!va || !va->is_array_of_tables() || va->empty())
    r.fail(vars->source(), "variables", "must be one or more [[variables]] tables");
  // One set holds both variable and constraint names, so a constraint cannot reuse a variable's
  // name.
  std::set<std::string> names;
  for (std::size_t i = 0; i < va->size(); ++i) {
    const toml::table& t = *(*va)[i].as_table();
    const std::string at = "variables[" + std::to_string(i) + "].";
    r.known(t, at, {"name", "lower", "upper", "integer"});
    Variable v;
    // The required keys are checked before any is read, so the dereferences of t.get below never
    // meet a null pointer.
    for (const char* key : {"name", "lower", "upper"})
      if (!t.get(key)) r.fail(t.source(), at + key, "missing");
    v.name = r.string(*t.get("name"), at + "name");
    if (!valid_name(v.name))
      r.fail(t.get("name")->source(), at + "name", "\"" + v.name + "\" is not a name (letters, digits, _)");
    if (!names.insert(v.name).second) r.fail(t.get("name")->source(), at + "name", "\"" + v.name + "\" is given twice");
    v.lower = r.finite(*t.get("lower"), at + "lower");
    v.upper = r.finite(*t.get("upper"), at + "upper");
    // Equal bounds pass; only upper below lower fails, and the message quotes both values as
    // written.
    if (v.upper < v.lower)
      r.fail(t.get("upper")->source(), at + "upper",
             "must be >= lower (" + Reader::shown(*t.get("lower")) + "), not " + Reader::shown(*t.get("upper")));
    if (const auto* n = t.get("integer")) v.integer = r.boolean(*n, at + "integer");
    pf.variables.push_back(v);
  }
  if (static_cast<int>(pf.variables.size()) > genet::kMaxVariables)
    r.fail(vars->source(), "variables", "at most " + std::to_string(genet::kMaxVariables) + " variables");

  // Constraints: names only; the program returns g >= 0 for each.
  if (const toml::node* cons = root.get("constraints")) {
    // Each element may be a bare string or a table holding only a name, and the two forms may be
    // mixed: ["g1", {name = "g2"}] gives g1 and g2, in that order.
    const toml::array* ca = cons->as_array();
    if (!ca) r.fail(cons->source(), "constraints", "must be an array of names or [[constraints]] tables");
    for (std::size_t i = 0; i < ca->size(); ++i) {
      const toml::node& c = (*ca)[i];
      const std::string at = "constraints[" + std::to_string(i) + "]";
      std::string name;
      // For the string form, errors report the element itself; for the table form, they report its
      // name entry.
      const toml::node* name_node = &c;
      if (const toml::table* t = c.as_table()) {
        r.known(*t, at + ".", {"name"});
        name_node = t->get("name");
        if (!name_node) r.fail(t->source(), at + ".name", "missing");
        name = r.string(*name_node, at + ".name");
      } else {
        name = r.string(c, at);
      }
      if (!valid_name(name)) r.fail(name_node->source(), at, "\"" + name + "\" is not a name (letters, digits, _)");
      if (!names.insert(name).second) r.fail(name_node->source(), at, "\"" + name + "\" is given twice");
      pf.constraints.push_back(name);
    }
  }

  // The evaluator.
  const toml::node* ev = root.get("evaluator");
  if (!ev) r.fail(top, "evaluator", "missing: give an [evaluator] table with a command");
  // [evaluator] is required and must be a table. Its command is required; the other keys keep the
  // defaults from Evaluator.
  const toml::table& e = r.table(*ev, "evaluator");
  r.known(e, "evaluator.", {"command", "workdir", "timeout", "kill_grace", "retries", "on_failure", "results"});
  const toml::node* cmd = e.get("command");
  if (!cmd) r.fail(e.source(), "evaluator.command", "missing: the program and its arguments, as an array of strings");
  const toml::array* ca = cmd->as_array();
  if (!ca || ca->empty())
    r.fail(cmd->source(), "evaluator.command",
           "must be a non-empty array of strings (the program and its arguments; no shell), not " + Reader::shown(*cmd));
  // Every element must be a string; a number in the array fails at its own index, such as
  // evaluator.command[2].
  for (std::size_t i = 0; i < ca->size(); ++i)
    pf.evaluator.command.push_back(r.string((*ca)[i], "evaluator.command[" + std::to_string(i) + "]"));
  if (pf.evaluator.command[0].empty()) r.fail(cmd->source(), "evaluator.command[0]", "the program's name is empty");
  if (const auto* n = e.get("workdir")) {
    pf.evaluator.workdir = r.string(*n, "evaluator.workdir");
    if (pf.evaluator.workdir.find("{id}") == std::string::npos)
      r.fail(n->source(), "evaluator.workdir", "must hold {id}: every evaluation has a directory of its own");
  }
  // Shared by timeout and kill_grace: !(to >= 0) also catches NaN, and isfinite catches inf.
  // Absent keys keep their defaults.
  auto seconds = [&](const char* key, double& to) {
    if (const auto* n = e.get(key)) {
      to = r.number(*n, std::string("evaluator.") + key);
      if (!(to >= 0) || !std::isfinite(to))
        r.fail(n->source(), std::string("evaluator.") + key, "must be a number of seconds >= 0, not " + Reader::shown(*n));
    }
  };
  seconds("timeout", pf.evaluator.timeout);
  seconds("kill_grace", pf.evaluator.kill_grace);
  if (const auto* n = e.get("retries")) {
    pf.evaluator.retries = r.int32(*n, "evaluator.retries");
    if (pf.evaluator.retries < 0) r.fail(n->source(), "evaluator.retries", "must be >= 0, not " + Reader::shown(*n));
  }
  if (const auto* n = e.get("on_failure")) {
    const std::string v = r.string(*n, "evaluator.on_failure");
    if (v == "infeasible") pf.evaluator.on_failure = OnFailure::Infeasible;
    else if (v == "stop") pf.evaluator.on_failure = OnFailure::Stop;
    else r.fail(n->source(), "evaluator.on_failure", "must be \"infeasible\" or \"stop\", not \"" + v + "\"");
  }
  if (const auto* n = e.get("results")) {
    pf.evaluator.results = r.string(*n, "evaluator.results");
    // "stdout" is stored as the empty string, which Evaluator reads as standard output; any other
    // string names a file.
    if (pf.evaluator.results == "stdout") pf.evaluator.results.clear();
  }

  // The search's settings.
  const toml::table* search = nullptr;
  if (const toml::node* s = root.get("search")) search = &r.table(*s, "search");
  if (search) {
    for (auto&& [key, node] : *search) {
      const std::string k(key.str());
      // Keys are looked up one by one. A setter checks only the value's type and int range, not
      // how the settings relate to each other.
      const auto it = search_fields().find(k);
      if (it == search_fields().end()) r.fail(key.source(), "search." + k, "unknown setting");
      it->second(r, node, "search." + k, pf.options);
    }
  }

  // The run: seed, jobs, budget.
  if (const toml::node* rn = root.get("run")) {
    const toml::table& t = r.table(*rn, "run");
    r.known(t, "run.", {"seed", "jobs", "max_evaluations", "max_seconds", "target"});
    if (const auto* n = t.get("seed")) {
      const long long s = r.integer(*n, "run.seed");
      if (s < 0) r.fail(n->source(), "run.seed", "must be >= 0, not " + Reader::shown(*n));
      pf.seed = static_cast<std::uint64_t>(s);
    }
    if (const auto* n = t.get("jobs")) {
      pf.jobs = r.int32(*n, "run.jobs");
      if (pf.jobs < 1) r.fail(n->source(), "run.jobs", "must be >= 1, not " + Reader::shown(*n));
    }
    if (const auto* n = t.get("max_evaluations")) {
      pf.options.max_evaluations = r.integer(*n, "run.max_evaluations");
      if (pf.options.max_evaluations < 0)
        r.fail(n->source(), "run.max_evaluations", "must be >= 0, not " + Reader::shown(*n));
    }
    if (const auto* n = t.get("max_seconds")) {
      pf.options.max_seconds = r.number(*n, "run.max_seconds");
      // Written as !(x >= 0) so that NaN is refused too; inf passes this check.
      if (!(pf.options.max_seconds >= 0))
        r.fail(n->source(), "run.max_seconds", "must be >= 0, not " + Reader::shown(*n));
    }
    if (const auto* n = t.get("target")) pf.options.target = r.finite(*n, "run.target");
  }
  // Set after [run], so the generators follow the seed given there, or the default of 1.
  pf.options.generators = genet::GeneratorStart::from_seed(pf.seed);

  // The library checks the settings against each other; its message names
  // the setting, which is placed in the file by its key.
  try {
    genet::Search check(pf.problem(), pf.options);
  } catch (const std::invalid_argument& err) {
    const std::string what = err.what();
    toml::source_region at = search ? search->source() : top;
    std::string field = "search";
    if (search) {
      std::size_t best = std::string::npos;
      for (auto&& [key, node] : *search) {
        const std::string k(key.str());
        // The setting named first in the message, as a whole word.
        for (std::size_t p = what.find(k); p != std::string::npos; p = what.find(k, p + 1)) {
          const bool left = p == 0 || !(std::isalnum(static_cast<unsigned char>(what[p - 1])) || what[p - 1] == '_');
          const std::size_t q = p + k.size();
          const bool right = q >= what.size() || !(std::isalnum(static_cast<unsigned char>(what[q])) || what[q] == '_');
          if (left && right && p < best) {
            best = p;
            at = node.source();
            field = "search." + k;
          }
        }
      }
    }
    r.fail(at, field, what);
  }

  // The study's file.
  std::string study;
  // Without a study key, the name comes from the problem file: "runs/opt.toml" gives "opt.db".
  // Either way, a relative name is then resolved in dir, the file's directory.
  if (const toml::node* s = root.get("study")) study = r.string(*s, "study");
  else study = fs::path(path).filename().replace_extension(".db").string();
  pf.study = absolute_in(dir, study);

  // The identity leaves out the evaluator and the rest of [run], so changing the command, timeout,
  // jobs or budget keeps it unchanged. ordered_json keeps the keys in the order they are inserted
  // here.
  nlohmann::ordered_json id;
  for (const Variable& v : pf.variables)
    id["variables"].push_back({{"name", v.name}, {"lower", v.lower}, {"upper", v.upper}, {"integer", v.integer}});
  id["constraints"] = pf.constraints;
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  if (search)
    for (auto&& [key, node] : *search) {
      std::ostringstream v;
      // Each search value is stored as the text toml++ prints for it, so identities compare the
      // settings as text.
      node.visit([&v](auto&& value) { v << value; });
      s[std::string(key.str())] = v.str();
    }
  id["search"] = s;
  id["seed"] = pf.seed;
  pf.identity = id.dump();
  return pf;
}

ProblemFile read_problem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(path + ": cannot read the problem file: " + std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  std::error_code ec;
  // This overload reports errors through ec instead of throwing. dir, the normalized parent of the
  // absolute path, later anchors relative study paths and relative evaluator programs.
  const fs::path abs = fs::absolute(path, ec);
  return parse_problem(buf.str(), path, abs.parent_path().lexically_normal().string());
}

}  // namespace genet::cli
