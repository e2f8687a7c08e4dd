#include "library/evaluation.hpp"

namespace genet::library {

ThreadPool::ThreadPool(int threads) {
  for (int t = 1; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (auto& w : workers_) w.join();
}

void ThreadPool::run_erased(int count, void* task, Call call) {
  task_ = task;
  call_ = call;
  count_ = count;
  next_.store(0);
  first_failure_.store(count);
  failure_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    busy_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  start_.notify_all();
  take_points();
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return busy_ == 0; });
  }
  if (failure_) std::rethrow_exception(failure_);
}

void ThreadPool::work() {
  long seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
    }
    take_points();
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    finished_.notify_one();
  }
}

// A point after the lowest failure so far is skipped: its outcome could not
// change which exception is thrown. Points before it are all evaluated, so
// the exception thrown is always that of the lowest failing point.
void ThreadPool::take_points() {
  for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
    if (i > first_failure_.load()) continue;
    try {
      call_(task_, i);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (i < first_failure_.load()) {
        first_failure_.store(i);
        failure_ = std::current_exception();
      }
    }
  }
}

}  // namespace genet::library
