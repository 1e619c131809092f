/*
 * Derives the paths from one product folder inside a static's initialiser, which C++ runs once
 * even when several threads make the first call.
 */
#include "tavrel_cek/webapp/paths.hpp"

#include "tavrel_cek/product.hpp"
#include "tavrel_common/appdirs.hpp"

namespace tavrel_cek::webapp {

const Paths& paths() {
  static const Paths p = [] {
    Paths x;
    auto dir = tavrel_common::appdirs::app_dir(PRODUCT_NAME);
    x.app_dir = dir.string();
    x.instance_file = (dir / "webapp.json").string();
    x.settings_file = (dir / "settings.json").string();
    return x;
  }();
  return p;
}

}  // namespace tavrel_cek::webapp
