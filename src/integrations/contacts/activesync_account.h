// An extension's Exchange ActiveSync mailbox: the account record of each
// extension, its configuration from the extension's settings, the periodic
// start from the keep-alive timer, the sending of every command with Basic
// credentials, and the discovery of the server by Autodiscover.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>

class http_headers;
struct activesync_form;

extern const str contacts_folder_type;   // "9": FolderSync Type of the default contacts folder
extern const str calendar_folder_type;   // "8": the default calendar folder
constexpr uint32_t activesync_valid = 123456;

struct activesync_account {
    str tenant;
    str account;
    str user;
    str password;
    str server;
    bool check_certificate = true;
    str folder_type = str("9");
    str room;
    str version_header = str("MS-ASProtocolVersion: 14.0\r\n");
    uint32_t attempts = 0;
    uint32_t valid_marker = 0;
    uint32_t interval = 0;
    uint32_t elapsed = 60;
    bool calendar = false;
    // The credentials may go to a learnt plain-HTTP host only when the
    // configured address itself is plain HTTP.
    bool plain_http = false;
    uint32_t batches = 0;   // Sync answers with MoreAvailable in the current folder conversation

    bool valid() const { return valid_marker == activesync_valid; }
};

std::map<str, activesync_account>& activesync_accounts();
str update_object(const activesync_account& record);
activesync_account get_cmd_object(const str& key);

// Reads the extension's seven settings and configures its record: what the
// settings writes call when "actsync_username" and "actsync_password" are set.
void activesync_settings_saved(int tenant, int account);
// The same from the values of a saved settings form (activesync_form_entry).
void activesync_form_saved(const activesync_form& form);
void activesync_configure(activesync_account record, const str& tenant, const str& account, const str& user,
                          const str& password, const str& address, bool check_certificate, bool calendar,
                          const str& room, const str& timer_minutes);
// The keep-alive step, given the seconds until its next run.
void activesync_timer_sync(int delay_seconds);
void activesync_send(activesync_account& record, const str& url, const str& body, const str& content_type_line,
                     const str& version_line,
                     void (*callback)(const str&, const str&, const str&, int, const str&, const http_headers&),
                     bool post);
void activesync_discover(activesync_account& record, bool post);
void activesync_discover_response(const str& key, const str& host, const str& path, int code, const str& body,
                                  const http_headers& headers);
// The Url of an Autodiscover answer (Response, Action, Settings, Server);
// empty when the answer has none.
str activesync_discovery_url(const str& body);
// "scheme//host" of a URL: its first two "/"-separated fields.
str activesync_scheme_and_host(const str& url);
// Logs in the system log and the tenant's (WEBCLIENT, level 5).
void activesync_log(const activesync_account& record, const str& text);

void activesync_start();
