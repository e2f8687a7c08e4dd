// How the library's messages name what its caller gave. The checks of the
// problem, the options and the checkpoint path name every field through a
// Names: the C++ fields (Options::NPOP, Problem::lower[2]) by default, or
// the arguments of the Python module (options['NPOP'], bounds[2]), which
// selects them. A message is then "<name> = <value>: <rule>" in either.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "genet/genet.hpp"

namespace genet {

enum class Language { Cpp, Python };

class Names {
 public:
  // `constraint_count` names the count of constraints where the caller
  // gave it in other words than the language's own (Python: n_constraints).
  explicit Names(Language language = Language::Cpp, std::string constraint_count = {})
      : python_(language == Language::Python), constraint_count_(std::move(constraint_count)) {}

  // A setting: Options::NPOP | options['NPOP'].
  std::string option(std::string_view name) const {
    return python_ ? "options['" + std::string(name) + "']" : "Options::" + std::string(name);
  }
  // A member of a setting that is a struct: Options::adaptive.memory |
  // options['adaptive']['memory'] (a dict), options['generators'].unirand
  // (a GeneratorStart).
  std::string option(std::string_view name, std::string_view member) const {
    if (python_ && name == "adaptive") return option(name) + "['" + std::string(member) + "']";
    return option(name) + "." + std::string(member);
  }
  // Element i of a setting that is a list: Options::start[2] | options['start'][2].
  std::string option(std::string_view name, std::size_t i) const { return option(name) + index(i); }
  // The size of such a setting: Options::start.size() | len(options['start']).
  std::string option_size(std::string_view name) const {
    return python_ ? "len(" + option(name) + ")" : option(name) + ".size()";
  }

  // The number of variables: Problem::lower.size() | the number of variables.
  std::string variables() const { return python_ ? "the number of variables" : "Problem::lower.size()"; }
  std::string upper_size() const { return python_ ? "the number of high bounds" : "Problem::upper.size()"; }
  std::string integer_size() const { return python_ ? "len(integrality)" : "Problem::integer.size()"; }
  // The bounds of variable i: Problem::lower[i] | the low bound of bounds[i].
  std::string lower(std::size_t i) const {
    return python_ ? "the low bound of bounds" + index(i) : "Problem::lower" + index(i);
  }
  std::string upper(std::size_t i) const {
    return python_ ? "the high bound of bounds" + index(i) : "Problem::upper" + index(i);
  }
  std::string integer(std::size_t i) const { return (python_ ? "integrality" : "Problem::integer") + index(i); }
  std::string constraint_count() const {
    if (!constraint_count_.empty()) return constraint_count_;
    return python_ ? "the number of constraints" : "Problem::constraint_count";
  }

  // Values as the language writes them.
  std::string mode(CoordinateMode m) const {
    const char* name = m == CoordinateMode::Relative ? "Relative" : m == CoordinateMode::Real ? "Real" : "Grid";
    if (!python_) return "CoordinateMode::" + std::string(name);
    return m == CoordinateMode::Relative ? "'relative'" : m == CoordinateMode::Real ? "'real'" : "'grid'";
  }
  const char* flag(bool b) const { return python_ ? (b ? "True" : "False") : (b ? "true" : "false"); }

 private:
  static std::string index(std::size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, "[%zu]", i);
    return text;
  }

  bool python_;
  std::string constraint_count_;
};

}  // namespace genet
