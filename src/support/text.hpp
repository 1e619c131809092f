// Unicode text helpers. Texts are UTF-8 in std::string. White space, digits and lower-casing are
// meant in the Unicode sense: white space is every code point of the bidirectional classes WS, B
// and S or of the category Zs (the ASCII controls 09-0D and 1C-1F among them); digits are
// category Nd.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Decodes UTF-8. A byte that is not part of a valid sequence becomes U+DC80 + byte (the
// surrogate-escape form), so that encode_utf8(decode_utf8(s)) == s for any bytes.
std::u32string decode_utf8(std::string_view s);
// Encodes code points as UTF-8; the surrogate-escape code points turn back into their bytes.
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);

// Decodes one code point at s[i], advancing i; invalid bytes as in decode_utf8.
char32_t next_code_point(std::string_view s, size_t& i);

bool is_valid_utf8(std::string_view s);
bool is_ascii(std::string_view s);

// Text decoded as Latin-1 (every byte its own code point), as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

bool is_space(char32_t cp);
// A decimal digit (category Nd) and its value 0..9.
bool is_decimal(char32_t cp);
std::optional<int> decimal_value(char32_t cp);

// Leading and trailing white space removed.
std::string_view trim(std::string_view s);
// Split at runs of white space, empty pieces dropped.
std::vector<std::string_view> split_ws(std::string_view s);

// Unicode lower-case mapping, with the full mapping of U+0130 and the final-sigma rule.
std::string lower(std::string_view s);
// ASCII letters only.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// The first n code points of s (all of s when it has fewer).
std::string first_chars(std::string_view s, size_t n);
// The number of code points of s.
size_t char_count(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// s with every byte but the ASCII letters and digits and those of `plain` written as %XX.
std::string percent_encode(std::string_view s, std::string_view plain);

}  // namespace support
