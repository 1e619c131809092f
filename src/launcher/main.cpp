// Process start-up: prepare the process, run the entry point, end with its result. An error that
// escapes the entry point is reported with its kind and message, and the status is 1.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "tavrel_cek/cli.hpp"
#include "tavrel_common/platform/startup.hpp"

int main(int argc, char** argv) {
  tavrel_common::platform::prepare_process();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return tavrel_cek::cli::main(args, std::cout);
  } catch (const support::Error& e) {
    std::cout.flush();
    std::cerr << "tavrelCek: " << e.kind() << ": " << e.what() << std::endl;
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "tavrelCek: " << support::name_of(support::ErrorKind::memory)
              << ": memori tidak cukup untuk memeriksa file ini" << std::endl;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "tavrelCek: error: " << e.what() << std::endl;
  }
  return 1;
}
