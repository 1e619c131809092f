// Browser mode: the local server with the page and its JSON API.
#pragma once

namespace tavrel_cek::webapp {

// Runs browser mode to its end and returns the exit status: 0 after handing over to a copy that
// already runs, and 0 when this copy's server has stopped.
int main(bool open_browser = true, int port = 0);

}  // namespace tavrel_cek::webapp
