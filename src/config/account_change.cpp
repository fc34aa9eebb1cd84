/*
 * Routes one named setting of an account to the table that holds it and runs what has to follow
 * the write. Types other than extensions go through set_other_type; an extension's setting lands
 * either in its users row or in its own type row. For the type row, a step chosen by name first
 * checks or converts the value, then the result is compared with the stored text, written and
 * handed to follow_up. Steps before that comparison run even when nothing changes; those in
 * follow_up need a real change.
 */
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/change_feed.h"
#include "config/columns/acds.h"
#include "config/columns/apptokens.h"
#include "config/columns/attendants.h"
#include "config/columns/callingcards.h"
#include "config/columns/cells.h"
#include "config/columns/conferences.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/orbits.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/email_index.h"
#include "config/lookup.h"
#include "config/password_policy.h"
#include "config/pcap_mark.h"
#include "config/phone_control.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"

provider<void(int)> registrations_update_credentials("registrations_update_credentials", provider_need::required);
provider<void(int)> service_flag_evaluate("service_flag_evaluate", provider_need::optional);
provider<void(int, bool, const str&)> acd_agent_login_switch("acd_agent_login_switch", provider_need::optional);
provider<void(int, int, int)> wakeup_schedule("wakeup_schedule", provider_need::optional);
provider<void(int)> wakeup_cancel("wakeup_cancel", provider_need::optional);
provider<void(int)> mailbox_group_cache_clear("mailbox_group_cache_clear", provider_need::optional);
named_event<int, const str&, const str&, const str&> account_setting_changed("account_setting_changed");

