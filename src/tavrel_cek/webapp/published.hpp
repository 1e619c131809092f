// A value published whole for readers on other threads: a writer puts a new value in place, a
// reader takes the pointer and keeps it for as long as it reads. A small mutex around the pointer
// copy costs as little as an atomic shared pointer and is seen by ThreadSanitizer, which
// libstdc++ 12's std::atomic<std::shared_ptr> is not.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tavrel_cek::webapp {

template <class T>
class Published {
 public:
  explicit Published(std::shared_ptr<const T> value = nullptr) : value_(std::move(value)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // Keep the result in a named local while reading through it: a temporary dies at the end of
  // its statement, and the value may be replaced and freed meanwhile.
  [[nodiscard]] std::shared_ptr<const T> load() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return value_;
  }
  void store(std::shared_ptr<const T> value) {
    std::lock_guard<std::mutex> lk(mutex_);
    value_.swap(value);
    // The old value, when this held its last reference, is freed after the lock is released.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace tavrel_cek::webapp
