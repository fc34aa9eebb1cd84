/*
 * Answers the storage mode questions by combining registered readers with one address kept here,
 * caching no answer.
 */
#include "storage/storage_config.h"

provider<str(const str&)> storage_setting("storage_setting", provider_need::required);
provider<bool()> storage_failover_checking("storage_failover_checking", provider_need::required);
provider<bool()> storage_failover_waiting("storage_failover_waiting", provider_need::required);

namespace {

str save_mongodb_url;

const str rootdb_url_name("rootdb_url");

}  // namespace

void storage_set_save_mongodb_url(const str& url) { save_mongodb_url = url; }

// A reference to the variable itself: a later set shows through it.
const str& storage_save_mongodb_url() { return save_mongodb_url; }

bool storage_is_standby() {
    return storage_failover_checking() && storage_failover_waiting();
}

bool storage_rootdb_configured() { return !storage_setting(rootdb_url_name).empty(); }

// The address wins: with both given this is false, and the setting is not even read.
bool storage_root_database_mode() { return save_mongodb_url.empty() && storage_rootdb_configured(); }
