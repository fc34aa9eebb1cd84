#include "provisioning/dialog/dialog_calculation.h"
#include "calls/call_queries.h"
#include "config/account_hooks.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/dialog_state.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

namespace {

// The parts of a name-addr cell a dialog side shows.
dialog_participant party(const str& text, bool with_tag = true) {
    name_addr a = name_addr::from_text(text);
    dialog_participant p;
    p.display = a.display_name;
    p.identity = a.uri.to_text();
    if (with_tag) p.tag = a.tag;
    return p;
}

// The parties of each call as an extension's lamp shows them, parsed once
// per text: every event of any of an account's calls recalculates its lamp,
// while a call's parties change only with its own events. An entry is good
// while its text equals the call's cell, whatever call holds the id now.
struct parsed_party {
    str text;
    dialog_participant party;
    bool parsed = false;
};
std::unordered_map<int, parsed_party> parsed_parties[2];   // by call: its from, its to
// A side holds at most the live calls and dialog_parsed_ended_most entries of
// ended calls: a burst of calls that ended leaves no more than that behind,
// and a sweep, which walks both sides, frees at least that many entries.

// Drops the entries of calls that are gone; the call being looked at stays.
void parsed_parties_sweep(int call) {
    for (auto& side : parsed_parties) {
        for (auto it = side.begin(); it != side.end();) {
            if (it->first == call || cobjs.exists(it->first)) ++it;
            else it = side.erase(it);
        }
        // The buckets a burst of calls made go too.
        side.rehash(0);
    }
}

const dialog_participant& call_party(int call, bool to, const str& text) {
    auto& known = parsed_parties[to ? 1 : 0];
    parsed_party& p = known[call];
    if (!p.parsed || p.text != text) {
        p.text = text;
        p.party = party(text);
        p.parsed = true;
    }
    // Calls that ended leave their entries behind until the next sweep.
    if (known.size() > size_t(cobjs.size()) + dialog_parsed_ended_most) parsed_parties_sweep(call);
    return known[call].party;
}

// A copy of the party's URI dialling the code followed by the account's name.
str code_target(const str& party_text, const str& code, const str& name) {
    name_addr a = name_addr::from_text(party_text);
    sip_uri uri = a.uri;
    str user = code;
    user += name;
    uri.set_user(user);
    return uri.to_text();
}

// An account's listed calls, ascending call-object id.
std::vector<int> account_calls(int account) {
    std::vector<int> out;
    for (int c : cobjs.find_all(cobj_col::app_account, account))
        if (cobjs.get(c, cobj_col::private_call).empty()) out.push_back(c);
    return out;
}

int first_call(int account) { return cobjs.find(cobj_col::app_account, account); }

str primary_cid(int call) { return legs.get(cobjs.get(call, cobj_col::primary_leg), leg_col::sip_call_id); }

// Both sides as the account itself (conferences, paging, flags).
void own_sides(int account, dialog_info_entry& e) {
    e.local.display = account_display_name(account);
    e.local.identity = account_sip_uri(account, 0);
    e.remote = e.local;
}

str pickup_code_of(int tenant) { return domains::rows.get(tenant, domains::code_pickup); }

}  // namespace

size_t dialog_parsed_parties_kept() { return parsed_parties[0].size() + parsed_parties[1].size(); }

