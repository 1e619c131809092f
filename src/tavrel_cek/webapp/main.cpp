#include "tavrel_cek/webapp/main.hpp"

#include "support/errors.hpp"

namespace tavrel_cek::webapp {

int main(bool, int) {
  throw support::Error("NotImplementedError", "mode browser belum dibuat");
}

}  // namespace tavrel_cek::webapp
