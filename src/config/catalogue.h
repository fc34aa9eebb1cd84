// The table catalogue, the schema of the system's own database: one global
// object per table, a name constant per table, the loader, the lookups by name
// for code that receives a table name as text, and the checks such code applies
// to table and column names that come from outside.
#pragma once
#include "core/str.h"
class table;
class disk_table;

// ---- the tables (include storage/table.h or storage/disk_table.h to use them) ----
// Each table is the object `rows` in the table's namespace, beside its named
// columns, both declared by the table's own header (config/columns/users.h:
// users::rows, users::domain). Memory tables; cells, autocallback and regidx
// live in memory only and start empty at every start, the others keep one
// row file per row. Disk tables keep rows only in
// their row files, indexes in index files. The call objects and the call
// legs ("cobjs", "legs") are the call handling's records
// (calls/call_records.h); the catalogue only empties them (config/call_hooks.h).

// ---- table names (also each table's directory below the root) ----
extern const str domains_table_name, domain_alias_table_name, users_table_name, user_alias_table_name,
    groups_table_name, group_permissions_table_name, admins_table_name, extensions_table_name, apptokens_table_name,
    dnsentries_table_name, emails_table_name, extlog_table_name, login_table_name, weblogin_table_name,
    macs_table_name, ipeis_table_name, btmpl_table_name, cells_table_name, attendants_table_name,
    autocallback_table_name, callingcards_table_name, hunts_table_name, hoots_table_name, srvflags_table_name,
    ivrnodes_table_name, doors_table_name, acds_table_name, conferences_table_name, orbits_table_name,
    schedules_table_name, wipers_table_name, registrations_table_name, regidx_table_name, timelines_table_name,
    fcmregs_table_name, dial_plan_table_name, dial_plan_entry_table_name, cobjs_table_name, legs_table_name,
    syncedcontacts_table_name, adrbook_table_name, chat_table_name, chist_table_name, smsprovider_table_name,
    smsnumber_table_name, smspolicy_table_name, smsopting_table_name, activity_table_name, availdata_table_name,
    availbegin_table_name, messages_table_name, trunks_table_name, colines_table_name, mohs_table_name,
    audiofiles_table_name, pnp_parms_table_name, accesslist_table_name, blocklist_table_name,
    connections_table_name, webpages_table_name, certificates_table_name, locations_table_name, images_table_name,
    billcfg_table_name, billdata_table_name, billcdr_table_name, integrations_table_name, cdrt_table_name,
    cdr_table_name, cdre_table_name, cdri_table_name, gstatm_table_name, astatm_table_name, gstatw_table_name,
    astatw_table_name, gstatd_table_name, astatd_table_name, gstath_table_name, astath_table_name,
    recs_table_name, outbounds_table_name;

// ---- the columns that tie tenants and accounts together ----
extern const str domains_name, domains_display;
extern const str domain_alias_domain, domain_alias_name;
extern const str users_alias, users_domain, users_type, users_id, users_disabled;
extern const str user_alias_user, user_alias_domain, user_alias_name, user_alias_display, user_alias_type;
extern const str legs_ext, legs_trunk;

// ---- values compared with catalogue columns ----
// extensions.euse; an empty cell is an ordinary extension.
extern const str euse_class, euse_mailbox, euse_noreg, euse_hotel, euse_resident, euse_app, euse_agent,
    euse_hotdesk;
// trunks.type
extern const str trunk_type_gateway, trunk_type_proxy, trunk_type_register, trunk_type_wrtc, trunk_type_options;
// cobjs.priority of an emergency call
extern const str cobj_priority_emergency;

// ---- loading ----
// Declares every table's columns with their flags and loads every table from
// its files, in catalogue order; the object stores are only declared. Runs at
// start-up once the settings are loaded and again at an in-process restart.
void schema_load_tables();
void load_tables();   // the same, under the name the start-up code uses
// Empties the tables that a configuration archive replaces (with their row
// files), the call-object store, and the call-object callback registrations
// (config/call_hooks.h).
void clear_tables();
// Every row of every table goes with its row file; the object stores and the
// call-object callbacks are emptied: what a configuration import replaces.
void tables_delete_all();
// The tables that keep files below the root, in load order: their names are
// their directories.
int persistent_table_count();
const str& persistent_table_name(int i);

// ---- lookups by name (byte-exact) ----
// An unknown name gives an empty placeholder with no columns and no rows whose
// writes never reach a file; table_by_name also logs "Table %s not found".
table& table_by_name(const str& name);
disk_table& disk_table_by_name(const str& name);
// True for the memory tables table_by_name resolves and for "cobjs" and "legs".
bool table_name_is_memory_table(const str& name);
// True for the disk tables disk_table_by_name resolves.
bool table_name_is_disk_table(const str& name);
// Any memory table of the name, also those kept from the lookups by name
// (groups, admins, audio files...), for the root database's own copies of the
// rows; nullptr for an unknown name.
table* memory_table_for_copy(const str& name);
disk_table* disk_table_for_copy(const str& name);

// ---- names from outside input (forms, REST paths, star codes, scripts) ----
// The table name is on the caller's allowlist (table names separated by
// blanks) and names a catalogue table.
bool table_name_allowed(const str& name, const str& allowlist);
// The catalogue declares the column for that table.
bool table_column_allowed(const str& table_name, const str& column);
// domain, type, id and alias of users: they tie an account to its tenant, its
// type row and its name, and change only through the account operations.
bool users_column_is_structural(const str& column);
// Whether the generic account-setting path may write the column for an
// account of that type: a column of the type table, or a non-structural
// column of users.
bool account_setting_column_allowed(const str& account_type, const str& column);
// The twelve account types, each the name of its type table.
bool account_type_is_valid(const str& type);