void dialog_calc_extension_counted(int tenant, int x, dialog_info& info, int& active_calls) {
    info.clear();
    active_calls = 0;
    if (account_in_dnd(x, 0)) {
        dialog_info_entry e;
        e.id = str("dnd");
        e.state = dialog_state_confirmed;
        e.remote.display = dict_translate(str("g"), str("dnd"), account_web_language(x));
        info.dialogs.push_back(e);
    }
    str pickup_code = pickup_code_of(tenant);
    // A call with two legs of the account shows once, as its last leg, where
    // that leg comes: found by call number, since a search of the entries per
    // leg grew with the square of the account's calls.
    size_t first_call_entry = info.dialogs.size();
    std::vector<int> entry_call;
    std::unordered_map<int, size_t> last_entry_of_call;
    // The cells are read in place: a copy of each long one (call-id, the
    // parties) per leg per recalculation took the text pool's lock.
    for (int leg : account_active_legs(x)) {
        const str& leg_state = legs.cell(leg, leg_col::state);
        bool inbound = legs.cell(leg, leg_col::inbound) == "true";
        if (inbound || leg_state == "connected" || leg_state == "onhold" || leg_state == "holding") active_calls++;
        int call = legs.get(leg, leg_col::call);
        const str& call_type = cobjs.cell(call, cobj_col::app_name);
        if (call_type == "caller" || leg_state == "terminated" || leg_state.empty()) continue;
        str id(call);
        last_entry_of_call[call] = entry_call.size();
        entry_call.push_back(call);
        const str& is = cobjs.cell(call, cobj_col::app_phase);
        bool offered = false;
        if (!inbound) {
            int group = cobjs.get(call, cobj_col::app_account);
            if (call_type == "hunt")
                offered = account_setting(group, hunts::ext_blink) == "true" && is != "connected";
            else if (call_type == "acd")
                offered = account_setting(group, acds::ext_blink) == "true" && is == "ringing";
            else if (call_type == "attendant")
                // A call dialled straight to the extension is in the anonymous
                // "attendant" context too; only one held by an attendant
                // account is offered for pickup.
                offered = group > 0 && is != "connected";
        }
        dialog_info_entry e;
        e.id = id;
        e.dir = str(inbound ? "initiator" : "recipient");
        e.cid = legs.get(leg, leg_col::sip_call_id);
        bool primary = cobjs.get(call, cobj_col::primary_leg) == leg;
        const str& local_text = cobjs.cell(call, (primary ? cobj_col::from : cobj_col::to));
        e.local = call_party(call, !primary, local_text);
        e.remote = call_party(call, primary, cobjs.cell(call, (primary ? cobj_col::to : cobj_col::from)));
        if (offered) {
            e.remote.target = code_target(local_text, pickup_code, account_name(x));
            e.state = dialog_state_early;
            e.user = x;
        } else {
            e.state = dialog_state_confirmed;
            if (leg_state == "holding") e.rendering = false;
            if (legs.cell(leg, leg_col::previous_state) == "holding") e.resume = true;
        }
        info.dialogs.push_back(std::move(e));
    }
    if (last_entry_of_call.size() == entry_call.size()) return;
    size_t kept = first_call_entry;
    for (size_t i = 0; i < entry_call.size(); i++) {
        if (last_entry_of_call[entry_call[i]] != i) continue;
        if (kept != first_call_entry + i) info.dialogs[kept] = std::move(info.dialogs[first_call_entry + i]);
        kept++;
    }
    info.dialogs.resize(kept);
}

void dialog_calc_extension(int tenant, int x, dialog_info& info) {
    int active_calls = 0;
    dialog_calc_extension_counted(tenant, x, info, active_calls);
}

void dialog_calc_acd(int tenant, int q, dialog_info& info) {
    info.clear();
    str code = pickup_code_of(tenant);
    str name = account_name(q);
    std::vector<dialog_info_entry> ringing;
    for (int c : account_calls(q)) {
        dialog_info_entry e;
        e.id = str(c);
        e.dir = str("recipient");
        e.cid = primary_cid(c);
        str is = cobjs.get(c, cobj_col::app_phase);
        e.state = is == "ringing" ? dialog_state_early : dialog_state_confirmed;
        e.user = q;
        e.rendering = is != "waiting";
        e.local = party(cobjs.get(c, cobj_col::from));
        str to = cobjs.get(c, cobj_col::to);
        e.remote = party(to);
        if (e.state == dialog_state_early) {
            e.remote.target = code_target(to, code, name);
            ringing.insert(ringing.begin(), e);
        } else {
            info.dialogs.push_back(e);
        }
    }
    info.dialogs.insert(info.dialogs.begin(), ringing.begin(), ringing.end());
}

