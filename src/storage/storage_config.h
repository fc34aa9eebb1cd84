// What the table storage reads of the configuration and of the start-up state:
// a few named settings, the failover state and the --save-mongodb address. The
// settings code and the start-up register their readers here; until they do,
// no setting is set, the server is no standby and no address was given.
#pragma once
#include "core/registry.h"
#include "core/str.h"

// Settings the tables read by name: "random" (the installation secret, Base64),
// "rootdb_url" and "cell_key_salt"; the current text. Registered by config_start.
extern provider<str(const str& name)> storage_setting;

// The failover state of the start-up code: both true marks a standby that has
// not taken over.
extern provider<bool()> storage_failover_checking;
extern provider<bool()> storage_failover_waiting;

// The address given with --save-mongodb; empty when the option was not given.
void storage_set_save_mongodb_url(const str& url);
const str& storage_save_mongodb_url();

// The configuration tests, made afresh at every call.
bool storage_is_standby();
bool storage_rootdb_configured();      // the setting rootdb_url is not empty
bool storage_root_database_mode();     // rootdb_url set and no --save-mongodb address
