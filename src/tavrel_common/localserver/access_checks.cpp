/*
 * Compares a request's headers and query with the bound port and the session token, without
 * changing the request.
 */
#include "tavrel_common/localserver/access_checks.hpp"

#include <string>

#include "support/text.hpp"

namespace tavrel_common::localserver {

namespace detail {

bool constant_time_equal(std::string_view given, std::string_view expected) {
  // A length mismatch is recorded up front and the loop still covers all of given, so "abc"
  // against "ab" fails without an early exit.
  unsigned diff = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < given.size(); ++i) {
    unsigned char e = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned char>(given[i]) ^ e;
  }
  return diff == 0;
}

}  // namespace detail

bool host_ok(const Request& request) {
  std::string host = support::ascii_lower(request.header("Host").value_or(""));
  std::string port = std::to_string(request.server_port);
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool origin_ok(const Request& request) {
  auto origin = request.header("Origin");
  if (!origin || origin->empty()) return true;
  std::string port = std::to_string(request.server_port);
  // Compared whole and case-sensitively, so the "null" that browsers send for an opaque origin
  // fails.
  return *origin == "http://127.0.0.1:" + port || *origin == "http://localhost:" + port;
}

bool token_ok(const Request& request, const Query& query, std::string_view token) {
  std::string_view given;
  auto h = request.header("X-Tavrel-Token");
  // A non-empty header decides alone: when it is wrong, the query key is not tried.
  if (h && !h->empty()) {
    given = *h;
  } else if (auto k = query.find("k"); k != query.end() && !k->second.empty()) {
    given = k->second.front();
  }
  if (given.empty() || !support::is_ascii(given)) return false;
  return detail::constant_time_equal(given, token);
}

}  // namespace tavrel_common::localserver
