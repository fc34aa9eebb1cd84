// /rest/system/log and /rest/system/audiocache: the global in-memory log as
// JSON (cleared on DELETE) and the audio files the media side holds, for a
// system administrator.
#pragma once

struct log_record;
struct rest_call;
class rest_reply;
class str;

void rest_system_log(const rest_call& request, rest_reply& reply);
void rest_system_audiocache(const rest_call& request, rest_reply& reply);
// One log record as the web interface reads it: level, tenant name, time in
// seconds with three decimals, category, text, and the extra text ("att", or
// "hex" when it is not UTF-8).
str log_record_json(const log_record& record);
