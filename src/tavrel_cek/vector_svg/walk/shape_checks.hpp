// The checks of one shape: its subpaths read from its geometry and measured as they are read
// (open, stray, specks, over-noding, anchors), then the shape as a whole (hidden, duplicates,
// outside the artboard, the artwork box). The subpaths of a batch of shapes are measured side by
// side, and their facts then taken in the walk's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_cek/vector_svg/measure.hpp"
#include "tavrel_cek/vector_svg/reading/element.hpp"
#include "tavrel_cek/vector_svg/reading/shapes.hpp"
#include "tavrel_cek/vector_svg/reading/transform.hpp"
#include "tavrel_cek/vector_svg/reading/xml_tree.hpp"
#include "tavrel_cek/vector_svg/walk/state.hpp"

namespace tavrel_cek::vector_svg::detail {

// A shape's paint state, as the walk hands it to the checks.
struct ShapeVisit {
  XmlTree::Node node;
  const Element& el;
  const Matrix& m;
  bool hidden;
  const std::string* fill;  // interned in WalkState::paints
  const std::string* stroke;
  bool filled, stroked;
};

// The marks of a shape's subpaths, of each kind no more than a list holds, and the open
// subpaths' ends.
struct OutlineMarks {
  std::vector<PointMark> stray, specks;
  std::vector<EndsMark> open_ends;
  std::vector<AnchorBoxMark> overnoded;
};

// What a shape's subpaths come to in root user units, whatever its style: the counts, the marks,
// and the shape's box. Most shapes have no marks, and a drawing's paths measured ahead are all
// kept until the walk takes them, so the marks have a place of their own only when there are any.
struct Outline {
  std::uint64_t subpaths = 0, open = 0, points = 0;
  std::int64_t anchors = 0;
  Box box{};
  bool has_box = false;
  std::unique_ptr<OutlineMarks> marks;

  OutlineMarks& marks_for() {
    if (!marks) marks = std::make_unique<OutlineMarks>();
    return *marks;
  }
};

// The points of the subpath being read that are still needed, and where their segments end;
// one set for each thread that measures.
struct ShapeBuffers {
  std::vector<Point> pts;
  std::vector<size_t> segment_ends;
};

// Measures the subpaths of path data d drawn with the matrix m into out, which starts empty; a
// fault of the data is kept in error.
void measure_path_data(const Matrix& m, std::string_view d, double diag, double art_area,
                       ShapeBuffers& buf, Outline& out, std::exception_ptr& error);

class PathsAhead;
struct PathsAheadEntry;

// The shapes the walk has met and not yet measured. They are measured in batches, side by side
// when there is enough path data, and their facts are added in the order they were met; a
// shape whose measurement fails throws when its turn comes, as if it had been measured then.
class ShapeQueue {
 public:
  // How the shapes of a document of document_bytes bytes are best measured.
  static ShapeBatching batching_for(std::uint64_t document_bytes);
  // Paths measured ahead are taken from `ahead` when it has them (it may be null).
  ShapeQueue(double diag, double art_area, const ShapeBatching& batching,
             PathsAhead* ahead = nullptr);
  ~ShapeQueue();
  ShapeQueue(const ShapeQueue&) = delete;
  ShapeQueue& operator=(const ShapeQueue&) = delete;

  void add(WalkState& w, const ShapeVisit& s, ShapeGeometry&& g);
  // Measures every shape added so far and adds their facts.
  void finish(WalkState& w);

  struct Job {
    XmlTree::Node node;
    Matrix m;
    bool hidden, filled, stroked;
    const std::string* fill;
    const std::string* stroke;
    ShapeGeometry g;
    Outline out;
    std::exception_ptr error;
    // When set, the shape was measured ahead: its outline and error are there.
    const PathsAheadEntry* ahead = nullptr;
  };

 private:
  void measure_all(std::vector<Job>& jobs, size_t bytes);
  Job& visit_now(const ShapeVisit& s);
  void apply(WalkState& w, const Job& job, const Element* el);

  const double diag_, art_area_;
  PathsAhead* const ahead_;
  const unsigned threads_;
  const ShapeBatching batching_;
  Job now_{};  // the shape being measured, when shapes are not queued
  std::vector<Job> jobs_;
  size_t bytes_ = 0;
  ShapeBuffers buffers_;
  std::vector<ShapeBuffers> helper_buffers_;
  std::vector<Element::Attribute> attrs_;
};

// Reads the shape's subpaths from g and makes the subpath checks, problem lists, element box,
// duplicates, outside tests and the artwork box, by the time w.shapes is finished. The subpaths
// are measured segment by segment as the path data is read, so that a path of millions of
// segments is never held whole.
void measure_shape(WalkState& w, const ShapeVisit& s, ShapeGeometry&& g);

}  // namespace tavrel_cek::vector_svg::detail
