/*
 * Forwards each call through one shared table of function pointers, or gives a fixed answer where
 * the pointer is null. The table is held by value, so changing the caller's struct after
 * installing has no effect. No lock guards it, so installing must not overlap with calls from
 * other threads.
 */
#include "util/time_services.h"

namespace {

// The pointers are null from program start, so even a call made while other globals are being
// constructed gets the fallback.
time_services installed;

}  // namespace

// Nothing is merged: a hook left null in services is uninstalled.
void time_services_install(const time_services& services) { installed = services; }

// An empty result does not tell a missing hook from an empty setting.
str time_setting_value(int index) { return installed.setting_value ? installed.setting_value(index) : str(); }

int time_setting_index_by_name(const str& name) {
    return installed.setting_index_by_name ? installed.setting_index_by_name(name) : setting_index_none;
}

str time_system_file(const str& name) { return installed.system_file ? installed.system_file(name) : str(); }

str time_table_cell(const str& table, int row_id, const str& column) {
    return installed.table_cell ? installed.table_cell(table, row_id, column) : str();
}

bool time_account_is_extension(int account) {
    // The pointer is tested first, so a missing hook is never called.
    return installed.account_is_extension && installed.account_is_extension(account);
}

bool time_account_is_service_flag(int account) {
    return installed.account_is_service_flag && installed.account_is_service_flag(account);
}

str time_account_setting(int account, const str& column) {
    return installed.account_setting ? installed.account_setting(account, column) : str();
}

int time_account_domain_id(int account) {
    return installed.account_domain_id ? installed.account_domain_id(account) : 0;
}

str time_session_cell_value(const web_session* session, const str& name) {
    return installed.session_cell_value ? installed.session_cell_value(session, name) : str();
}

str time_dict_parent_section(const str& name) {
    return installed.dict_parent_section ? installed.dict_parent_section(name) : name;
}

str time_dict_translate(const str& section, const str& item, const str& language) {
    return installed.dict_translate ? installed.dict_translate(section, item, language) : str();
}

str time_own_address_for(const str& peer_adr) {
    return installed.own_address_for ? installed.own_address_for(peer_adr) : str();
}

str time_address_text(const str& adr, bool bracket) {
    return installed.address_text ? installed.address_text(adr, bracket) : str();
}
