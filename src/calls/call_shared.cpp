/*
 * Derives call and leg properties from stored configuration and writes the CDR for an agent's
 * login or logout. The functions that take a call object share their state through its row in
 * cobjs: the private mark and the chosen melody are left there in columns instead of being
 * returned. Settings are read per account, for melodies with the domain as second source. Trunk
 * credentials travel from the trunks table through a list to the port of a leg.
 */
#include "calls/call_shared.h"
#include "calls/call_port_glue.h"
#include "calls/cdr_delivery.h"
#include "calls/cdr_records.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/cdr.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "calls/call_records.h"

provider<str(bool)> default_ring_melody("default_ring_melody", provider_need::optional);
provider<str(const str&)> ringtone_name_by_type("ringtone_name_by_type", provider_need::optional);

namespace {

// Zero and negative ids answer false before the table is read, so callers may pass account 0.
bool is_type(int account, const char* type) { return account > 0 && users::rows.get(account, users::type) == type; }

}  // namespace

void cobj_mark_private(int call_object, int account) {
    if (!is_type(account, "extensions")) return;
    int tenant = cobjs.get(call_object, cobj_col::domain);
    if (!group_permission(tenant, account, str("privacy"))) return;
    // Stopping at an existing mark keeps repeated calls from logging and writing again.
    if (cobjs.get(call_object, cobj_col::private_call) == "true") return;
    LOG_AT(log_app, 5, tenant,
           format_text("Mark call %s as private", {format_arg_str(cobjs.get(call_object, cobj_col::call_id))}));
    cobjs.set(call_object, cobj_col::private_call, str("true"));
}

void cobj_choose_ring_melody(int tenant, bool internal, int account, int call_object) {
    str melody;
    // A referred call tries its own melody setting first. A value found there wins over the
    // one-time melody, which then stays in its column unused.
    if (!cobjs.get(call_object, cobj_col::referred_by).empty())
        melody = account_or_domain_setting(tenant, account, extensions::melodyt, domains::melodyt);
    if (melody.empty()) {
        str once = cobjs.get(call_object, cobj_col::one_time_melody);
        if (!once.empty()) {
            cobjs.set(call_object, cobj_col::ring_melody, once);
            // Clearing the cell uses the melody up, so the next choice for this call falls through
            // to the settings below.
            cobjs.clear_cell(call_object, cobj_col::one_time_melody);
            return;
        }
    }
    if (melody.empty() && is_type(account, "extensions"))
        melody = account_or_domain_setting(tenant, account, extensions::melody, domains::melody);
    if (melody.empty()) melody = default_ring_melody(internal);
    cobjs.set(call_object, cobj_col::ring_melody, melody);
}

bool cobj_capture_wanted(int call_object, int account) {
    // A capture name on the call is enough by itself; the account setting counts only without one,
    // and account 0 has none.
    if (!cobjs.get(call_object, cobj_col::capture_name).empty()) return true;
    return account != 0 && account_setting(account, extensions::pcap) == "true";
}

// Copies the template in one pass and replaces the "$" marks. With an ANI of 200, "9$a" becomes
// "9200"; if a value is empty the whole result is empty, so no half-filled destination comes out.
str account_template_expand(const str& t, int account, const str& from) {
    str out;
    for (int i = 0; i < t.length(); i++) {
        char c = char(t.at(i));
        if (c != '$') {
            out += c;
            continue;
        }
        // A lone "$" at the end of the template is dropped.
        if (++i >= t.length()) break;
        char p = char(t.at(i));
        str value;
        bool of_account = true;
        switch (p) {
            case '$': out += '$'; continue;
            case 'a': case 'A': value = account ? account_ani(account) : str(); break;
            case 'u': case 'U': value = account ? account_name(account) : str(); break;
            case '1': case '2': case '3':
            {
                column param = p == '1' ? users::param1 : p == '2' ? users::param2 : users::param3;
                value = account ? users::rows.get(account, param) : str();
                break;
            }
            case 'f': case 'F':
                // This mark ends the expansion at once and discards the text around it: "9$f" with
                // From user 300 gives "300".
                if (from.empty()) return str();
                return name_addr::from_text(from).uri.user;
            default: of_account = false; break;
        }
        // An unknown letter vanishes together with its "$", so "1$x2" gives "12".
        if (!of_account) continue;
        if (value.empty()) return str();
        out += value;
    }
    return out;
}

// Appends one pair and leaves entries already in the list alone; the registration account stands
// in when no registration user is set.
void trunk_credentials(int trunk, credential_pairs& list) {
    str user = trunks::rows.get(trunk, trunks::reg_user);
    if (user.empty()) user = trunks::rows.get(trunk, trunks::reg_account);
    list.push_back(sip_credential{user, trunks::rows.get(trunk, trunks::reg_pass)});
}

void port_set_trunk_credentials(const str& port_key, const str& trunk_text) {
    int trunk = trunk_text.to_int();
    // Text that is empty or converts to 0 names no trunk, and the port is then not touched.
    if (trunk_text.empty() || trunk == 0) return;
    credential_pairs pairs;
    trunk_credentials(trunk, pairs);
    port_set_credentials(port_key, pairs);
}

void agent_login_cdr(int agent, int queue, bool login) {
    int tenant = account_domain_id(agent);
    str language = domain_web_language(tenant);
    // One clock reading serves the whole record, so its times and its day text agree.
    usec_time now = usec_time::now();
    str from = account_name_addr(agent, str());
    str key = login ? str("agent_login") : str("agent_logout");
    str word = dict_translate.provided() ? dict_translate(str("usr_core_feature_codes"), key, language) : key;
    name_addr to = name_addr::from_uri(sip_uri::from_text(account_sip_uri(queue, 0)));
    to.display_name = word;
    int row = cdr::rows.new_row(false);
    cdr::rows.set(row, cdr::i, str(), false);
    cdr::rows.set(row, cdr::d, str(tenant), false);
    cdr::rows.set(row, cdr::f, from, false);
    cdr::rows.set(row, cdr::t, to.to_text_compact(), false);
    cdr::rows.set(row, cdr::t0, now.to_text(), false);
    cdr::rows.set(row, cdr::y, cdr_day_text(tenant, int64_t(now.seconds())), false);
    cdr::rows.set(row, cdr::t2, now.to_text(), true);
    // Both calls find the record by its row id, so the columns must be filled before this point.
    cdr_deliver(tenant, row);
    script_emit_cdr(row);
}
