// The once-per-start migrations, the repair steps of the start-up data pass that
// carry data of older versions forward, and the runtime state rebuilt after
// each load. Most repairs wait for the part of the system whose data they
// repair; until it exists, each says so below and does nothing.
#pragma once

// Does nothing until groups have a migration to run.
void migrate_groups_at_start();
// Does nothing until recordings exist.
void upgrade_record_dates();
// Does nothing until talk activities exist.
void end_talk_activities_at_start();
// Expiries on the scheduler clock, runtime cells, the registration index and
// the access lists, rebuilt from the tables at the end of every data load.
void rebuild_runtime_state();

// ---- repair steps run by the start-up data pass, in its order ----
// Empties the recording index of older versions.
void recording_index_reset();
// Deletes registrations without From or To.
void registrations_incomplete_delete();
// Does nothing until device provisioning exists.
void macs_without_domain_repair();
// True when at least one model was renamed (the templates follow then);
// renames nothing until device provisioning exists.
bool treq_models_rename();
// Does nothing until button templates exist.
void button_templates_rename_models();
// Devices of the vendor "Polycom" become "Poly".
void poly_vendor_rename();
// Does nothing until tenant setting defaults exist.
void domain_settings_defaults(int tenant);
// Does nothing until the trunk client exists.
void trunks_teams_media_profile();
// Does nothing until account settings have a migration to run.
void account_settings_migrate(int account);
// Does nothing until the trunk client exists.
void trunks_default_header_rules();
// Does nothing until SMS exists.
void sms_rows_of_vanished_tenants_delete();
// Does nothing until the message store exists.
void messages_without_file_delete();
// Does nothing until recordings exist.
void system_record_settings_copy();
// Does nothing until call records exist.
void cdre_dates_fill();
// Does nothing until push registrations exist.
void fcmregs_domain_fill();
// Does nothing until mailboxes exist.
void mailbox_prompts_upgrade();
// Does nothing until chat exists.
void chat_histories_without_name_delete();
