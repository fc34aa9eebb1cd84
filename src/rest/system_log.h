// /rest/system/log and /rest/system/audiocache: the global in-memory log as
// JSON (cleared on DELETE) and the audio files the media side holds, for a
// system administrator.
#pragma once

class http_request;
class str;
struct log_record;

void rest_system_log(http_request& connection, const str& method);
void rest_system_audiocache(http_request& connection, const str& method);
// One log record as the web interface reads it: level, tenant name, time in
// seconds with three decimals, category, text, and the extra text ("att", or
// "hex" when it is not UTF-8).
str log_record_json(const log_record& record);
