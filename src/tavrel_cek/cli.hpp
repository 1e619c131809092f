// The entry point: the choice of mode, and terminal mode.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavrel_cek::cli {

// Runs the program on the arguments after the program name and returns the exit status: in
// terminal mode the worst verdict (ok 0, warn 1, fix 2). An error of a check escapes.
int main(const std::vector<std::string>& argv, std::ostream& out);

}  // namespace tavrel_cek::cli
