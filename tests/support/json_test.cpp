/*
 * Pins the exact text that dump writes for a value: its spacing and member order, its escapes, its
 * numbers and its nulls. Each case compares the whole string, so one changed space or digit fails.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace support::json {
namespace {

TEST(Json, OneLineFormWithSpacedSeparatorsInRecordOrder) {
  Value v = Value::object({{"ok", false},
                           {"message", "x"},
                           {"list", Value::array({1, 2.5, nullptr, "a"})},
                           {"empty", Value(Object{})},
                           {"none", Value(Array{})}});
  EXPECT_EQ(
      dump(v),
      R"({"ok": false, "message": "x", "list": [1, 2.5, null, "a"], "empty": {}, "none": []})");
}

TEST(Json, EscapesEverythingOutsidePrintableAscii) {
  EXPECT_EQ(dump(Value("Café 漢 ✓")), R"("Caf\u00e9 \u6f22 \u2713")");
  // A code point above U+FFFF takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose top
  // ten bits (0x3D) give d83d and low ten (0x200) give de00.
  EXPECT_EQ(dump(Value("\U0001F600")), R"("\ud83d\ude00")");
  EXPECT_EQ(dump(Value("q\"b\\n\n\r\t\b\f\x01\x7f")), R"("q\"b\\n\n\r\t\b\f\u0001\u007f")");
  EXPECT_EQ(dump(Value("a/b")), R"("a/b")");
}

TEST(Json, FloatsInShortestFormNonFiniteAsNull) {
  EXPECT_EQ(dump(Value(200.0)), "200.0");
  EXPECT_EQ(dump(Value(0.30000000000000004)), "0.30000000000000004");
  EXPECT_EQ(dump(Value(1e-05)), "1e-05");
  EXPECT_EQ(dump(Value(INFINITY)), "null");
  EXPECT_EQ(dump(Value(-INFINITY)), "null");
  EXPECT_EQ(dump(Value(NAN)), "null");
  EXPECT_EQ(dump(Value(std::int64_t{300})), "300");
  // Thirty digits do not fit 64 bits, so RawInteger carries them as text, written without quotes.
  EXPECT_EQ(dump(Value(RawInteger{"123456789012345678901234567890"})),
            "123456789012345678901234567890");
}

TEST(Json, OptionalIsNullWhenEmpty) {
  std::optional<double> none, some = 0.5;
  EXPECT_EQ(dump(Value::array({none, some})), "[null, 0.5]");
}

}  // namespace
}  // namespace support::json
