#include "app/data_migrations.h"
#include "config/catalogue.h"
#include "config/endpoints.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/str.h"
#include "net/access_list.h"
#include "storage/table.h"

namespace {
const str col_date("date");
const str col_ad("ad");
const str col_from("from");
const str col_to("to");
const str col_avail("avail");
const str col_extts("extts");
const str col_status("status");
const str col_vendor("vendor");

// Cells that only mean something within one run: changed in memory, never
// written back, so a crash leaves the stored values of the last save.
void clear_runtime_cell(table& t, int id, const str& column) {
    if (!t.get(id, column).empty()) t.set(id, column, str(), false, false);
}

// The scheduler clock restarts with the process; the wall-clock twin carries
// the expiry across, and a registration without it cannot be trusted.
void registration_expiries_rebuild() {
    usec_time wall = usec_time::now();
    usec_time sched = scheduler_now();
    for (int id : registrations.all_ids()) {
        if (registrations.get(id, col_date).empty()) continue;
        str ad = registrations.get(id, col_ad);
        int64_t left = ad.empty() ? 0 : usec_time::diff_seconds(usec_time::from_seconds_text(ad), wall);
        if (left <= 0) {
            registration_delete(id);
            continue;
        }
        usec_time expiry = sched;
        expiry.add_seconds(int32_t(left));
        registrations.set(id, col_date, expiry.to_hex(), false, false);
    }
}
}  // namespace

void migrate_groups_at_start() {}

void upgrade_record_dates() {}

void end_talk_activities_at_start() {}

void rebuild_runtime_state() {
    registration_expiries_rebuild();
    regidx.delete_all_rows();
    for (int id : extensions.all_ids()) {
        clear_runtime_cell(extensions, id, col_avail);
        clear_runtime_cell(extensions, id, col_extts);
    }
    for (int id : trunks.all_ids()) clear_runtime_cell(trunks, id, col_status);
    access_list_load_manual();
}

// Older versions kept an index of recordings here; it is emptied so that
// nothing stale is ever read from it.
void recording_index_reset() { write_file(str(" "), str("recordings/index.txt")); }

void registrations_incomplete_delete() {
    for (int id : registrations.all_ids())
        if (registrations.get(id, col_from).empty() || registrations.get(id, col_to).empty()) registrations.delete_row(id);
}

void macs_without_domain_repair() {}

bool treq_models_rename() { return false; }

void button_templates_rename_models() {}

void poly_vendor_rename() {
    for (int id : macs.all_ids())
        if (macs.get(id, col_vendor) == "Polycom") macs.set(id, col_vendor, str("Poly"), true, true);
}

void domain_settings_defaults(int) {}

void trunks_teams_media_profile() {}

void account_settings_migrate(int) {}

void trunks_default_header_rules() {}

void sms_rows_of_vanished_tenants_delete() {}

void messages_without_file_delete() {}

void system_record_settings_copy() {}

void cdre_dates_fill() {}

void fcmregs_domain_fill() {}

void mailbox_prompts_upgrade() {}

void chat_histories_without_name_delete() {}
