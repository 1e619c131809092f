// The EPS measurer: one EPS file's PostScript header comments and markers into its facts record.
#pragma once

#include <string>

#include "tavrel_cek/facts.hpp"

namespace tavrel_cek::vector_eps {

// Reads the whole file (a DOS EPS binary header first included) and measures it.
EpsFacts measure(const std::string& path);

}  // namespace tavrel_cek::vector_eps
