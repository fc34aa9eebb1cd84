// The once-per-start migrations, the repair steps of the start-up data pass that
// carry data of older versions forward, and the runtime state rebuilt after
// each load. Every step marks its own completion in the data (it acts only on
// rows whose target is still empty), so a second load changes no file. Every
// step that deletes rows goes through the pass's guards (startup_data_pass.h):
// a table it depends on that loaded empty, or too large a share of a table,
// and it deletes nothing.
#pragma once

class str;

// Older group member and access tables carried into the groups, then a
// default group for every tenant without one; every tenant's group cache.
void migrate_groups_at_start();
void migrate_group_members_and_access();
bool groups_need_member_migration();
void group_permission_add(int group, const str& name, const str& scope);
// Recordings and call records of older versions get their local dates; a
// recording that cannot be tied to its call record is kept, dated from its own
// time, and logged.
void upgrade_record_dates();
// Ends the "talk" activity of every account: no call outlives the process,
// so a period still open at start is a crash's.
void end_talk_activities_at_start();
// Expiries on the scheduler clock, runtime cells, the registration index and
// the access lists, rebuilt from the tables at the end of every data load.
void rebuild_runtime_state();

// ---- repair steps run by the start-up data pass, in its order ----
// Empties the recording index of older versions.
void recording_index_reset();
// Deletes registrations without From or To.
void registrations_incomplete_delete();
// Merges the device rows of one address when some lack a tenant, and gives
// the survivor its tenant from its first account.
void macs_without_domain_repair();
// Model numbers of Treq phones get their "D" prefix; true when one changed.
bool treq_models_rename();
bool treq_model_needs_prefix(const str& model);
// The same renaming inside the button templates' models and defaults.
void button_templates_rename_models();
// Devices of the vendor "Polycom" become "Poly".
void poly_vendor_rename();
// Feature codes, provisioning credentials, number format, log settings and
// SMS settings of one tenant.
void domain_settings_defaults(int tenant);
void migrate_domain_sms_settings(int tenant);
// Trunks to Microsoft Teams get the media profile "savp".
void trunks_teams_media_profile();
// Extension and queue settings of older versions.
void account_settings_migrate(int account);
// Every trunk made whole as a save makes it (trunk_row_complete): rows of
// older versions or of hand-written files get their header rules (a stored
// row keeps the UUID it has, or none).
void trunks_default_header_rules();
// SMS providers, numbers and policies (with their opt-in records) of tenants
// that no longer exist.
void sms_rows_of_vanished_tenants_delete();
// Stored messages whose audio file is missing or empty.
void messages_without_file_delete();
// Recording and mailbox settings that older versions kept in the system
// settings move into every tenant.
void system_record_settings_copy();
// The start day of the per-extension call records; their index rebuilt when stale.
void cdre_dates_fill();
// Push registrations without a tenant get their account's, or go.
void fcmregs_domain_fill();
// The mailbox prompt settings of extensions built from their recorded files.
void mailbox_prompts_upgrade();
// Chat histories without a name, with their messages.
void chat_histories_without_name_delete();
