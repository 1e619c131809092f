// Paths measured while the document is still being parsed. The parse hands over every path with
// its data and the matrix it gets when the walk reaches it through its ancestors; helper threads
// measure them while the parser reads on. The walk takes such a measurement only when the path
// is met with exactly that matrix and that data (a use reference draws it with another), and
// measures the path itself otherwise: the measurement depends on nothing else.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "support/flat_index.hpp"
#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"
#include "tavrel_cek/vector_svg/walk/shape_checks.hpp"

namespace tavrel_cek::vector_svg::detail {

// One path measured ahead: its element, matrix and data, and what they came to.
struct PathsAheadEntry {
  XmlTree::Node node;
  const Matrix* m = nullptr;
  std::string_view d;
  Outline out;
  std::exception_ptr error;
  // Whether d is its own duplicate key's geometry text as it stands, and then std::hash of d.
  bool plain = false;
  std::size_t geometry_hash = 0;
};

class PathsAhead {
 public:
  using Entry = PathsAheadEntry;

  // Paths go to the helpers in batches of at most `paths` paths or about `bytes` bytes of path
  // data, to at most `threads` helpers. Unless `every_path`, the entries kept take no more
  // memory than the path data they stand for: a drawing of millions of tiny paths has them
  // measured by the walk.
  struct Settings {
    std::size_t paths = 512, bytes = 128 * 1024;
    unsigned threads = 1;
    bool every_path = false;
  };

  PathsAhead() = default;
  ~PathsAhead();
  PathsAhead(const PathsAhead&) = delete;
  PathsAhead& operator=(const PathsAhead&) = delete;

  // While parsing, at the root: paths are measured ahead against this artboard from now on.
  void begin(double diag, double art_area, const Settings& settings);
  bool begun() const { return begun_; }
  // While parsing: the path element n with data d, drawn with *m, which must stay where it is
  // until the end.
  void add(XmlTree::Node n, const Matrix* m, std::string_view d);
  // Once the document is parsed. Paths too few to be worth a helper are left to the walk.
  void parsed();
  // Lets go of everything not yet measured and waits for the helpers: before the document's
  // tree goes away.
  void stop();

  // After parsed(): the measurement of the path element n taken with exactly the matrix m and
  // the data d, or null. Waits for the helpers the first time.
  const Entry* find(XmlTree::Node n, const Matrix& m, std::string_view d);

 private:
  static constexpr std::size_t kChunk = 1024;
  struct Batch {
    Entry* first;
    std::size_t count;
  };

  Entry& at(std::size_t k) const { return chunks_[k / kChunk][k % kChunk]; }
  void hand_over();
  void work();
  void wait();

  bool begun_ = false, parsed_ = false, waited_ = false, dropped_ = false;
  double diag_ = 0.0, art_area_ = 0.0;
  Settings settings_;
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t count_ = 0;        // entries added
  std::size_t handed_ = 0;       // entries handed over
  std::size_t batch_bytes_ = 0;  // of the entries not yet handed over
  std::size_t data_bytes_ = 0;   // of all entries

  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<Batch> queue_;
  bool closed_ = false, stopping_ = false;
  std::vector<std::jthread> helpers_;

  // Where the walk finds the entries: mostly in order, one after another.
  std::size_t cursor_ = 0;
  support::FlatIndex<std::uint32_t> index_;
  bool indexed_ = false;
};

}  // namespace tavrel_cek::vector_svg::detail
