// A fixed-size pool of worker threads: tasks start in submission order, at most `workers` run at
// once, and shutdown cancels the tasks not yet started without waiting for the running ones.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel_cek::webapp {

class WorkerPool {
 public:
  explicit WorkerPool(int workers);
  // Cancels what is queued and waits for the running tasks.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; throws std::runtime_error after shutdown. Threads start when first needed.
  void submit(std::function<void()> task);

  // Refuses new tasks and drops the queued ones; returns at once.
  void shutdown();

  // Waits until every worker thread has ended (call after shutdown).
  void join();

 private:
  void work();

  const int max_workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool stopped_ = false;
};

}  // namespace tavrel_cek::webapp
