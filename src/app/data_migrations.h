// The once-per-start migrations, the repair steps of the start-up data pass that
// carry data of older versions forward (devices, tenant and trunk settings,
// account settings, record tables), and the runtime state rebuilt after each load.
#pragma once

void migrate_groups_at_start();
void upgrade_record_dates();
void end_talk_activities_at_start();
// Expiries on the scheduler clock, runtime cells, the registration index and
// the access lists, rebuilt from the tables at the end of every data load.
void rebuild_runtime_state();

// ---- repair steps run by the start-up data pass, in its order ----
void recording_index_reset();
void registrations_incomplete_delete();
void macs_without_domain_repair();
// True when at least one model was renamed (the templates follow then).
bool treq_models_rename();
void button_templates_rename_models();
void poly_vendor_rename();
void domain_settings_defaults(int tenant);
void trunks_teams_media_profile();
void account_settings_migrate(int account);
void trunks_default_header_rules();
void sms_rows_of_vanished_tenants_delete();
void messages_without_file_delete();
void system_record_settings_copy();
void cdre_dates_fill();
void fcmregs_domain_fill();
void mailbox_prompts_upgrade();
void chat_histories_without_name_delete();
