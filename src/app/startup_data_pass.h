// The start-up data pass: the fixed sequence of repairs and migrations that
// every data load runs over the tables before the runtime state is rebuilt, and
// the checks that keep accounts, aliases and their companion rows consistent.
#pragma once

class str;
class table;

void startup_data_pass();
// The program version change: push registrations of old versions, device
// provisioning addresses and re-sync marks, then the stored version.
void program_version_change_step();
// The two-way check between an account type table and the users table: rows
// without an account and accounts without their row go.
void check_account_type_table(table& type_table, const str& type_name);
// The three default music-on-hold entries, when the table mohs is empty and the
// rows are not kept by the root database.
void moh_defaults_create();
