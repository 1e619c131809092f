// A fixed-size pool of worker threads: tasks start in submission order, at most `workers` run at
// once, and shutdown cancels the tasks not yet started without waiting for the running ones.
//
// Each task may carry an estimate of the memory it will take. A task starts only while the
// estimates of the tasks already running and its own stay within the pool's memory budget, or
// when nothing else runs (so a task bigger than the budget still runs, alone); the tasks behind it
// wait, so that the order of submission holds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel_cek::webapp {

class WorkerPool {
 public:
  // budget 0: no memory budget.
  explicit WorkerPool(int workers, std::uint64_t budget = 0);
  // Cancels what is queued and waits for the running tasks.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; throws std::runtime_error after shutdown. Threads start when first needed.
  // `estimate` gives the task's memory in bytes; it is asked on a worker thread when the task is
  // next to start, and a failing estimate counts as 0.
  void submit(std::function<void()> task, std::function<std::uint64_t()> estimate = {});

  // Refuses new tasks and drops the queued ones; returns at once.
  void shutdown();

  // Waits until every worker thread has ended (call after shutdown).
  void join();

  std::uint64_t budget() const { return budget_; }

 private:
  struct Task {
    std::function<void()> run;
    std::function<std::uint64_t()> estimate;
  };
  void work();

  const int max_workers_;
  const std::uint64_t budget_;
  std::mutex mu_;
  std::condition_variable cv_;        // a task was queued, or the pool stopped
  std::condition_variable admitted_;  // a task started or ended, or the pool stopped
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stopped_ = false;
  // Tasks are numbered as workers take them and start in that order.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t next_start_ = 0;
  int running_ = 0;
  std::uint64_t in_use_ = 0;  // the estimates of the running tasks
};

}  // namespace tavrel_cek::webapp
