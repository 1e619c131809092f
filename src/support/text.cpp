/*
 * Handles UTF-8 text that may hold invalid bytes. The functions that work by character step
 * through next_code_point, which turns each undecodable byte into a code point from U+DC80 to
 * U+DCFF; append_utf8 turns that back into the same byte, so decoding and encoding again loses
 * nothing. The trimming and splitting functions return views into their argument, which must
 * outlive them.
 */
#include "support/text.hpp"

#include <utf8proc.h>

namespace support {

// Needs i < s.size() and moves i forward by at least one byte, so loops over it end. The bytes E2
// 82 AC start with 0x2, become 0x82 and then 0x20AC.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, min = 0;
  // C0 and C1 could only begin overlong forms, and bytes above F4 would pass U+10FFFF; these and
  // stray continuation bytes leave len at 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  if (len > 0 && i + static_cast<size_t>(len) <= s.size()) {
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char b = byte(i + static_cast<size_t>(k));
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      i += static_cast<size_t>(len);
      return cp;
    }
  }
  // Only one byte is consumed, so a valid character right after a broken sequence is still found.
  ++i;
  return 0xDC00 + b0;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Enough room, since each code point uses up at least one byte.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
    // This range has to be tested before the three-byte branch, which would otherwise encode it as
    // a surrogate and lose the original byte.
    out.push_back(static_cast<char>(cp - 0xDC00));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t before = i;
    char32_t cp = next_code_point(s, i);
    // A valid sequence never decodes to a surrogate, so a result in this range marks a byte that
    // failed.
    if (i == before + 1 && cp >= 0xDC80 && cp <= 0xDCFF &&
        static_cast<unsigned char>(s[before]) >= 0x80)
      return false;
  }
  return true;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A Latin-1 byte equals its code point, so E9 becomes C3 A9. The cast stops a signed char from
  // turning negative.
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

bool is_space(char32_t cp) {
  // Besides tab to carriage return and the space, the separators 0x1C to 0x1F count as white
  // space.
  if (cp <= 0x20) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_decimal(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ND;
}

std::optional<int> decimal_value(char32_t cp) {
  if (!is_decimal(cp)) return std::nullopt;
  if (cp < 0x80) return static_cast<int>(cp - '0');
  // Decimal digits stand in contiguous runs of ten, zero first.
  char32_t start = cp;
  while (start > 0 && is_decimal(start - 1)) --start;
  // Several runs may adjoin, and then start is the zero of the first one. For U+1D7D9 the walk
  // ends at U+1D7CE, 11 places back, and the remainder gives 1.
  return static_cast<int>((cp - start) % 10);
}

std::string_view trim(std::string_view s) {
  // b is where the first non-space character begins and e where the last one so far ends. One
  // forward pass finds both, with no need to decode backwards.
  size_t b = std::string_view::npos, e = 0;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    if (!is_space(next_code_point(s, i))) {
      if (b == std::string_view::npos) b = at;
      e = i;
    }
  }
  if (b == std::string_view::npos) return s.substr(0, 0);
  return s.substr(b, e - b);
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  // npos in start means that no word is open.
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (is_space(cp)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end has no space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

namespace {

// The mappings are asked as well as the category because some symbols, such as circled letters,
// have case without being letters by category.
bool is_cased(char32_t cp) {
  if (cp > 0x10FFFF) return false;
  auto c = static_cast<utf8proc_int32_t>(cp);
  auto cat = utf8proc_category(c);
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
         cat == UTF8PROC_CATEGORY_LT || utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
}

// Characters that the sigma rule in lower looks past, so an apostrophe or combining accent does
// not end a word.
bool is_case_ignorable(char32_t cp) {
  if (cp == '\'' || cp == 0x2019 || cp == '.' || cp == ':' || cp == 0xB7) return true;
  if (cp > 0x10FFFF) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
         cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

}  // namespace

std::string lower(std::string_view s) {
  // Decoded whole because the form of a sigma depends on characters on both sides of it.
  std::u32string in = decode_utf8(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(cp)));
    } else if (cp == 0x130) {
      // Lower case here is two code points, i and a combining dot above, which the one-to-one
      // utf8proc_tolower cannot return.
      append_utf8(out, U'i');
      append_utf8(out, 0x307);
    } else if (cp == 0x3A3) {
      // Final sigma: after a cased letter and not before one.
      bool before = false, after = false;
      // Testing before the decrement visits i - 1 down to 0 and stops without using a wrapped
      // index.
      for (size_t k = i; k-- > 0;) {
        if (is_case_ignorable(in[k])) continue;
        before = is_cased(in[k]);
        break;
      }
      for (size_t k = i + 1; k < in.size(); ++k) {
        if (is_case_ignorable(in[k])) continue;
        after = is_cased(in[k]);
        break;
      }
      // In ΣΑΣ the first sigma has no letter before it and becomes σ, while the last becomes ς; a
      // sigma alone gives σ.
      append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      append_utf8(out, cp);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters are outside a to z, so UTF-8 stays intact.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Cuts between characters, never inside one: two characters of "aé€" are three bytes. Each invalid
// byte counts as one character, and a shorter text is returned whole.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    next_code_point(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

size_t char_count(std::string_view s) {
  size_t i = 0, count = 0;
  while (i < s.size()) {
    next_code_point(s, i);
    ++count;
  }
  return count;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so a text shorter than the prefix just compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap and substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Works on bytes, so é becomes %C3%A9. Beyond ASCII letters and digits only the bytes listed in
// plain stay as they are; even a percent sign is encoded unless listed.
std::string percent_encode(std::string_view s, std::string_view plain) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      plain.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

}  // namespace support
