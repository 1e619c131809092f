/*
 * Reads the description out of an embedded ICC profile and reduces it to a short name.
 * color_profile calls profile_description, which throws when the profile or its description cannot
 * be read, and turns that failure into a fixed text. The description is then matched against known
 * names without regard to case.
 */
#include "tavrel_cek/raster/color_profile.hpp"

#include <lcms2.h>

#include <memory>
#include <string>
#include <type_traits>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace tavrel_cek::raster {

namespace {

// Drops the library's messages; failures are noticed from its null results instead.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

struct ContextDeleter {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileDeleter {
  void operator()(void* p) const { cmsCloseProfile(p); }
};

std::string wide_to_utf8(const wchar_t* w) {
  std::u32string cps;
  for (size_t i = 0; w[i] != 0; ++i) {
    char32_t c = static_cast<char32_t>(w[i]);
    // Where wchar_t is 16 bits wide, characters beyond U+FFFF come as surrogate pairs.
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c < 0xDC00 && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
        // For example, D83D followed by DE00 gives 10000 + F400 + 200 = 1F600 (hexadecimal).
        // Looking one unit ahead stays in bounds, since the text ends with a zero.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
        ++i;
      }
    }
    // Lone surrogates must not reach encode_utf8, which would turn some of them back into raw
    // bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    cps.push_back(c);
  }
  return support::encode_utf8(cps);
}

}  // namespace

// The context is declared before the profile so that it is destroyed after it. The description
// belongs to the profile and is not freed here.
std::string profile_description(std::string_view icc) {
  std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter> ctx(
      cmsCreateContext(nullptr, nullptr));
  if (!ctx) throw support::OSError("cannot create a colour-management context");
  cmsSetLogErrorHandlerTHR(ctx.get(), quiet);
  std::unique_ptr<void, ProfileDeleter> profile(
      cmsOpenProfileFromMemTHR(ctx.get(), icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!profile) throw support::OSError("cannot open profile from string");
  if (!cmsIsTag(profile.get(), cmsSigProfileDescriptionTag)) return "";
  const auto* mlu =
      static_cast<const cmsMLU*>(cmsReadTag(profile.get(), cmsSigProfileDescriptionTag));
  if (!mlu) throw support::OSError("unreadable profile description");
  // Without a buffer, this call only returns the size needed, in bytes rather than characters.
  const cmsUInt32Number bytes = cmsMLUgetWide(mlu, "en", cmsNoCountry, nullptr, 0);
  if (bytes == 0) return "";
  // One element more than the size asks for, so that a closing zero always fits: 12 bytes of
  // 4-byte characters give 4 elements, the last at index 3.
  std::unique_ptr<wchar_t[]> buf(new wchar_t[bytes / sizeof(wchar_t) + 1]());
  cmsMLUgetWide(mlu, "en", cmsNoCountry, buf.get(), bytes);
  buf[bytes / sizeof(wchar_t)] = 0;
  return wide_to_utf8(buf.get());
}

std::string color_profile(const decode::Info& im) {
  if (!im.icc || im.icc->empty()) return "";
  std::string desc;
  try {
    desc = std::string(support::trim(profile_description(*im.icc)));
  } catch (const std::exception&) {
    return "tidak terbaca";
  }
  const std::string low = support::lower(desc);
  auto has = [&](const char* s) { return low.find(s) != std::string::npos; };
  // The first match wins, so the order of these tests matters when a description contains several
  // of the names.
  if (has("srgb") || has("iec61966")) return "sRGB";
  if (has("adobe rgb") || has("adobergb")) return "Adobe RGB";
  if (has("p3")) return "Display P3";
  if (has("prophoto")) return "ProPhoto RGB";
  // An unknown profile keeps its own spelling, not the lower-cased copy.
  if (!desc.empty()) return desc;
  return "tanpa nama";
}

}  // namespace tavrel_cek::raster
