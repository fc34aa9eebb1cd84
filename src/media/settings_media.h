// The RTP thread's copy of the system settings and the records that keep it
// current: the control thread sends every setting once at start-up and then
// each written value through the pipe; code on the RTP thread reads only its copy.
#pragma once
#include "core/str.h"
#include <vector>

// A setting record is the command media_command::setting_changed holding the
// fields setting_name and setting_value.

// ---- control thread ----
// True at start: until the first forced record, unforced records are dropped,
// so nothing written before the start-up transfer reaches the RTP thread.
extern bool media_setting_hold;
// Builds the record and posts it through the pipe; a forced record clears the
// hold for good.
void media_setting_record_send(const str& name, const str& value, bool force);
// The subscriber of setting_written: every written setting follows to the copy.
void media_mirror_setting_written(int index);
// Once, after the pipes exist: every setting (forced), then "finished", the
// codec preference list, and every tenant's packet-log filter.
void media_settings_sync();

// ---- RTP thread ----
// The mirrored value; empty for an index never received or out of range.
str media_setting_value(int index);
// One record: "finished" completes the transfer and opens the multicast ports;
// a known name stores its value (a changed mcast_addresses or mcast_ttl after
// the transfer reopens the multicast ports); unknown names are ignored.
void media_setting_apply(const str& name, const str& value);
// The value of a type-39 message as the dispatcher hands it over: takes the
// fields 79 and 157 (an absent one is empty) and applies them.
void media_setting_receive(const str& fields);
bool media_settings_complete();

// Element or empty outside the vector; set pads with empty texts to index + 1.
str str_vector_get(const std::vector<str>& v, int index);
void str_vector_set(std::vector<str>& v, int index, const str& value);

// Back to the state at process start on both sides (tests).
void media_settings_clear();
