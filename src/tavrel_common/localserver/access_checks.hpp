// The access checks of a request: the Host, the Origin and the session token. Each only answers
// true or false; which a route applies, in which order, and with which refusal, is the product's
// choice.
#pragma once

#include <string_view>

#include "tavrel_common/localserver/request.hpp"

namespace tavrel_common::localserver {

// The Host names the loopback address or localhost (in any letter case) with the bound port, so
// that a page of another site reached by DNS rebinding is refused.
bool host_ok(const Request& request);

// No Origin, an empty one, or exactly this server's own origin: a POST from another site's page
// is refused.
bool origin_ok(const Request& request);

// The session token from the X-Tavrel-Token header, else the first value of the query key "k",
// equals the token (compared in constant time); an empty token never matches.
bool token_ok(const Request& request, const Query& query, std::string_view token);

namespace detail {

// Whether the two texts are equal, in a time that depends only on the length of given.
bool constant_time_equal(std::string_view given, std::string_view expected);

}  // namespace detail

}  // namespace tavrel_common::localserver
