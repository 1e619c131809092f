// What a user sees in the terminal for SVG files the measurer cannot measure: the error's kind
// and its text on standard error, nothing on standard output, status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SvgTerminalErrors, EachFailureSaysWhatIsWrongWithTheFile) {
  struct Case {
    std::string body, err;
  };
  // Each body breaks one element inside an otherwise valid root. Percentages and auto give no
  // length here, so the message quotes the attribute. The arc radii are finite, but their squares
  // are not usable: 1e200 squared exceeds the largest double, about 1.8e308, and 1e-200 squared
  // underflows to 0.
  const Case cases[] = {
      {"<image x=\"1.2.3\" width=\"5\" height=\"5\"/>",
       "ValueError: panjang \"1.2.3\" bukan angka"},
      {"<rect width=\"10\" height=\"10\" transform=\"rotate(1e999)\"/>",
       "ValueError: sudut rotate pada transform terlalu besar untuk dihitung"},
      {"<circle cx=\"5\" cy=\"5\" r=\"50%\"/>",
       "ValueError: pusat atau jari-jari lingkaran (circle) tidak terbaca: r=\"50%\""},
      {"<ellipse cx=\"auto\" rx=\"1\" ry=\"1\"/>",
       "ValueError: pusat atau jari-jari elips (ellipse) tidak terbaca: cx=\"auto\""},
      {"<rect x=\"5%\" y=\"1\"/>",
       "ValueError: posisi persegi panjang (rect) tanpa luas tidak terbaca: x=\"5%\""},
      {"<path d=\"M0 0 A1e200 1 0 0 0 10 0\"/>",
       "OverflowError: busur pada data path terlalu besar untuk dihitung"},
      {"<path d=\"M0 0 A1e-200 1 0 0 0 10 0\"/>",
       "ZeroDivisionError: busur pada data path terlalu kecil untuk dihitung"},
      {"<path d=\"M0 0 A1 1 0 1e999 0 10 0\"/>",
       "OverflowError: flag busur pada data path terlalu besar untuk dihitung"},
  };
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("tavrel_svg_err_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts. Opening it truncates the previous case.
    std::ofstream(dir / "bad.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                      "height=\"10\">"
                                   << c.body << "</svg>";
    auto r = testing_support::run_process({TAVREL_BINARY, "bad.svg"}, dir.string());
    EXPECT_EQ(r.out, "");
    // The whole stream is compared, so an extra warning or a second line would fail.
    EXPECT_EQ(r.err, "tavrelCek: " + c.err + "\n");
    EXPECT_EQ(r.status, 1);
  }
  // The artboard's own failures.
  const std::pair<std::string, std::string> roots[] = {
      {"viewBox=\"0 0 a 100\"", "ValueError: viewBox berisi \"a\" yang bukan angka"},
      {"viewBox=\"0 0 10 10\" width=\"-10\" height=\"10\"",
       "ValueError: skala artboard tidak bisa dihitung: salah satu dari width dan height negatif"},
      {"viewBox=\"0 0 1e999 10\"", "OverflowError: ukuran artboard terlalu besar untuk dihitung"},
  };
  for (const auto& [attrs, err] : roots) {
    SCOPED_TRACE(attrs);
    // The root has no children, so the failure can only come from its own attributes.
    std::ofstream(dir / "bad.svg") << "<svg " << attrs << "/>";
    auto r = testing_support::run_process({TAVREL_BINARY, "bad.svg"}, dir.string());
    EXPECT_EQ(r.err, "tavrelCek: " + err + "\n");
    EXPECT_EQ(r.status, 1);
  }
  // Reached even after failed checks, because EXPECT macros do not leave the test.
  fs::remove_all(dir);
}

}  // namespace
