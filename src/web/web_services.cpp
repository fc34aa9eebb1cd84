#include "web/web_services.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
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

bool load_program_data_file_from(const str& path) {
    str head = load_file(path, true).left(4);
    bool known = head == "QXDT" || head == "QXD2";
    LOG_AT(log_webserver, 5, 0,
           format_text("Program data file %s: only its magic was checked, the reader is not built",
                       {format_arg_str(path)}));
    return known;
}

str get_file_for_domain(const str& name, int) { return get_system_file(name); }
