#include "storage/storage_config.h"

namespace {

storage_setting_reader setting_reader = nullptr;
storage_flag_reader failover_checking = nullptr;
storage_flag_reader failover_waiting = nullptr;
str save_mongodb_url;

const str rootdb_url_name("rootdb_url");

}  // namespace

void storage_set_setting_reader(storage_setting_reader reader) { setting_reader = reader; }

str storage_setting(const str& name) { return setting_reader ? setting_reader(name) : str(); }

void storage_set_failover_readers(storage_flag_reader checking_enabled, storage_flag_reader not_taken_over) {
    failover_checking = checking_enabled;
    failover_waiting = not_taken_over;
}

void storage_set_save_mongodb_url(const str& url) { save_mongodb_url = url; }

const str& storage_save_mongodb_url() { return save_mongodb_url; }

bool storage_is_standby() {
    return failover_checking && failover_waiting && failover_checking() && failover_waiting();
}

bool storage_rootdb_configured() { return !storage_setting(rootdb_url_name).empty(); }

bool storage_root_database_mode() { return save_mongodb_url.empty() && storage_rootdb_configured(); }