namespace {

const str type_extensions("extensions");
const str col_acturl_settings("acturl_settings");
const str col_mode("mode");

// The type tables of the other account types, in the order they are tried.
table* const other_type_tables[] = {&attendants::rows, &callingcards::rows, &hunts::rows, &hoots::rows, &srvflags::rows,
                                    &ivrnodes::rows,   &doors::rows,        &acds::rows,  &conferences::rows, &orbits::rows};
// Entry i names the type whose rows are entry i of other_type_tables, so both arrays must grow
// together and in the same order.
const str* const other_type_names[] = {&attendants_table_name, &callingcards_table_name, &hunts_table_name,
                                       &hoots_table_name,      &srvflags_table_name,     &ivrnodes_table_name,
                                       &doors_table_name,      &acds_table_name,         &conferences_table_name,
                                       &orbits_table_name};

void app_log(int tenant, const char* format, const str& a, const str& b) {
    bool system = log_enabled(log_app, 3);
    bool own = tenant > 0 && log_enabled_for_domain(log_app, 3, tenant);
    if (!system && !own) return;
    str text = format_text(format, {format_arg_str(a), format_arg_str(b)});
    if (system) log_message(log_app, 3, tenant, text);
    if (own) log_message_for_domain(log_app, 3, tenant, text);
}

bool is_feed_column(const str& name) {
    return name == "department" || name == "building" || name == "room" || name == "shortname";
}

// For an extension, account_set_setting has already refused and logged a structural column. For
// the other types this test is the only one, and it skips without a log line.
void store_in_users(int account, const str& name, const str& value) {
    // The structural columns change only through the account operations.
    if (users_column_is_structural(name) || !account_setting_column_allowed(users::rows.get(account, users::type), name))
        return;
    account_users_column_set(account, name, value);
}

// Both type and column must match an entry. When the type's table lacks the column, the loop runs
// out and the name is tried as a users column, so a type table's column wins over a users column
// of the same name.
void set_other_type(int account, const str& type, int row, const str& name, const str& value) {
    for (size_t i = 0; i < sizeof(other_type_tables) / sizeof(other_type_tables[0]); i++) {
        table& t = *other_type_tables[i];
        if (!(*other_type_names[i] == type) || t.column_index(name) < 0) continue;
        // Writing a cell would make the missing type row up out of nothing.
        if (!t.exists(row)) return;
        if (&t == &srvflags::rows) {
            if (t.get(row, column_named(t, name)) == value) return;
            t.set(row, column_named(t, name), value, true, true);
            // Going from "manual" to "clock" empties the state before the evaluation below, which
            // therefore does not start from the state the manual mode left.
            if (name == col_mode && value == "clock") t.set(row, srvflags::state, str(), true, true);
            service_flag_evaluate(account);
            return;
        }
        str stored = value;
        if ((&t == &hoots::rows || &t == &ivrnodes::rows) && name == col_acturl_settings)
            stored = acturl_settings_merge(t.get(row, column_named(t, name)), value);
        t.set(row, column_named(t, name), stored, true, true);
        return;
    }
    if (users::rows.column_index(column_named(users::rows, name)) >= 0) store_in_users(account, name, value);
}

// Deletes all the account's rows, so both lists have to be built again although one changed. With
// cell_dis stored as "300" and cell_in being set to "200 201", the result is 300 with out "true",
// then 200 and 201 with out "false".
void rebuild_cells(int tenant, int account, const str& name, const str& value) {
    cells::rows.delete_rows(cells::user, str(account));
    int row_id = users::rows.get(account, users::id).to_int();
    struct list_kind {
        column field;
        const char* out;
    } kinds[] = {{extensions::cell_dis, "true"}, {extensions::cell_in, "false"}};
    for (const list_kind& k : kinds) {
        // The extension row still holds the old text here, as account_set_setting writes it later;
        // the list being changed must come from value.
        str list = name == k.field.text ? value : extensions::rows.get(row_id, k.field);
        for (const str& word : str_split(list, ' ', -1)) {
            if (word.length() == 0) continue;
            int row = cells::rows.new_row(false);
            cells::rows.set(row, cells::number, account_normalize_phone_number(tenant, word), false, false);
            cells::rows.set(row, cells::out, str(k.out), false, false);
            cells::rows.set(row, cells::user, str(account), true, true);
        }
    }
}

// True when the account may hot-desk at the named account.
bool hot_desk_allowed(int tenant, int account, const str& target_name) {
    int target = account_find_by_alias(tenant, target_name);
    if (target == 0 || !account_is_extension(target)) {
        app_log(tenant, "User %s failed to hot desk at %s", account_name(account), target_name);
        return false;
    }
    if (account_setting(target, extensions::euse) == "hotdesk") return true;
    // Reached when the target is an extension not set to "hotdesk". One active extension of the
    // tenant that is set so is enough to refuse; where there is none, the target is accepted.
    for (int other : accounts_find_active(users_domain, str(tenant), users_type, type_extensions)) {
        if (account_setting(other, extensions::euse) == "hotdesk") {
            app_log(tenant, "User %s is trying to hot desk at %s, but the hot desk is not a hot desking account",
                    account_name(account), target_name);
            return false;
        }
    }
    return true;
}

// Expects the new value to be in the row already and to differ from old_value. Settings stored in
// the users table do not get here.
void follow_up(int tenant, int account, int row, const str& name, const str& old_value, const str& value) {
    if (name == "first_name" || name == "display_name" || name == "position") account_change_queue_add(tenant, account);
    if (name == "password") {
        password_history_add(row, str("sip_hist"), value);
        registrations_update_credentials(account);
    }
    if (name == "web_pass") {
        password_history_add(row, str("web_hist"), value);
        // Every sign-in token of the account was issued under the old password:
        // none of them may outlive the change.
        apptokens::rows.delete_rows(apptokens::user, str(account));
    }
    if (name == "email_address") {
        email_index_remove(tenant, account, old_value);
        email_index_add(tenant, account, value);
    }
    if (name == "first_name" || name == "display_name" || name == "siptrans" || name == "tz")
        account_resync_phones(account);
    if (name == "cfr") {
        // Clearing the setting leaves no new target, so the old one is used: going from "200" to
        // empty resyncs the phones of 200.
        int target = account_find_by_alias(tenant, value.length() ? value : old_value);
        if (target) account_resync_phones(target);
    }
    account_setting_changed.emit(account, name, old_value, value);
}

}  // namespace

str json_object_merge(const str& stored, const str& value) {
    json_value fresh = json_value::from_text(value);
    // Such a value replaces the stored one whole: "{}" empties the setting instead of merging
    // nothing into it.
    if (fresh.type() != json_type_object || fresh.object_members().empty()) return value;
    json_value merged = json_value::from_text(stored);
    if (merged.type() != json_type_object) merged = json_value::from_text(str("{}"));
    // Stored {"a":1,"b":2} with a new {"b":3} gives {"a":1,"b":3}. Members absent from the new
    // object stay.
    for (const auto& member : fresh.object_members()) merged.set_member(member.first, member.second);
    return json_value::to_text(merged);
}

