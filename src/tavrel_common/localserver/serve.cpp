#include "tavrel_common/localserver/serve.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/errors.hpp"
#include "support/file_names.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "tavrel_common/platform/desktop.hpp"
#include "tavrel_common/platform/system.hpp"

namespace tavrel_common::localserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A thread event: set once, waited on with a time limit.
class Event {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  // True when the event is set, at once or within the time.
  bool wait_for(std::chrono::milliseconds t) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, t, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

std::string session_address(unsigned port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?k=" + token;
}

std::optional<nlohmann::json> read_record(const std::filesystem::path& file) {
  try {
    std::string text = support::read_file(file.string());
    // The parser stops at a NUL byte; JSON text holds none.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A JSON number that is a whole number.
std::optional<std::int64_t> whole_number(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d > -1e18 && d < 1e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Whether the ping with the token is answered with status 200 before the deadline.
bool ping(unsigned short port, const std::string& token, std::chrono::milliseconds limit) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(limit);  // one deadline for connect, request and answer together
  http::request<http::empty_body> req{http::verb::get, "/api/ping", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set("X-Tavrel-Token", token);
  req.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  bool ok = false;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  stream.async_connect(ep, [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      // Only the status matters; the body is never read.
      http::async_read_header(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
        if (!ec) ok = parser.get().result_int() == 200;
      });
    });
  });
  io.run();
  return ok;
}

void write_record(const std::filesystem::path& file, unsigned port, const std::string& token) {
  try {
    support::create_private_directories(file.parent_path().string());
    auto record = support::json::Value::object(
        {{"port", port}, {"token", token}, {"pid", platform::current_pid()}});
    support::write_file_atomic(file.string(), support::json::dump(record));
  } catch (const std::exception&) {
    // Without the record the server still runs; a later start just finds no copy.
  }
}

void remove_record_if_ours(const std::filesystem::path& file) {
  auto record = read_record(file);
  if (!record) return;
  auto pid = record->find("pid");
  if (pid == record->end() || !pid->is_number()) return;
  auto n = whole_number(*pid);
  if (!n || *n != platform::current_pid()) return;
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

// The page that the browser is opened on, beside the instance record: "webapp.html" for
// "webapp.json".
std::filesystem::path opener_page(const std::filesystem::path& instance_file) {
  return instance_file.parent_path() / (instance_file.stem().string() + ".html");
}

// The address with every character that could end an HTML attribute or a script string
// percent-encoded; the server decodes the query, so the token stays the same.
std::string safe_address(const std::string& address) {
  return support::percent_encode(address, "-._~:/?=");
}

std::string opener_text(const std::string& address) {
  const std::string url = safe_address(address);
  return "<!DOCTYPE html>\n<html lang=\"id\"><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         url + "\"><title>Membuka\u2026</title></head>\n<body><script>location.replace(\"" + url +
         "\");</script><p><a href=\"" + url + "\">Lanjutkan</a></p></body></html>\n";
}

// Where the browser is sent for the session address. The address carries the session token, and
// the argument list of the program that opens the browser is seen by every account on the
// machine; so the browser opens a page in the product folder, readable by the user alone, that
// forwards to the address. When that page cannot be written, the server's bare address is opened:
// the page then asks for the session, which starting the program again gives.
std::string opener_url(const std::filesystem::path& instance_file, const std::string& address) {
  const std::filesystem::path page = opener_page(instance_file);
  try {
    support::create_private_directories(page.parent_path().string());
    support::write_file_atomic(page.string(), opener_text(address));
    return platform::file_url(page);
  } catch (const std::exception&) {
    return address.substr(0, address.find("/?")) + "/";
  }
}

// The page goes with the server whose address it names; a page of another copy stays.
void remove_opener_if_ours(const std::filesystem::path& instance_file, const std::string& address) {
  const std::filesystem::path page = opener_page(instance_file);
  try {
    if (support::read_file(page.string()) != opener_text(address)) return;
  } catch (const std::exception&) {
    return;
  }
  std::error_code ec;
  std::filesystem::remove(page, ec);
}

void open_quietly(const detail::ServeOptions& options, const std::string& url) {
  try {
    if (options.open_url)
      options.open_url(url);
    else
      platform::open_url(url);
  } catch (...) {
    // No browser: the user can still start it by hand.
  }
}

void report_thread_error(const char* where, const std::exception& e) {
  std::string text = std::string(where) + ": ";
  if (auto* s = dynamic_cast<const support::Error*>(&e)) text += s->kind() + ": ";
  text += e.what();
  text += "\n";
  std::cerr << text << std::flush;
}

}  // namespace

std::optional<std::string> running_instance(const std::filesystem::path& instance_file) {
  auto record = read_record(instance_file);
  if (!record) return std::nullopt;
  auto port_it = record->find("port");
  auto token_it = record->find("token");
  if (port_it == record->end() || token_it == record->end()) return std::nullopt;
  auto port = whole_number(*port_it);
  if (!port || *port < 1 || *port > 65535 || !token_it->is_string()) return std::nullopt;
  std::string token = token_it->get<std::string>();
  // A token that cannot travel in a header is not one that we wrote.
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  try {
    if (!ping(static_cast<unsigned short>(*port), token, std::chrono::milliseconds(1500)))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return session_address(static_cast<unsigned>(*port), token);
}

std::string new_token() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[24];
  platform::random_bytes(bytes, sizeof bytes);
  std::string out;
  out.reserve(32);
  for (std::size_t i = 0; i < sizeof bytes; i += 3) {
    unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  return out;
}

std::string image_type(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".png", "image/png"},     {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},   {".gif", "image/gif"},  {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"}, {".tif", "image/tiff"}, {".tiff", "image/tiff"},
  };
  // Not support::suffix: here the suffix runs from the last dot on whatever stands before it, so
  // a name that is all suffix (".png") still names its type. The checker's rule gives it none.
  std::string_view name = support::last_component(path);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string suffix = support::lower(name.substr(dot));
    for (const auto& [s, type] : types)
      if (suffix == s) return std::string(type);
  }
  return "application/octet-stream";
}

