// Evaluating a batch of points with several threads: every point is
// evaluated exactly once, into its own slot, so the values do not depend on
// which thread took which point.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace genet::library {

class ThreadPool {
 public:
  // `threads` - 1 workers; the calling thread is the last one.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Calls task(i) for i in [0, count) and returns when every call has
  // ended. When calls throw, the exception of the lowest such i is thrown
  // here (the one a serial loop would meet first); points after it may be
  // left unevaluated.
  template <class Task>
  void run(int count, Task& task) {
    run_erased(count, &task, [](void* t, int i) { (*static_cast<Task*>(t))(i); });
  }

 private:
  using Call = void (*)(void*, int);
  void run_erased(int count, void* task, Call call);
  void work();              // a worker's loop
  void take_points();       // evaluates points until none is left

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, finished_;
  long generation_ = 0;   // batches handed out
  int busy_ = 0;          // workers still on the current batch
  bool quit_ = false;
  // The current batch.
  void* task_ = nullptr;
  Call call_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  std::atomic<int> first_failure_{0};  // lowest index that threw (count_ while none)
  std::exception_ptr failure_;
};

}  // namespace genet::library
