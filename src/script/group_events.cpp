#include "script/group_events.h"
#include "core/str.h"

void ongroup_record_state(int, int, bool, const str&, const str&, const str&) {}
void ongroup_record_ringing(int, int, const int_set&, const int_set&) {}
void ongroup_record_connected(int, int) {}
void ongroup_record_end(int, int, int, const str&) {}