namespace detail {

int serve(const std::shared_ptr<ServedApp>& app, const std::shared_ptr<const BaseHandler>& handler,
          const std::filesystem::path& instance_file, bool open_browser, int port,
          const ServeOptions& options) {
  if (auto running = running_instance(instance_file)) {
    // The running copy removes the page when it stops.
    if (open_browser) open_quietly(options, opener_url(instance_file, *running));
    return 0;
  }
  if (!app || !handler) return NO_COPY_STATUS;

  auto server = Server::create(handler, port, options.timeouts);
  const std::string url = session_address(server->port(), app->token());
  write_record(instance_file, server->port(), app->token());

  auto stopped = std::make_shared<Event>();
  std::thread([stopped, server, app, interval = options.watch_interval] {
    try {
      while (!stopped->wait_for(interval)) {
        if (app->should_exit()) {
          server->shutdown();
          return;
        }
      }
    } catch (const std::exception& e) {
      report_thread_error("lifetime watch", e);
    } catch (...) {
      report_thread_error("lifetime watch", std::runtime_error("unknown error"));
    }
  }).detach();

  if (open_browser) {
    std::thread([options, opener = opener_url(instance_file, url)] {
      std::this_thread::sleep_for(options.browser_delay);
      open_quietly(options, opener);
    }).detach();
  } else {
    std::ostream& out = options.out ? *options.out : std::cout;
    out << url << '\n';
    out.flush();
  }

  std::exception_ptr failure;
  try {
    server->serve_forever(options.poll_interval);
  } catch (...) {
    failure = std::current_exception();
  }
  stopped->set();
  server->server_close();
  app->close();
  remove_record_if_ours(instance_file);
  // Also a page that a second start wrote for this copy.
  remove_opener_if_ours(instance_file, url);
  if (failure) std::rethrow_exception(failure);
  return 0;
}

}  // namespace detail

}  // namespace tavrel_common::localserver
