// The product's identity, shown by the page.
#pragma once

namespace tavrel_cek {

inline constexpr const char* PRODUCT_NAME = "tavrelCek";
inline constexpr const char* VERSION = "1.2.1";

}  // namespace tavrel_cek
