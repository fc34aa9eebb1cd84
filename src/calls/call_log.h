// The call object's own log: JSON entries in the call object's row, equal
// entries folded into a repeat note, every line also offered to the system and
// tenant logs. Its size is capped per call, since a peer's re-INVITEs, INFOs
// or digits could otherwise grow it without end.
#pragma once

class str;

// Most bytes the logs cell of one call object holds; past it one note is
// stored and further lines reach only the system log.
constexpr int call_log_cap_bytes = 256 * 1024;

// The provider cobj_log.
void call_object_log(int call_object, int category, int level, int tenant, const str& text, const str& extra);

// Whether call_object_log would write a line anywhere (the call's own log or a
// system or tenant log): a caller formats its text only then.
bool call_object_log_wanted(int call_object, int category, int level, int tenant);
