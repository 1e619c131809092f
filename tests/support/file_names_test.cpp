/*
 * Checks, over one table of paths, how the last component is cut from a path and how that
 * component then splits into a stem and a suffix.
 */
#include "support/file_names.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FileNames, SuffixAndStemOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* component;
    const char* suffix;
    const char* stem;
  } cases[] = {
      {"Photo.JPG", "Photo.JPG", ".JPG", "Photo"},
      {"archive.svg.gz", "archive.svg.gz", ".gz", "archive.svg"},
      {".svg", ".svg", "", ".svg"},
      {"name.", "name.", "", "name."},
      {"dir.d/file", "file", "", "file"},
      {"a/b/c.Svg", "c.Svg", ".Svg", "c"},
      {"C:\\Foto\\Bunga Merah.EPS", "Bunga Merah.EPS", ".EPS", "Bunga Merah"},
      {"no_dot", "no_dot", "", "no_dot"},
      {"x.y/.eps", ".eps", "", ".eps"},
      {"dir/", "", "", ""},
  };
  for (const auto& c : cases) {
    // Suffix and stem are taken from the component, not from the whole path, so the dot in
    // dir.d/file cannot start a suffix.
    const auto comp = support::last_component(c.path);
    EXPECT_EQ(comp, c.component) << c.path;
    EXPECT_EQ(support::suffix(comp), c.suffix) << c.path;
    EXPECT_EQ(support::stem(comp), c.stem) << c.path;
  }
}

}  // namespace
