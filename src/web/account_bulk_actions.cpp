// The selection and bulk actions of the account-list page.
#include "calls/call_control.h"
#include "config/account_delete.h"
#include "config/accounts.h"
#include "config/columns/adrbook.h"
#include "config/columns/cdre.h"
#include "config/columns/dial_plan.h"
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/macs.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/mac_assign.h"
#include "config/password_policy.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_delete.h"
#include "config/trunk_activation.h"
#include "core/format.h"
#include "features/email_notifications.h"
#include "sip/registrar.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/random.h"
#include "util/text.h"
#include "web/account_forms.h"
#include "web/http_connections.h"

namespace {

const str col_domain("domain");
const char* const alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

int tenant_row_id(const table& t, const str& id, int tenant) {
    int row = id.to_int();
    return row > 0 && t.exists(row) && t.get(row, column_named(t, col_domain)).to_int() == tenant ? row : 0;
}

void extension_clear(int account, std::initializer_list<column> columns) {
    int row = users::rows.get(account, users::id).to_int();
    if (row <= 0) return;
    for (column c : columns) extensions::rows.set(row, c, str(), false, false);
    extensions::rows.save_row(row, true);
}

void extension_set(int account, column field, const str& value) {
    int row = users::rows.get(account, users::id).to_int();
    if (row > 0) extensions::rows.set(row, field, value, true, true);
}

str secure_text(int length, const char* alphabet, bool (*meets)(const str&)) {
    str out = random_string_from_alphabet(length, str(alphabet));
    // A random draw can miss a character class the policy asks for: draw again.
    for (int i = 0; i < 32 && !meets(out); i++) out = random_string_from_alphabet(length, str(alphabet));
    return out;
}

void secure_extension(int account) {
    int row = users::rows.get(account, users::id).to_int();
    if (row <= 0) return;
    for (column secret : {extensions::password, extensions::web_pass})
        if (!password_meets_policy(extensions::rows.get(row, secret)))
            extensions::rows.set(row, secret, secure_text(16, alnum, password_meets_policy), false, false);
    str pin = extensions::rows.get(row, extensions::mb_pin);
    if (!pin.empty() && !pin_meets_policy(pin))
        extensions::rows.set(row, extensions::mb_pin, secure_text(6, "0123456789", pin_meets_policy), false, false);
    extensions::rows.save_row(row, true);
}

}  // namespace

void domain_selection_action(int tenant, const str& type, const str& action, const std::map<str, str>& selection) {
    bool del = action == "delete_selected", enable = action == "enable_selected";
    if (type == "accounts") {
        auto it = selection.find(str("accounts"));
        if (it == selection.end()) return;
        for (const str& name : str_split(it->second, ' ', -1)) {
            // A disabled account is found too: enabling it is the point.
            int alias = name.empty() ? 0 : user_alias::rows.find(user_alias::name, name, user_alias::domain, str(tenant));
            int account = alias > 0 ? user_alias::rows.get(alias, user_alias::user).to_int() : 0;
            if (account <= 0) continue;
            if (del) account_aliases_delete(account);
            else if (enable) account_enable(account);
            else account_disable(account);
        }
    } else if (type == "trunks" && !del) {
        auto it = selection.find(str("trunk"));
        if (it == selection.end()) return;
        for (const str& id : str_split(it->second, ' ', -1))
            if (int row = tenant_row_id(trunks::rows, id, tenant)) trunks::rows.set(row, trunks::dis, str(enable ? "false" : "true"), true, true);
    } else if (type == "adrbooks" && !del) {
        auto it = selection.find(str("adrbook"));
        if (it == selection.end()) return;
        for (const str& id : str_split(it->second, ' ', -1))
            if (int row = tenant_row_id(adrbook::rows, id, tenant))
                adrbook::rows.set(row, adrbook::type, str(enable ? "white" : "black"), true, true);
    } else if (type == "dialplans" && del) {
        for (const auto& [key, value] : selection)
            if (key.starts_with(str("dialplan_")))
                if (int row = tenant_row_id(dial_plan::rows, value, tenant)) dial_plan_delete(row);
    }
}

