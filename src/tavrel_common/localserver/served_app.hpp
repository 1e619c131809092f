// The app object that the server layer runs for a product.
#pragma once

#include <string>

namespace tavrel_common::localserver {

class ServedApp {
 public:
  virtual ~ServedApp() = default;

  // The session token, fixed for the life of the server; read by request threads without a lock.
  virtual const std::string& token() const = 0;
  // Called by the product's handler after the token check of every API request.
  virtual void seen() = 0;
  // Asked every 5 seconds by the watch thread; true lets the server stop.
  virtual bool should_exit() const = 0;
  // Called once after the server has stopped.
  virtual void close() = 0;
};

}  // namespace tavrel_common::localserver
