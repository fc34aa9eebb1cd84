#include "rest/rest_start.h"
#include "rest/rest_dispatch.h"
#include "web/request_preamble.h"

void rest_start() { rest_dispatch.provide(rest_dispatch_request); }
