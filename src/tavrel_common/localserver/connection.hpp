// The byte stream under one request: a socket when served, memory when a handler is driven by a
// test. The request handler only ever sees this interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_common::localserver {

class Connection {
 public:
  virtual ~Connection() = default;
  // Reads at most n bytes into buf; 0 when the peer has finished sending. Fails with an error
  // (a time-out among them) when the peer stalls or the connection breaks.
  virtual std::size_t read_some(char* buf, std::size_t n) = 0;
  // Writes all of data, or fails.
  virtual void write(std::string_view data) = 0;
  // Called once the request head has been read: from here on only the body is read.
  virtual void head_done() {}
};

// A connection over given input pieces. A read never returns bytes from two pieces, as a socket
// read does not return bytes that have not arrived yet, so a test can tell exactly what a
// handler has read.
class MemoryConnection : public Connection {
 public:
  explicit MemoryConnection(std::string input) : pieces_{std::move(input)} {}
  explicit MemoryConnection(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  std::size_t read_some(char* buf, std::size_t n) override;
  void write(std::string_view data) override { output_ += data; }

  const std::string& output() const { return output_; }
  // How many input bytes the reader has taken so far.
  std::size_t consumed() const { return consumed_; }

 private:
  std::vector<std::string> pieces_;
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
  std::size_t consumed_ = 0;
  std::string output_;
};

}  // namespace tavrel_common::localserver
