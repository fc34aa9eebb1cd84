/*
 * Decides whether accounts may send SMS, picks the sender number and sends texts to cell phones or
 * number lists. Interactive sending starts from domain_sms_mode: "domain" brings in the tenant's
 * own and the global number rows, "true" uses the system default number, and other values refuse.
 * Automatic messages go through sms_automatic_ani instead, which looks at neither the mode nor a
 * number's source list. An empty number means there is no sender, and the sending functions then
 * send nothing.
 */
#include "features/messages/sms_numbers.h"
#include "clients/sms_hook.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsprovider.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include <vector>
#include "storage/table.h"
#include "util/text.h"

namespace {

void log_web(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_webserver, level, tenant, text); }

// Empty for tenant 0 or a tenant that does not exist, which the callers take as not configured.
str tenant_cell(int tenant, column field) {
    return tenant > 0 && domains::rows.exists(tenant) ? domains::rows.get(tenant, field) : str();
}

// A system default ANI in global form.
str system_ani(int which) {
    str n = phone_number_strip_separators(setting_value(which));
    if (n.empty()) return n;
    return phone_number_forms::global_number(setting_value(setting_ccdef), str(), n);
}

// The user's sani, else the tenant's sms_ani, normalised.
str configured_ani(int tenant, int user) {
    str a = user ? account_normalize_phone_number(tenant, users::rows.get(user, users::sani)) : str();
    // Also used when the user's sani is set but normalises to nothing.
    if (a.empty()) a = account_normalize_phone_number(tenant, tenant_cell(tenant, domains::sms_ani));
    return a;
}

bool open_source(int row) {
    str source = smsnumber::rows.get(row, smsnumber::source);
    return source.empty() || source == "*";
}

// The first row of the number (the tenant's, then the global ones) that lets the user send.
bool number_row_accepts(int tenant, int user, const str& number) {
    for (int row : smsnumber::rows.find_all(smsnumber::number, number, smsnumber::domain, str(tenant)))
        if (sms_number_allows_user(row, tenant, user)) return true;
    for (int row : smsnumber::rows.find_all(smsnumber::number, number, smsnumber::global, str("true")))
        if (sms_number_allows_user(row, tenant, user)) return true;
    return false;
}

// The first listed (not open) number of the rows that names the user.
str listed_number(const int_set& rows, int tenant, int user, const str& only) {
    for (int row : rows) {
        // Open numbers are not handed out here; they count when configured as the ANI, which
        // number_row_accepts checks.
        if (open_source(row)) continue;
        if (!only.empty() && smsnumber::rows.get(row, smsnumber::number) != only) continue;
        if (sms_number_allows_user(row, tenant, user)) return smsnumber::rows.get(row, smsnumber::number);
    }
    return str();
}

}  // namespace

// The tenant's own value wins as it stands. Otherwise the system default applies, and a default of
// "true" becomes "domain" for a tenant with a provider row of its own and stays "true" for one
// without.
str domain_sms_mode(int tenant) {
    str own = tenant_cell(tenant, domains::sms_enabled);
    if (!own.empty()) return own;
    str mode = setting_value(setting_sms_default_enabled);
    if (mode == "true") return str(smsprovider::rows.find(smsprovider::domain, str(tenant)) ? "domain" : "true");
    return mode;
}

bool sms_number_allows_user(int row, int tenant, int user) {
    str source = smsnumber::rows.get(row, smsnumber::source);
    if (source.empty() || source == "*") return true;
    if (!user) return false;
    // Compares account ids, not names, so the user matches under whichever alias the list holds.
    for (const str& alias : str_split_list(source, ' '))
        if (!alias.empty() && account_find_by_alias(tenant, alias) == user) return true;
    log_web(5, tenant,
            format_text("User %s is not on the list for SMS number %s",
                        {format_arg_str(account_name(user)), format_arg_str(smsnumber::rows.get(row, smsnumber::number))}));
    return false;
}

bool sms_user_allowed(int tenant, int account) {
    str mode = domain_sms_mode(tenant);
    // In this mode one number of the tenant that is open or lists the account is enough; global
    // numbers are not looked at. In the other modes the system must have a provider set.
    if (mode == "domain") {
        for (int row : smsnumber::rows.find_all(smsnumber::domain, str(tenant))) {
            if (open_source(row)) return true;
            for (const str& alias : str_split_list(smsnumber::rows.get(row, smsnumber::source), ' '))
                if (!alias.empty() && account > 0 && account_find_by_alias(tenant, alias) == account) return true;
        }
        return false;
    }
    if (setting_value(setting_sms_provider).empty()) return false;
    return mode == "true" || (mode.empty() && setting_value(setting_sms_default_enabled) == "true");
}

str sms_automatic_ani(int tenant) {
    str n = account_normalize_phone_number(tenant, tenant_cell(tenant, domains::sms_ani2));
    if (!n.empty()) {
        // The tenant's number must exist as its own row or as a global one. Otherwise the system
        // default is used, which is not compared with the rows.
        if (smsnumber::rows.find(smsnumber::number, n, smsnumber::domain, str(tenant)) ||
            smsnumber::rows.find(smsnumber::number, n, smsnumber::global, str("true")))
            return n;
        log_web(5, tenant,
                format_text("Could not find the number %s for sending automatic SMS in the tenant", {format_arg_str(n)}));
    }
    str fallback = system_ani(setting_sms_default_ani2);
    if (!fallback.empty()) return fallback;
    log_web(5, tenant, str("Get SMS ANI: No default ANI available on the system for automatic messages"));
    return str();
}

