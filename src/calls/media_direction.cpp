/*
 * Hands a port's direction to the hold handler under the port's text key, and reads a call's
 * priority.
 */
#include "calls/media_direction.h"
#include "calls/call_dispatch.h"
#include "core/str.h"
#include "calls/call_records.h"

void leg_media_direction_event(int port_index, const str& direction) { handle_leg_hold({str(port_index), direction}); }

bool cobj_is_emergency(int call) { return cobjs.get(call, cobj_col::priority) == "911"; }
