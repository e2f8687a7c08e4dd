// The public search around a method behind the seam: batches handed out and
// told, evaluations counted, the history and the progress callback at the
// end of every iteration, the caller's stop conditions, and the result.
#include <chrono>
#include <exception>
#include <limits>
#include <string>

#include "library/impl.hpp"
#include "library/methods/adaptive_de.hpp"
#include "library/methods/portfolio.hpp"

namespace genet {

std::unique_ptr<methods::Method> Search::Impl::make_method(const Problem& problem, const Options& options) {
  if (methods::Portfolio::suits(problem)) return std::make_unique<methods::Portfolio>(problem, options);
  return std::make_unique<methods::AdaptiveDE>(problem, options);
}

std::span<const double> Search::Impl::ask_method() {
  const std::span<const double> batch = method->ask();
  if (batch.empty()) {
    if (status == Status::Running) status = method->status();
    return {};
  }
  asked_size = static_cast<int>(batch.size() / static_cast<std::size_t>(variable_count));
  pending = true;
  return batch;
}

// As after_tell() does for the engine: the callback hears of every iteration, the
// last one too; then the method's own end; then the caller's conditions.
void Search::Impl::tell_method(std::span<const double> f, std::span<const double> g) {
  method->tell(f, g);
  pending = false;
  evaluations += static_cast<long long>(f.size());
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const methods::Point& top = method->best();
  const double best = top.found ? top.f : std::numeric_limits<double>::infinity();
  bool stop_asked = false;
  std::exception_ptr thrown;
  if (method->iteration_ended()) {
    // Within the room reserved at the start: no allocation.
    if (history.best.size() < history.best.capacity()) {
      history.best.push_back(best);
      history.conv.push_back(method->spread());
      history.fmean.push_back(method->mean());
    }
    if (options.progress) {
      // As after_tell(): ask(), tell() and save() refuse to run within the
      // callback; an exception from it reaches the caller once the batch
      // is told whole, as if the callback had answered false.
      const Progress progress{method->iterations(), best, method->spread(), method->mean(), evaluations, seconds};
      in_callback = true;
      try {
        stop_asked = options.progress(progress);
      } catch (...) {
        thrown = std::current_exception();
      }
      in_callback = false;
    }
  }
  [&] {
    if (status != Status::Running) return;  // the callback called stop()
    if (stop_asked && !method->done()) return stop_with(Status::Callback);
    if (method->done()) return stop_with(method->status());
    if (options.target && best <= *options.target) return stop_with(Status::Target);
    if (options.max_evaluations > 0 && evaluations >= options.max_evaluations) return stop_with(Status::MaxEvaluations);
    if (options.max_seconds > 0.0 && seconds >= options.max_seconds) return stop_with(Status::TimeLimit);
  }();
  if (thrown) std::rethrow_exception(thrown);
}

Result Search::Impl::method_result() const {
  Result r;
  const methods::Point& best = method->best();
  if (best.found) {
    r.x = best.x;
    r.fun = best.f;
    r.constraints = best.g;
    r.feasible = true;
  }
  r.iterations = method->iterations();
  r.restarts = method->restarts();
  r.evaluations = evaluations;
  r.objective_calls = objective_calls;
  r.constraint_calls = constraint_calls;
  // As the engine's result: a budget spent without a feasible point reports
  // NoFeasiblePoint, with what ended the search.
  r.status = reported_status(best.found);
  r.message = status == Status::NoFeasiblePoint
                  ? "no feasible point was found in " + std::to_string(evaluations) + " evaluations"
                  : message(best.found);
  r.best_history = history.best;
  r.conv_history = history.conv;
  r.fmean_history = history.fmean;
  return r;
}

}  // namespace genet
