#include "net/loop_pass.h"
#include "core/clock.h"

provider<void(const char*)> resource_event_count("resource_event_count", provider_need::required);

namespace {
usec_time wait_end;
}

usec_time server_loop_wait_end() { return wait_end; }

void server_loop_set_wait_end(usec_time after_wait) { wait_end = after_wait; }
