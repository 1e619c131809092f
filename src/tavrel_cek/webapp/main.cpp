#include "tavrel_cek/webapp/main.hpp"

#include <chrono>
#include <memory>

#include "tavrel_cek/webapp/app.hpp"
#include "tavrel_cek/webapp/handler.hpp"
#include "tavrel_cek/webapp/inbox.hpp"
#include "tavrel_cek/webapp/paths.hpp"
#include "tavrel_common/localserver/serve.hpp"

namespace tavrel_cek::webapp {

namespace ls = tavrel_common::localserver;

int main(bool open_browser, int port) {
  const Paths& p = paths();
  if (ls::running_instance(p.instance_file)) {
    int status = ls::serve(nullptr, nullptr, p.instance_file, open_browser, port);
    // The copy stopped between the two looks: start afresh with an app object of our own.
    if (status != ls::NO_COPY_STATUS) return status;
  }
  double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  inbox::sweep(inbox::folder(), now);
  App::Options options;
  options.token = ls::new_token();
  options.settings_file = p.settings_file;
  auto app = std::make_shared<App>(std::move(options));
  int status =
      ls::serve(app, std::make_shared<const Handler>(app), p.instance_file, open_browser, port);
  // A check that was already running finishes before the process ends.
  app->join();
  return status;
}

}  // namespace tavrel_cek::webapp