// The suffix is looked for in the trimmed text, the numbers in the split value. "7:05pm" splits
// into "7" and "05pm", read as 7 and 5; the hour becomes 19 and stored "19:05". On false, hour and
// minute hold the rejected numbers and stored is untouched.
bool wakeup_time_parse(const str& value, int& hour, int& minute, str& stored) {
    str trimmed = value.trim(str(" \t\r\n")).to_lower();
    bool afternoon = trimmed.ends_with("p") || trimmed.ends_with("pm");
    std::vector<str> parts = str_split(value, ':', -1);
    hour = parts.size() > 0 ? parts[0].trim(str(" \t\r\n")).to_int() : 0;
    minute = parts.size() > 1 ? parts[1].trim(str(" \t\r\n")).to_int() : 0;
    // The remainder keeps noon in place: 12 gives 0 + 12 = 12, while 7 gives 19. Hours above 12
    // are left as they are.
    if (afternoon && hour >= 1 && hour <= 12) hour = hour % 12 + 12;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
    stored = format_text("%d:%02d", {format_arg_int(hour), format_arg_int(minute)});
    return true;
}

void account_set_setting(int account, column setting, const str& value, setting_save save) {
    account_set_setting(account, str(setting.text, setting.length), value, save);
}

// The save argument reaches only the write to the extension row; set_other_type and store_in_users
// do not get it. After by_caller the caller still has to save that row.
void account_set_setting(int account, const str& name, const str& value, setting_save save) {
    if (account <= 0 || name.length() == 0) return;
    str type = users::rows.get(account, users::type);
    int row = users::rows.get(account, users::id).to_int();
    if (!(type == type_extensions)) {
        set_other_type(account, type, row, name, value);
        return;
    }
    if (!extensions::rows.exists(row) || name == "lastcall") return;
    int tenant = account_domain_id(account);

    // A users column takes a shorter way: no comparison with the old value, no follow_up and no
    // event from here.
    if (users::rows.column_index(column_named(users::rows, name)) >= 0) {
        if (users_column_is_structural(name)) {
            LOG_AT(log_config, 3, tenant,
                   format_text("Refused to write the account column %s", {format_arg_str(name)}));
            return;
        }
        if (is_feed_column(name)) account_change_queue_add(tenant, account);
        store_in_users(account, name, value);
        return;
    }

    str old_value = extensions::rows.get(row, column_named(extensions::rows, name));
    str new_value = value;
    if (name == "cell_dis" || name == "cell_in") {
        rebuild_cells(tenant, account, name, value);
    } else if (name == "intpub" || name == "intpri") {
        new_value = json_object_merge(old_value, value);
    } else if (name == "pcap") {
        new_value = timed_switch_from_duration(value);
    } else if (name == "mb_groups") {
        mailbox_group_cache_clear(tenant);
    } else if (name == "agent_login") {
        // The call queues do the switching and nothing is stored here. Any text but "true", in
        // whatever case, logs the agent out.
        acd_agent_login_switch(account, value.to_lower() == "true", str("auto"));
        return;
    } else if (name == "cfr" && value.length() > 0) {
        if (!hot_desk_allowed(tenant, account, value)) return;
    } else if (name == "wakeup") {
        // A "." empties the setting without cancelling the scheduled call, whereas an empty value
        // also cancels it.
        if (value == ".") {
            new_value = str();
        } else {
            int hour = 0, minute = 0;
            str stored;
            // Checked ahead of the cancel, so a refused time leaves the existing wake-up call and
            // its setting as they were.
            if (value.length() > 0 && !wakeup_time_parse(value, hour, minute, stored)) {
                app_log(tenant, "User %s: wake-up time %s refused", account_name(account), value);
                return;
            }
            // Setting "7:05" over a stored "7:05" cancels and schedules again, then stops at the
            // comparison below without a write.
            if (old_value.length() > 0) wakeup_cancel(account);
            if (value.length() > 0) {
                new_value = stored;
                wakeup_schedule(account, hour, minute);
            }
        }
    }
    // Compares what would be stored, not what was passed: "7:05pm" over a stored "19:05" counts as
    // no change.
    if (new_value == old_value) return;
    extensions::rows.set(row, column_named(extensions::rows, name), new_value, save == setting_save::now, true);
    follow_up(tenant, account, row, name, old_value, new_value);
}
