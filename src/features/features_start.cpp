#include "features/features_start.h"
#include "features/feature_hooks.h"
#include "net/descriptor_table.h"

void features_start() { server_loop_before_poll.subscribe(lamp_events_deliver); }