void accounts_bulk_action(const event_origin& origin, int tenant, const str& action, const str& selected) {
    for (const str& name : str_split(selected, ' ', -1)) {
        int account = name.empty() ? 0 : account_find_by_alias(tenant, name);
        if (account <= 0) continue;
        bool ext = account_is_extension(account);
        auto note = [&](const char* text) { extlog_add_for_account(account, origin, str(text)); };
        if (action == "reboot_selected") account_reboot_phones(account);
        else if (action == "resync_selected") account_resync_phones(account);
        else if (action == "clear_reg") account_registrations_clear(account);
        else if (action == "adrbook_on" || action == "adrbook_off")
            users::rows.set(account, users::visible, str(action == "adrbook_on" ? "true" : "false"), true, true);
        else if (action == "set_dialplan") users::rows.set(account, users::dial_plan, str(), true, true);
        else if (action == "reset_web_pass") extension_set(account, extensions::web_pass, random_string_from_alphabet(16, str(alnum)));
        else if (action == "reset_sip_pass") extension_set(account, extensions::password, random_string_from_alphabet(16, str(alnum)));
        else if (action == "reset_pin") extension_set(account, extensions::mb_pin, str());
        else if (action == "reset_name") {
            extension_clear(account, {extensions::first_name, extensions::display_name, extensions::position});
            for (const column& c : {users::department, users::building, users::room}) users::rows.set(account, c, str(), false, false);
            users::rows.save_row(account, true);
        } else if (action == "clear_picture") {
            note("Remove image with category picture");
            images::rows.delete_rows(images::user, str(account), images::category, str("picture"));
        } else if (action == "reset_mac_pass" || action == "open_pnp" || action == "reset_buttons") {
            for (int phone : account_listed_phone_ids(account)) {
                if (action == "reset_mac_pass") macs::rows.set(phone, macs::pass, random_base36_string(16), true, true);
                else if (action == "open_pnp")
                    mac_set_pairing_window(macs::rows.get(phone, macs::adr), setting_value(setting_pnp_duration).to_int(), origin);
                else {
                    macs::rows.set(phone, macs::buttons, str(), false, false);
                    macs::rows.set(phone, macs::templ, str(), true, true);
                    buttons_load_mac_profile(phone, str());
                }
            }
            if (action == "reset_buttons")
                for (int handset : ipeis::rows.find_all(ipeis::user, str(account))) {
                    ipeis::rows.set(handset, ipeis::buttons, str(), false, false);
                    ipeis::rows.set(handset, ipeis::templ, str(), true, true);
                    buttons_load_ipei_profile(handset, str());
                }
        } else if (action == "reset_mailbox") {
            mailbox_clear(account);
        } else if (action == "clear_history") {
            cdre::rows.delete_rows(cdre::u, str(account));
        } else if (!ext) {
            continue;
        } else if (action == "remove_cellphone") {
            note("Remove cell phone");
            extension_clear(account, {extensions::cell_dis, extensions::cell_in});
        } else if (action == "remove_email") {
            note("Remove email address");
            extension_clear(account, {extensions::email_address});
        } else if (action == "remove_mac") {
            note("Remove MAC");
            account_set_macs(account, tenant, {});
        } else if (action == "reset_dnd") {
            note("Reset DND");
            account_set_dnd_simple(account, str("web"), str("false"));
        } else if (action == "reset_cfwd") {
            note("Reset Call Forward");
            extension_clear(account, {extensions::cfr, extensions::cfa, extensions::cfa_times, extensions::cfa_numbers,
                                      extensions::cfb, extensions::cfb_times, extensions::cfb_numbers, extensions::bob,
                                      extensions::cfn, extensions::cfn_timeout, extensions::cfn_times,
                                      extensions::cfn_numbers, extensions::cfd});
        } else if (action == "turnoff_vpa") {
            note("Turn VPA off");
            extension_set(account, extensions::no_vpa, str("true"));
        } else if (action == "ext_type_hotel") extension_set(account, extensions::euse, str("hotel"));
        else if (action == "ext_type_class") extension_set(account, extensions::euse, str("class"));
        else if (action == "ext_type_none") extension_set(account, extensions::euse, str());
        else if (action == "secure_extension") secure_extension(account);
        else if (action == "cleanup_ext") extension_cleanup(account, origin, true);
        else if (action == "delete_vmail") mailbox_messages_delete(account);
        else if (action == "welcome_email") send_welcome_email(account, 0);
        else if (action == "remove_apps") {
            note("Remove apps");
            extension_set(account, extensions::app_pass, random_string_from_alphabet(16, str(alnum)));
            // The calls first: closing the app connections would hide which legs they carry.
            account_calls_hangup(account, true);
            account_apps_remove(account);
        }
    }
}
