// Small services of the call objects that many call features share: the
// hang-up of every leg of a call but the ones that stay, the sweep that removes
// legs which have lived far longer than any call may last (a safety net for
// legs whose end was never reported), and the counters of the call-object
// machinery for the resource statistics.
#pragma once

class str;

// Hangs up every active leg of the call other than its primary leg and the
// kept one (0: only the primary stays).
void cobj_hangup_other_legs(int call, int kept_leg, int code, const str& reason);
// Runs at the end of every call, but walks the legs at most once a minute;
// true when it walked.
bool legs_remove_expired();
// Tests: the next call walks again.
void legs_remove_expired_rearm();
// The 25-line status text of a leg, as an expired leg leaves it.
str leg_status_text(int leg);
// {"hangup_timeouts":%d,"obj_callbacks":%d}
str cobj_counters_json();