void dialog_calc_hunt(int tenant, int h, dialog_info& info) {
    info.clear();
    str code = pickup_code_of(tenant);
    str name = account_name(h);
    std::vector<std::pair<uint64_t, int>> calls;
    for (int c : account_calls(h))
        calls.emplace_back(cobjs.get(c, cobj_col::accounting_start).value(), c);
    std::stable_sort(calls.begin(), calls.end());
    for (const auto& [when, c] : calls) {
        str is = cobjs.get(c, cobj_col::app_phase);
        bool ringing = is == "stage0" || is == "stage1" || is == "stage2" || is == "hold";
        dialog_info_entry e;
        e.id = str(c);
        e.dir = str("recipient");
        e.cid = primary_cid(c);
        e.local = party(cobjs.get(c, cobj_col::from));
        str to = cobjs.get(c, cobj_col::to);
        e.remote = party(to);
        e.remote.target = code_target(to, code, name);
        e.state = ringing ? dialog_state_early : dialog_state_confirmed;
        e.user = h;
        info.dialogs.push_back(e);
    }
}

void dialog_calc_attendant(int tenant, int a, dialog_info& info) {
    info.clear();
    str code = pickup_code_of(tenant);
    str name = account_name(a);
    for (int c : account_calls(a)) {
        dialog_info_entry e;
        e.id = str(c);
        e.dir = str("recipient");
        e.cid = primary_cid(c);
        e.local = party(cobjs.get(c, cobj_col::to));
        str from = cobjs.get(c, cobj_col::from);
        e.remote = party(from);
        e.remote.target = code_target(from, code, name);
        e.state = dialog_state_early;
        e.user = a;
        info.dialogs.push_back(e);
    }
}

void dialog_calc_orbit(int tenant, int o, dialog_info& info) {
    info.clear();
    int c = first_call(o);
    if (c <= 0) return;
    dialog_info_entry e;
    e.id = str(c);
    e.dir = str("recipient");
    e.cid = primary_cid(c);
    str from = cobjs.get(c, cobj_col::from);
    e.remote = party(from);
    e.local = party(cobjs.get(c, cobj_col::to));
    e.remote.target = code_target(from, domains::rows.get(tenant, domains::code_retrieve), account_name(o));
    e.state = dialog_state_early;
    e.user = o;
    info.dialogs.push_back(e);
}

void dialog_calc_ivrnode(int, int n, dialog_info& info) {
    info.clear();
    for (int c : account_calls(n)) {
        int leg = cobjs.get(c, cobj_col::primary_leg);
        str cid = legs.get(leg, leg_col::sip_call_id);
        if (cid.empty()) continue;
        dialog_info_entry e;
        e.id = str(c);
        e.cid = cid;
        e.remote = party(cobjs.get(c, cobj_col::from), false);
        e.local = party(cobjs.get(c, cobj_col::to), false);
        e.state = cobjs.get(c, cobj_col::state) == "connected" ? dialog_state_confirmed : dialog_state_early;
        e.user = n;
        e.dir = str(legs.get(leg, leg_col::inbound) == "true" ? "recipient" : "initiator");
        info.dialogs.push_back(e);
    }
}

void dialog_calc_conference(int, int r, dialog_info& info) {
    info.clear();
    str kind = account_setting(r, conferences::type);
    if (kind == "scheduled" || kind == "call") {
        int c = first_call(r);
        if (c <= 0) return;
        dialog_info_entry e;
        e.id = str(c);
        own_sides(r, e);
        e.state = dialog_state_confirmed;
        info.dialogs.push_back(e);
        return;
    }
    for (int c : account_calls(r)) {
        dialog_info_entry e;
        e.id = str(c);
        e.local.display = account_display_name(r);
        e.local.identity = account_sip_uri(r, 0);
        dialog_participant from = party(cobjs.get(c, cobj_col::from), false);
        e.remote.display = from.display;
        e.remote.identity = from.identity;
        e.state = dialog_state_confirmed;
        e.rendering = cobjs.get(c, cobj_col::app_phase) != "muted";
        info.dialogs.push_back(e);
    }
}

