/*
 * Takes one request from head to written reply: the reader yields a refusal, a request or neither,
 * and the method picks the route. Routes only return a Reply; the writing happens here.
 */
#include "tavrel_common/localserver/base_handler.hpp"

#include <string>
#include <variant>

namespace tavrel_common::localserver {

namespace {

Reply unsupported(const Request& request) {
  return server_error_reply(501, "Unsupported method ('" + request.method + "')");
}

}  // namespace

Reply BaseHandler::do_GET(Request& request) const {
  return unsupported(request);
}

Reply BaseHandler::do_POST(Request& request) const {
  return unsupported(request);
}

bool handle_request(Connection& conn, const BaseHandler& handler, std::uint16_t port) {
  RequestReader reader(conn);
  Head head = reader.read_head();
  if (const auto* refusal = std::get_if<Refusal>(&head)) {
    write_reply(conn, server_error_reply(refusal->code, refusal->explanation),
                handler.server_version(), refusal->method != "HEAD");
    return false;
  }
  auto* request = std::get_if<Request>(&head);
  if (!request) return false;
  // Set before any route runs, since host_ok and origin_ok compare against it.
  request->server_port = port;
  Reply reply;
  if (request->method == "GET" || request->method == "HEAD")
    reply = handler.do_GET(*request);
  else if (request->method == "POST")
    reply = handler.do_POST(*request);
  else
    reply = unsupported(*request);
  // Done before the reply is written: closing a TCP socket with unread input can reset the
  // connection and lose the reply.
  if (reply.read_away_body && request->method == "POST" && !request->body_read())
    request->read_away_body(handler.max_body());
  write_reply(conn, reply, handler.server_version(), request->method != "HEAD");
  return reply.stop_server;
}

}  // namespace tavrel_common::localserver
