/*
 * Builds and writes JSON values held in a variant. Writing appends to one string that is passed
 * down the tree: the visitor picks the form for the held type and calls write again for nested
 * elements. Arrays and objects sit behind shared pointers, so copies of a Value share one
 * container, and an add or push through one copy shows in the others.
 */
#include "support/json.hpp"

#include <cmath>
#include <cstdio>

#include "support/numfmt.hpp"
#include "support/text.hpp"

namespace support::json {

// Does not look for an existing member of that name, so a repeated key is stored and written
// twice. On a value that is not an object std::get throws std::bad_variant_access.
void Value::add(std::string key, Value v) {
  std::get<std::shared_ptr<Object>>(v_)->emplace_back(std::move(key), std::move(v));
}

void Value::push(Value v) {
  std::get<std::shared_ptr<Array>>(v_)->push_back(std::move(v));
}

// A linear search in which the first of equal keys wins. The pointer goes into the object's
// vector, so a later add may leave it dangling.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : *std::get<std::shared_ptr<Object>>(v_))
    if (k == key) return &v;
  return nullptr;
}

namespace {

void write_u_escape(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
      write_u_escape(out, static_cast<unsigned>(cp));
    } else {
      unsigned v = static_cast<unsigned>(cp) - 0x10000;
      write_u_escape(out, 0xD800 + (v >> 10));
      write_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

void write_double(std::string& out, double d) {
  // Must come before repr, which would return "inf" or "nan", and neither is valid JSON.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += repr(d);
}

void Value::write(std::string& out) const {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { out += std::to_string(i); }
    void operator()(double d) const { write_double(out, d); }
    void operator()(const std::string& s) const { write_string(out, s); }
    // The digits go out unquoted and unchecked, so whoever builds a RawInteger must supply a valid
    // JSON number.
    void operator()(const RawInteger& r) const { out += r.digits; }
    void operator()(const std::shared_ptr<Array>& a) const {
      out.push_back('[');
      bool first = true;
      for (const auto& v : *a) {
        if (!first) out += ", ";
        first = false;
        v.write(out);
      }
      out.push_back(']');
    }
    void operator()(const std::shared_ptr<Object>& o) const {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : *o) {
        if (!first) out += ", ";
        first = false;
        write_string(out, k);
        out += ": ";
        v.write(out);
      }
      out.push_back('}');
    }
  };
  std::visit(Visitor{out}, v_);
}

std::string dump(const Value& v) {
  std::string out;
  v.write(out);
  return out;
}

}  // namespace support::json
