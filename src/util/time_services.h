// What the time-zone and date units need from the layers above util (settings,
// system files, table cells, accounts, dictionary, web sessions, own address).
// The app installs the functions at start-up; until then each answers "nothing".
#pragma once
#include "core/str.h"

class web_session;

// Indexes of the system settings read through setting_value.
constexpr int setting_index_timezone = 269;
constexpr int setting_index_timeformat = 270;
constexpr int setting_index_dateformat = 271;
constexpr int setting_index_ntp_host = 273;
constexpr int setting_index_ip_ntp_port = 274;
// What setting_index_by_name answers for a name that is no setting.
constexpr int setting_index_none = 485;

struct time_services {
    // Settings: the current text of the system setting with that index (empty
    // while unset), and the index of a setting by name (setting_index_none while unset).
    str (*setting_value)(int index) = nullptr;
    int (*setting_index_by_name)(const str& name) = nullptr;
    // The contents of a system file; empty while unset, so only "GMT" loads.
    str (*system_file)(const str& name) = nullptr;
    // The text of a table cell by table name, row id and column; empty while unset.
    str (*table_cell)(const str& table, int row_id, const str& column) = nullptr;
    // Accounts: false, false, empty and 0 while unset, so every account is in
    // the system's zone.
    bool (*account_is_extension)(int account) = nullptr;
    bool (*account_is_service_flag)(int account) = nullptr;
    str (*account_setting)(int account, const str& column) = nullptr;
    int (*account_domain_id)(int account) = nullptr;
    // Web pages: a cell named "table:column[:attribute]" seen from a session;
    // the translation section of a file name (the name itself while unset); a
    // translation (empty while unset).
    str (*session_cell_value)(const web_session* session, const str& name) = nullptr;
    str (*dict_parent_section)(const str& name) = nullptr;
    str (*dict_translate)(const str& section, const str& item, const str& language) = nullptr;
    // Network layer: this system's raw address towards a peer, and the text of a
    // raw address (IPv6 in brackets when asked); both empty while unset.
    str (*own_address_for)(const str& peer_adr) = nullptr;
    str (*address_text)(const str& adr, bool bracket) = nullptr;
};

// Replaces every hook at once; a default-constructed value uninstalls them all.
void time_services_install(const time_services& services);

// The hooks as called, with their answers while unset.
str time_setting_value(int index);
int time_setting_index_by_name(const str& name);
str time_system_file(const str& name);
str time_table_cell(const str& table, int row_id, const str& column);
bool time_account_is_extension(int account);
bool time_account_is_service_flag(int account);
str time_account_setting(int account, const str& column);
int time_account_domain_id(int account);
str time_session_cell_value(const web_session* session, const str& name);
str time_dict_parent_section(const str& name);
str time_dict_translate(const str& section, const str& item, const str& language);
str time_own_address_for(const str& peer_adr);
str time_address_text(const str& adr, bool bracket);
