#include "tavrel_cek/vector_eps.hpp"

#include "support/errors.hpp"

namespace tavrel_cek::vector_eps {

EpsFacts measure(const std::string&) {
  throw support::Error("NotImplementedError", "pengukur EPS belum dibuat");
}

}  // namespace tavrel_cek::vector_eps
