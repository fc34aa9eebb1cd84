#include "web/web_services.h"
#include "core/file.h"
#include "core/str.h"

void load_program_data_file(bool) {}

str get_system_file(const str& name) {
    str content = load_file(name, true);
    if (content.starts_with("\xEF\xBB\xBF")) content = content.substr(3);
    return content;
}

void dictionary_load() {}

void system_file_changed(const str&) {}

void setting_change_notify_next() {}

void websocket_account_send(int, const str&) {}

str rest_request_notes_take() { return str(); }

int web_session_count() { return 0; }

int ajax_acd_agent_count() { return 0; }

int ajax_acd_call_count() { return 0; }

str webs_statistics_json() { return str("{}"); }

str api_statistics_json() { return str("{}"); }