void dialog_calc_hoot(int, int p, dialog_info& info) {
    info.clear();
    int c = first_call(p);
    if (c <= 0) return;
    dialog_info_entry e;
    e.id = str(c);
    own_sides(p, e);
    e.state = dialog_state_confirmed;
    info.dialogs.push_back(e);
}

void dialog_calc_srvflag(int, int f, dialog_info& info) {
    info.clear();
    if (account_service_flag_state_text(f) != "true") return;
    dialog_info_entry e;
    e.id = str("1");
    own_sides(f, e);
    e.state = dialog_state_confirmed;
    info.dialogs.push_back(e);
}

void dialog_calc_coline(int, int k, dialog_info& info) {
    info.clear();
    int line = users::rows.get(k, users::id).to_int();
    int g = colines::rows.get(line, colines::leg).to_int();
    if (g == 0) return;
    dialog_info_entry e;
    e.id = str(g);
    e.cid = legs.get(g, leg_col::sip_call_id);
    e.dir = str(legs.get(g, leg_col::inbound) == "false" ? "recipient" : "initiator");
    e.local = party(legs.get(g, leg_col::from));
    e.remote = party(legs.get(g, leg_col::to));
    str state = legs.get(g, leg_col::state);
    e.state = state == "ringback" || state == "alerting" ? dialog_state_early : dialog_state_confirmed;
    e.user = k;
    info.dialogs.push_back(e);
}

void dialog_state_calculate(int tenant, int account, dialog_info& info) {
    using calculator = void (*)(int, int, dialog_info&);
    struct kind {
        const char* type;
        calculator calc;
    };
    static const kind kinds[] = {
        {"acds", dialog_calc_acd},           {"hunts", dialog_calc_hunt},
        {"extensions", dialog_calc_extension}, {"srvflags", dialog_calc_srvflag},
        {"colines", dialog_calc_coline},     {"orbits", dialog_calc_orbit},
        {"attendants", dialog_calc_attendant}, {"conferences", dialog_calc_conference},
        {"hoots", dialog_calc_hoot},         {"ivrnodes", dialog_calc_ivrnode},
    };
    str type = users::rows.get(account, users::type);
    for (const kind& k : kinds)
        if (type == k.type) {
            k.calc(tenant, account, info);
            return;
        }
}

dialog_info& dialog_state_stored(int tenant, int account) {
    auto& states = dialog_states();
    auto found = states.find(account);
    if (found != states.end()) return found->second;
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                       format_text("Calculate dialog state for user %s", {format_arg_str(account_name(account))}));
    dialog_info& info = dialog_state_new(account);
    info.bump_version();
    dialog_state_calculate(tenant, account, info);
    return info;
}

void dialog_calc_pickup_group(int tenant, int w, dialog_info& info) {
    info.clear();
    str list = account_setting(w, extensions::pickups);
    if (list.empty()) list = domains::rows.get(tenant, domains::pickups);
    if (list.empty()) return;
    std::map<str, dialog_info_entry> merged;
    for (const str& name : str_split(list, ' ', -1)) {
        if (name.empty()) continue;
        int d = account_find_by_alias(tenant, name);
        if (d <= 0 || users::rows.get(d, users::type) != "extensions") continue;
        const dialog_info& stored = dialog_state_stored(tenant, d);
        for (const dialog_info_entry& e : stored.dialogs) {
            auto at = merged.find(e.id);
            if (at == merged.end())
                merged.emplace(e.id, e);
            else if (e.state == dialog_state_early ||
                     (e.state == dialog_state_confirmed && at->second.state != dialog_state_early))
                at->second = e;
        }
    }
    str code = domains::rows.get(tenant, domains::code_pickup);
    for (auto& [id, e] : merged) {
        if (e.state == dialog_state_early) {
            name_addr target = name_addr::from_text(e.remote.target);
            target.uri.set_user(code);
            e.remote.target = target.uri.to_text();
        }
        info.dialogs.push_back(e);
    }
}