str sms_interactive_ani(int tenant, int user) {
    str mode = domain_sms_mode(tenant);
    str who = account_name(user);
    if (mode == "false") {
        log_web(5, tenant, format_text("Get SMS ANI for %s: SMS is disabled for the tenant", {format_arg_str(who)}));
        return str();
    }
    // The order in this mode is the configured ANI if a row lets the user send, then a tenant
    // number listing the user, then a global one, then the system default. Mode "true" goes
    // straight to the system default and ignores the configured ANI.
    if (mode == "domain") {
        str a = configured_ani(tenant, user);
        if (!a.empty()) {
            if (number_row_accepts(tenant, user, a)) return a;
            log_web(7, tenant,
                    format_text("Interactive SMS ANI %s is unavailable for %s", {format_arg_str(a), format_arg_str(who)}));
        }
        str n = listed_number(smsnumber::rows.find_all(smsnumber::domain, str(tenant)), tenant, user, str());
        if (n.empty()) n = listed_number(smsnumber::rows.find_all(smsnumber::global, str("true")), tenant, user, str());
        if (!n.empty()) return n;
    } else if (mode != "true") {
        log_web(5, tenant, format_text("Get SMS ANI for %s: SMS is not enabled for the tenant", {format_arg_str(who)}));
        return str();
    }
    str fallback = system_ani(setting_sms_default_ani);
    if (fallback.empty())
        log_web(5, tenant, format_text("Get SMS ANI for %s: No default ANI available on the system", {format_arg_str(who)}));
    return fallback;
}

// Accepts what sms_interactive_ani could choose, and also further numbers that list the user.
// Example: a user listed on two tenant numbers may send from both, though sms_interactive_ani
// picks only the first. The comparison is by text, so number must be in the same form as the
// configured and stored ones.
bool sms_ani_allowed(int tenant, int user, const str& number) {
    str mode = domain_sms_mode(tenant);
    if (number.empty() || (mode != "domain" && mode != "true")) return false;
    if (mode == "domain") {
        str a = configured_ani(tenant, user);
        if (!a.empty() && a == number && number_row_accepts(tenant, user, a)) return true;
        if (!listed_number(smsnumber::rows.find_all(smsnumber::domain, str(tenant), smsnumber::number, number), tenant, user, number)
                 .empty() ||
            !listed_number(smsnumber::rows.find_all(smsnumber::global, str("true"), smsnumber::number, number), tenant, user, number)
                 .empty())
            return true;
    }
    str fallback = system_ani(setting_sms_default_ani);
    return !fallback.empty() && fallback == number;
}

// Removes the text parts it has dealt with, so on return parts holds what was not handled here. An
// early return for disabled SMS or a missing sender number leaves parts untouched.
void sms_notify_account_cells(int account, email_header_list& parts, const str& wav) {
    if (account_is_extension(account) && account_setting(account, extensions::sms_enabled) == "false") return;
    int tenant = account_domain_id(account);
    std::vector<str> numbers;
    for (int row : cells::rows.find_all(cells::user, str(account))) {
        str number = cells::rows.get(row, cells::number);
        if (!number.empty()) numbers.push_back(number);
    }
    bool text = false;
    for (const email_header& part : parts)
        if (part.name == "sms" && !part.value.empty()) text = true;
    // The sender is looked up only for a message that goes out: a notice
    // without a text or a cell phone to send it to (every star code's status
    // notice) says nothing of a missing sender number.
    str ani;
    if (text && !numbers.empty()) {
        ani = sms_automatic_ani(tenant);
        if (ani.empty()) return;
    }
    str name = account_display_name(account);
    // erase returns the next element, so the iterator is advanced only for parts that stay. Text
    // parts are also removed when the account has no cell numbers.
    for (auto it = parts.begin(); it != parts.end();) {
        if (!(it->name == "sms") || it->value.empty()) {
            ++it;
            continue;
        }
        for (const str& number : numbers) {
            if (wav.empty()) js_send_sms(tenant, ani, name, number, it->value);
            else js_send_sms_wav(tenant, ani, name, number, it->value, wav);
        }
        it = parts.erase(it);
    }
}

// The list is split at spaces; entries without a global form are skipped and the others are still
// sent. The sender is looked up once for all of them.
void sms_send_to_numbers(int tenant, const str& numbers, const str& text) {
    if (numbers.empty()) return;
    str ani = sms_automatic_ani(tenant);
    if (ani.empty()) return;
    for (const str& item : str_split_list(numbers, ' ')) {
        if (item.empty()) continue;
        str to = phone_number_forms::domain_global_number(tenant, item);
        if (!to.empty()) js_send_sms(tenant, ani, str(), to, text);
    }
}

void sms_numbers_start() { sms_automatic_sender.provide(sms_automatic_ani); }
