#include "web/throttling.h"
#include "core/callback.h"
#include "core/resource_scope.h"
#include "web/http_input.h"
#include "web/http_connections.h"

void slowdown(http_request& c, int seconds) {
    if (seconds <= 0 || c.id == 0) return;
    c.tcp.throttled = 1;
    c.resume_timer.start(control_timer_queue, usec_from_seconds(seconds), callback_argument(&http_request::resume, c.id));
}

void http_request::resume(int id) {
    resource_scope scope("Resume HTTP");
    http_request* c = http_request_find(id);
    if (!c) return;
    c->tcp.throttled = 0;
    c->flush();
    // Requests that arrived meanwhile are answered now, in order.
    process_pending_input(c->tcp, scheduler_now());
}
