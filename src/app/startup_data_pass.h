// The start-up data pass: the fixed sequence of repairs and migrations that
// every data load runs over the tables before the runtime state is rebuilt, and
// the checks that keep accounts, aliases and their companion rows consistent.
#pragma once

class str;
class table;

void startup_data_pass();

// The guards of every deleting repair: rows that refer to a table that loaded
// empty are kept (a table that failed to load must not take its dependants
// along), and so is a planned removal of more than a tenth of a table (beyond
// a handful of rows), which points at damaged data rather than stale rows.
// Each answers true, with a log line, when the repair must delete nothing.
constexpr int removal_floor = 5;
constexpr int removal_percent = 10;
bool pass_dependency_missing(int dependency_rows, const str& dependency_name, int referring_rows);
bool pass_removal_too_large(int planned, int total, const char* what);
// The program version change: push registrations of old versions, device
// provisioning addresses and re-sync marks, then the stored version.
void program_version_change_step();
// The two-way check between an account type table and the users table: rows
// without an account and accounts without their row go.
void check_account_type_table(table& type_table, const str& type_name);
// The three default music-on-hold entries, when the table mohs is empty and the
// rows are not kept by the root database.
void moh_defaults_create();
