// The Host, Origin and token checks, as pure functions of the request.
#include "tavrel_common/localserver/access_checks.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "test_support.hpp"

namespace {

using namespace tavrel_test;
namespace ls = tavrel_common::localserver;

// The matrices write 8123 out in their header text, so this value and those literals must change
// together.
constexpr std::uint16_t PORT = 8123;

// The request of a head with these header lines, as the server reads it, at the bound port.
ls::Request request_with(const std::vector<std::string>& lines) {
  // The request line is fixed, so the cases differ only in their header lines. With no lines
  // given, the head becomes "GET /api/x HTTP/1.1\r\n\r\n", a request without Host, Origin or
  // token.
  std::string head = "GET /api/x HTTP/1.1\r\n";
  for (const auto& l : lines) head += l + "\r\n";
  ls::MemoryConnection conn(head + "\r\n");
  ls::RequestReader reader(conn);
  // std::get throws if the reader returned anything but a request, so a head it refuses fails the
  // test here instead of reaching a check.
  ls::Request r = std::get<ls::Request>(reader.read_head());
  // The connection and the reader are locals that end with this function, while the request is
  // returned to the caller; it therefore leaves without a body source.
  r.set_body_source(nullptr);
  // The checks compare with this field, which the head text cannot supply. It must be set before
  // host_ok or origin_ok is called.
  r.server_port = PORT;
  return r;
}

// One row for both the Host and the Origin matrix: what is printed when the row fails, and an
// empty list of lines means the header is absent.
struct CheckCase {
  const char* what;
  std::vector<std::string> lines;
  bool expected;
};

TEST(AccessChecks, HostMatrix) {
  const CheckCase cases[] = {
      {"loopback with port", {"Host: 127.0.0.1:8123"}, true},
      {"localhost with port", {"Host: localhost:8123"}, true},
      {"localhost in capitals", {"Host: LOCALHOST:8123"}, true},
      {"blanks around the value", {"Host:   127.0.0.1:8123  "}, true},
      {"foreign host", {"Host: evil.example:8123"}, false},
      {"rebinding name", {"Host: 127.0.0.1.evil.example:8123"}, false},
      {"loopback without port", {"Host: 127.0.0.1"}, false},
      {"localhost without port", {"Host: localhost"}, false},
      {"other port", {"Host: 127.0.0.1:8124"}, false},
      {"port with prefix", {"Host: 127.0.0.1:08123"}, false},
      {"IPv6 loopback", {"Host: [::1]:8123"}, false},
      {"missing", {}, false},
      {"empty", {"Host:"}, false},
      {"first of two counts", {"Host: evil.example:8123", "Host: 127.0.0.1:8123"}, false},
      {"first of two counts, good first", {"Host: 127.0.0.1:8123", "Host: evil:1"}, true},
      {"name in any case", {"hOsT: 127.0.0.1:8123"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ls::host_ok(request_with(c.lines)), c.expected) << c.what;
}

TEST(AccessChecks, OriginMatrix) {
  const CheckCase cases[] = {
      {"absent", {}, true},
      {"empty", {"Origin:"}, true},
      {"own origin", {"Origin: http://127.0.0.1:8123"}, true},
      {"localhost origin", {"Origin: http://localhost:8123"}, true},
      {"own origin in capitals", {"Origin: HTTP://127.0.0.1:8123"}, false},
      {"localhost in capitals", {"Origin: http://LOCALHOST:8123"}, false},
      {"null", {"Origin: null"}, false},
      {"foreign site", {"Origin: https://evil.example"}, false},
      {"other port", {"Origin: http://127.0.0.1:8124"}, false},
      {"https", {"Origin: https://127.0.0.1:8123"}, false},
      {"trailing slash", {"Origin: http://127.0.0.1:8123/"}, false},
      {"IPv6 loopback", {"Origin: http://[::1]:8123"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ls::origin_ok(request_with(c.lines)), c.expected) << c.what;
}

// The same headers are judged twice and only server_port changes between: port 9000 is refused
// against 8123, then accepted against 9000. A port fixed inside the checks would fail one half.
TEST(AccessChecks, TheBoundPortIsTheOneCompared) {
  ls::Request r = request_with({"Host: 127.0.0.1:9000", "Origin: http://127.0.0.1:9000"});
  EXPECT_FALSE(ls::host_ok(r));
  EXPECT_FALSE(ls::origin_ok(r));
  r.server_port = 9000;
  EXPECT_TRUE(ls::host_ok(r));
  EXPECT_TRUE(ls::origin_ok(r));
}

// A non-empty header decides alone, so a wrong one is not rescued by a correct k in the query. An
// absent or empty header falls back to the first k value; later values and other keys are ignored.
TEST(AccessChecks, TokenMatrix) {
  const std::string good = TestApp().tok;
  struct TokenCase {
    const char* what;
    std::vector<std::string> lines;
    ls::Query query;
    bool expected;
  };
  std::string other_length = good + "x";
  std::string shorter = good.substr(0, good.size() - 1);
  // The two bytes form one UTF-8 character, so the comparison must cope with bytes above 127 and
  // simply answer no.
  std::string non_ascii = good.substr(0, 30) + "\xc3\xa9";
  const TokenCase cases[] = {
      {"header", {"X-Tavrel-Token: " + good}, {}, true},
      {"header name in any case", {"x-tavrel-token: " + good}, {}, true},
      {"query without header", {}, {{"k", {good}}}, true},
      {"query with empty header", {"X-Tavrel-Token:"}, {{"k", {good}}}, true},
      {"wrong header beats right query", {"X-Tavrel-Token: nope"}, {{"k", {good}}}, false},
      {"first k counts", {}, {{"k", {"nope", good}}}, false},
      {"first k counts, good first", {}, {{"k", {good, "nope"}}}, true},
      {"longer", {"X-Tavrel-Token: " + other_length}, {}, false},
      {"shorter", {"X-Tavrel-Token: " + shorter}, {}, false},
      {"non-ASCII", {"X-Tavrel-Token: " + non_ascii}, {}, false},
      {"non-ASCII in query", {}, {{"k", {non_ascii}}}, false},
      {"none", {}, {}, false},
      {"empty query value", {}, {{"k", {""}}}, false},
      {"other key", {}, {{"token", {good}}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ls::token_ok(request_with(c.lines), c.query, good), c.expected) << c.what;
}

// With an empty expected token, plain equality would let an empty header or k through. The check
// must refuse whatever the request carries.
TEST(AccessChecks, AnEmptyTokenNeverMatches) {
  EXPECT_FALSE(ls::token_ok(request_with({"X-Tavrel-Token:"}), {{"k", {""}}}, ""));
  EXPECT_FALSE(ls::token_ok(request_with({"X-Tavrel-Token: x"}), {}, ""));
}

TEST(AccessChecks, ConstantTimeCompare) {
  EXPECT_TRUE(ls::detail::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("abd", "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("ab", "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("abcd", "abc"));
  // The explicit length keeps the trailing zero byte in the view; built from the literal alone, it
  // would stop at "abc" and compare equal.
  EXPECT_FALSE(ls::detail::constant_time_equal(std::string_view("abc\0", 4), "abc"));
  EXPECT_FALSE(ls::detail::constant_time_equal("a", ""));
}

}  // namespace
