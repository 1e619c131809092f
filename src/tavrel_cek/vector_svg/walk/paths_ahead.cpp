#include "tavrel_cek/vector_svg/walk/paths_ahead.hpp"

#include "tavrel_cek/vector_svg/walk/duplicates.hpp"

#include <cstring>
#include <functional>
#include <new>
#include <system_error>

namespace tavrel_cek::vector_svg::detail {

namespace {

std::size_t node_hash(XmlTree::Node n) {
  const std::uint64_t h = static_cast<std::uint64_t>(n.hash()) * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

PathsAhead::~PathsAhead() {
  stop();
}

void PathsAhead::begin(double diag, double art_area, const Settings& settings) {
  diag_ = diag;
  art_area_ = art_area;
  settings_ = settings;
  begun_ = settings.threads > 0;
}

void PathsAhead::add(XmlTree::Node n, const Matrix* m, std::string_view d) {
  if (!begun_ || dropped_) return;
  if (!settings_.every_path && (count_ + 1) * sizeof(Entry) > data_bytes_ + d.size()) return;
  data_bytes_ += d.size();
  if (count_ % kChunk == 0) {
    // A full chunk goes to the helpers as it stands; batches never straddle chunks.
    if (count_ > handed_) hand_over();
    if (dropped_) return;
    chunks_.push_back(std::make_unique<Entry[]>(kChunk));
  }
  Entry& e = at(count_++);
  e.node = n;
  e.m = m;
  e.d = d;
  batch_bytes_ += d.size();
  if (count_ - handed_ >= settings_.paths || batch_bytes_ >= settings_.bytes) hand_over();
}

void PathsAhead::hand_over() {
  const Batch b{&at(handed_), count_ - handed_};
  handed_ = count_;
  batch_bytes_ = 0;
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(b);
    waiting = queue_.size();
  }
  more_.notify_one();
  // One helper to begin with, another while batches pile up.
  if (helpers_.empty() || (waiting > 1 && helpers_.size() < settings_.threads)) {
    try {
      helpers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No thread to be had: what is queued waits for the helpers there are, or for the walk.
      if (helpers_.empty()) {
        std::lock_guard lock(mutex_);
        queue_.clear();
        dropped_ = true;
      }
    }
  }
}

void PathsAhead::work() {
  ShapeBuffers buf;
  for (;;) {
    Batch b{};
    {
      std::unique_lock lock(mutex_);
      more_.wait(lock, [this] { return stopping_ || closed_ || !queue_.empty(); });
      if (stopping_ || queue_.empty()) return;
      b = queue_.front();
      queue_.pop_front();
    }
    for (std::size_t k = 0; k < b.count; ++k) {
      Entry& e = b.first[k];
      measure_path_data(*e.m, e.d, diag_, art_area_, buf, e.out, e.error);
      e.plain = !needs_collapse(e.d);
      if (e.plain) e.geometry_hash = std::hash<std::string_view>()(e.d);
    }
  }
}

void PathsAhead::parsed() {
  if (!begun_ || parsed_) return;
  parsed_ = true;
  if (dropped_) return;
  // Too few paths for a helper: the walk measures them as it meets them.
  if (helpers_.empty()) {
    dropped_ = true;
    return;
  }
  if (count_ > handed_) hand_over();
}

void PathsAhead::wait() {
  waited_ = true;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  more_.notify_all();
  helpers_.clear();  // joins
}

void PathsAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  more_.notify_all();
  helpers_.clear();
  dropped_ = true;
}

const PathsAhead::Entry* PathsAhead::find(XmlTree::Node n, const Matrix& m, std::string_view d) {
  if (!parsed_ || dropped_ || count_ == 0) return nullptr;
  if (!waited_) wait();
  std::size_t k = cursor_;
  if (k >= count_ || at(k).node != n) {
    // Met out of document order (a use reference, or paths the walk passed by).
    if (!indexed_) {
      index_.reserve(count_, [this](std::size_t j) { return node_hash(at(j).node); });
      for (std::size_t j = 0; j < count_; ++j)
        index_.find(node_hash(at(j).node), [](std::size_t) { return false; }) =
            static_cast<std::uint32_t>(j + 1);
      indexed_ = true;
    }
    const std::uint32_t place =
        index_.place(node_hash(n), [&](std::size_t j) { return at(j).node == n; });
    if (place == static_cast<std::uint32_t>(-1)) return nullptr;
    k = place;
  }
  cursor_ = k + 1;
#if defined(__GNUC__)
  // The next path's entry was written on another core: asked for while this one is applied.
  if (cursor_ < count_) __builtin_prefetch(&at(cursor_));
#endif
  const Entry& e = at(k);
  // The same bits of the matrix: a NaN among them measures the same each time too.
  if (std::memcmp(e.m->data(), m.data(), sizeof m) != 0 || e.d.data() != d.data() ||
      e.d.size() != d.size())
    return nullptr;
  if (e.error) {
    // Short of memory in a helper says nothing of the walk's own try.
    try {
      std::rethrow_exception(e.error);
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (...) {
    }
  }
  return &e;
}

}  // namespace tavrel_cek::vector_svg::detail
