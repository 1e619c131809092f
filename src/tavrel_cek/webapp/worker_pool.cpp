/*
 * Runs queued tasks on threads that are started on demand and that share one mutex-guarded state.
 * A worker takes a task with a ticket, asks its estimate unlocked, then waits until its ticket is
 * next and the budget admits it.
 */
#include "tavrel_cek/webapp/worker_pool.hpp"

#include <stdexcept>

#include "tavrel_common/platform/system.hpp"

namespace tavrel_cek::webapp {

WorkerPool::WorkerPool(int workers, std::uint64_t budget)
    : max_workers_(workers < 1 ? 1 : workers), budget_(budget) {}

WorkerPool::~WorkerPool() {
  shutdown();
  join();
}

void WorkerPool::submit(std::function<void()> task, std::function<std::uint64_t()> estimate) {
  std::lock_guard<std::mutex> lk(mu_);
  if (stopped_) throw std::runtime_error("cannot schedule new futures after shutdown");
  queue_.push_back({std::move(task), std::move(estimate)});
  if (idle_ == 0 && static_cast<int>(threads_.size()) < max_workers_)
    threads_.emplace_back([this] { work(); });
  else
    cv_.notify_one();
}

void WorkerPool::shutdown() {
  std::lock_guard<std::mutex> lk(mu_);
  stopped_ = true;
  queue_.clear();
  cv_.notify_all();
  admitted_.notify_all();
}

void WorkerPool::join() {
  std::vector<std::thread> threads;
  {
    // The threads are joined outside the lock, because a worker needs mu_ to finish.
    std::lock_guard<std::mutex> lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void WorkerPool::work() {
  // Checks run in the background: the request threads that answer the page come first.
  tavrel_common::platform::lower_thread_priority();
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopped
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // Numbered under the same lock as the pop, so tickets follow queue order even when a later
    // task's estimate returns first.
    const std::uint64_t ticket = next_ticket_++;
    lk.unlock();
    std::uint64_t need = 0;
    if (task.estimate && budget_ > 0) {
      try {
        need = task.estimate();
      } catch (...) {
        need = 0;
      }
    }
    lk.lock();
    admitted_.wait(lk, [&] {
      if (stopped_) return true;
      if (ticket != next_start_) return false;
      // Testing need first keeps the unsigned subtraction from wrapping. With budget 100 and 60 in
      // use, a need of 40 starts (60 <= 60) and 50 waits (60 > 50).
      return running_ == 0 || budget_ == 0 || (need <= budget_ && in_use_ <= budget_ - need);
    });
    if (stopped_) return;  // cancelled before it started
    ++next_start_;
    ++running_;
    in_use_ += need;
    // The next ticket may fit beside this task, so its worker must look again now.
    admitted_.notify_all();
    lk.unlock();
    try {
      task.run();
    } catch (...) {
      // A task's own failure is the task's business; the worker goes on.
    }
    lk.lock();
    --running_;
    in_use_ -= need;
    admitted_.notify_all();
  }
}

}  // namespace tavrel_cek::webapp
