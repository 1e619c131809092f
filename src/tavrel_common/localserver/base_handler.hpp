// The base of a product's request handler, and the answering of one request on a connection.
//
// A product derives its handler from BaseHandler and gives its GET and POST routes: each a
// function from a request to a reply that never touches the connection, so that the whole API can
// be driven without a socket. The server keeps one handler object and calls it on every
// request's own thread, so its routes must be safe to run at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "tavrel_common/localserver/connection.hpp"
#include "tavrel_common/localserver/reply.hpp"
#include "tavrel_common/localserver/request.hpp"

namespace tavrel_common::localserver {

// The largest request body that an error reply reads away (60 MB), unless a handler says more.
inline constexpr std::int64_t MAX_BODY = 62914560;

class BaseHandler {
 public:
  virtual ~BaseHandler() = default;

  // GET, and HEAD, whose reply goes out without its body; the server's 501 when not given.
  virtual Reply do_GET(Request& request) const;
  // POST; the server's 501 when not given.
  virtual Reply do_POST(Request& request) const;

  // The most that an error reply reads away of an unread request body.
  virtual std::int64_t max_body() const { return MAX_BODY; }
  // The name at the start of the Server header.
  virtual std::string_view server_version() const { return "tavrel"; }
};

// Answers one request on the connection: reads its head, gives GET and HEAD to do_GET and POST to
// do_POST, answers any other method and a head that is not HTTP with the server's own error reply,
// reads away an unread POST body before an error reply, and writes the reply. A peer that sends
// nothing, or stalls before its head is complete, gets no reply. port is the one the server is
// bound to. Gives whether the reply asks the server to stop. An error of a route, or of writing,
// is raised; a route that raises has had nothing written.
bool handle_request(Connection& conn, const BaseHandler& handler, std::uint16_t port);

}  // namespace tavrel_common::localserver
