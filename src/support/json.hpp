// The program's JSON values and their one-line written form: ", " between members and elements,
// ": " after a member name, members in the order the record holds them, every character outside
// printable ASCII as a \uXXXX escape (a surrogate pair beyond U+FFFF), floats in the shortest form
// that reads back exactly with ".0" on whole values. JSON has no infinity or NaN, and a browser
// rejects a whole reply that holds one, so non-finite numbers are written as null.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace support::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// An integer written as its decimal digits, for integers wider than 64 bits.
struct RawInteger {
  std::string digits;
};

class Value {
 public:
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(RawInteger r) : v_(std::move(r)) {}
  Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
  Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}
  template <class T>
  Value(const std::optional<T>& o) : Value() {
    if (o) *this = Value(*o);
  }

  static Value object(std::initializer_list<Member> members) { return Value(Object(members)); }
  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_object() const { return std::holds_alternative<std::shared_ptr<Object>>(v_); }
  bool is_array() const { return std::holds_alternative<std::shared_ptr<Array>>(v_); }

  // Appends a member to an object value (which it must be).
  void add(std::string key, Value v);
  // Appends an element to an array value (which it must be).
  void push(Value v);

  // The member of an object value, or nullptr.
  const Value* find(std::string_view key) const;

  void write(std::string& out) const;

  using Variant = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, RawInteger,
                               std::shared_ptr<Array>, std::shared_ptr<Object>>;
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// The one-line form of a value.
std::string dump(const Value& v);

// Appends s as a JSON string literal.
void write_string(std::string& out, std::string_view s);

// Appends a float in the shortest round-trip form ("null" when not finite).
void write_double(std::string& out, double d);

}  // namespace support::json
