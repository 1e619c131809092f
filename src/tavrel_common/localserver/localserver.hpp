// The local server layer shared by the desktop products: requests, their access checks and
// replies, the request-handler base, the server and its run, the pickers and the file-manager
// reveal.
#pragma once

#include "tavrel_common/localserver/access_checks.hpp"
#include "tavrel_common/localserver/base_handler.hpp"
#include "tavrel_common/localserver/connection.hpp"
#include "tavrel_common/localserver/pickers.hpp"
#include "tavrel_common/localserver/reply.hpp"
#include "tavrel_common/localserver/request.hpp"
#include "tavrel_common/localserver/reveal.hpp"
#include "tavrel_common/localserver/serve.hpp"
#include "tavrel_common/localserver/served_app.hpp"
#include "tavrel_common/localserver/server.hpp"
