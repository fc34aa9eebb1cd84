/*
 * Shows an account its calls as JSON and lets it act on them. GET lists calls or returns one,
 * DELETE ends a call, and POST runs an action named by a member of its JSON body. The calls and
 * their legs live in the shared cobjs and legs tables, which are read afresh for each request.
 * Most actions first find the call by its id text and then ask user_may_control_call, which
 * accepts a user with a leg in the call or with the right on its queue or hunt group. The grants
 * map adds calls a user may see beyond what the settings allow.
 */
#include "rest/user_calls.h"
#include "calls/call_queries.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/attended_transfer.h"
#include "calls/blind_transfer.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_originator.h"
#include "calls/call_prompts.h"
#include "calls/leg_responses.h"
#include "calls/caller_screening.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/cdr.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "calls/call_records.h"

namespace {

const str a_id("id"), a_type("type"), a_iu("iu"), a_il("il"), a_leg("leg"), a_domain("domain"), a_nolog("nolog"),
    a_ref("ref"), a_ext("ext"), a_cid("cid"), a_reg("reg"), a_state("state");

// The first non-empty value wins, from the extension, then the domain, then the global setting.
// The extension's row is not the user's number itself but is read from the user's row.
str appcalls_of(int tenant, int user) {
    int row = users::rows.get(user, users::id).to_int();
    str value = extensions::rows.get(row, extensions::appcalls);
    if (value.empty()) value = domains::rows.get(tenant, domains::appcalls);
    if (value.empty()) value = setting_value(setting_appcalls);
    return value;
}

// The address is looked up for this particular user, so two users can see different names for the
// same caller.
str party(int tenant, int user, const str& text) {
    name_addr address = name_addr::from_text(text);
    name_addr named = caller_with_address_book_name(tenant, user, address);
    return named.to_text_compact();
}

bool is_queue_or_hunt_call(const str& type) { return type == "acd" || type == "hunt"; }

// The result is the text to dial: a domain code of *12 and an extension named 40 give *1240. A
// domain without the code gives an empty text, which the permissions object shows as not
// available.
str star_code_for(int tenant, column field, int extension) {
    str code = domains::rows.get(tenant, field);
    return code.empty() ? str() : code + account_name(extension);
}

// Each right is given as the code to dial, or as an empty text when the user lacks it; only
// "hangup" is a boolean. For barge, listen and teach the first leg that yields a code is kept,
// while for pickup a later leg replaces an earlier one.
str permissions_json(int tenant, int user, int call) {
    str barge, listen, teach, pickup, connect;
    for (int leg : cobj_active_legs(call)) {
        int ext = legs.get(leg, leg_col::account);
        // A leg without an account has no extension to check rights against or to append to a
        // code.
        if (ext == 0) continue;
        if (barge.empty() && group_permission_for(tenant, user, ext, str("barge")))
            barge = star_code_for(tenant, domains::code_barge, ext);
        if (listen.empty() && group_permission_for(tenant, user, ext, str("listen")))
            listen = star_code_for(tenant, domains::code_listen, ext);
        if (teach.empty() && group_permission_for(tenant, user, ext, str("teach")))
            teach = star_code_for(tenant, domains::code_teach, ext);
        if (pickup_permitted(tenant, ext, user)) {
            str code = star_code_for(tenant, domains::code_pickup, ext);
            if (!code.empty()) pickup = code;
        }
    }
    str type = cobjs.get(call, cobj_col::app_name);
    if (is_queue_or_hunt_call(type)) {
        int queue = cobjs.get(call, cobj_col::app_account);
        bool permitted = group_permission_for(tenant, user, queue, str("acd"));
        // An agent or member of the group qualifies by that alone, others need the "acd" right on
        // it. The account must also still be a queue or hunt group, whatever the call's type says.
        bool qualified = (account_is_acd(queue) && (acd_is_agent(user, queue) || permitted)) ||
                         (account_is_hunt_group(queue) && (hunt_group_is_member(user, queue, hunt_stages::all) || permitted));
        str code = domains::rows.get(tenant, domains::code_connect);
        // Unlike the other codes, this one is completed with the call's primary leg and not with
        // an extension name.
        if (qualified && !code.empty()) connect = code + cobjs.text(call, cobj_col::primary_leg);
    }
    return format_text(
        "\"permissions\":{\"barge\":%j,\"listen\":%j,\"teach\":%j,\"pickup\":%j,\"connect\":%j,\"hangup\":%j}",
        {format_arg_str(barge), format_arg_str(listen), format_arg_str(teach), format_arg_str(pickup),
         format_arg_str(connect), format_arg_bool(user_may_control_call(tenant, user, call))});
}

// More than one call can carry the same id text, so each match is tested: it has to belong to the
// tenant or have an active leg of the user, which admits a call of another domain the user takes
// part in. Returns 0 when none fits.
int find_call_by_id_text(int tenant, int user, const str& id) {
    for (int call : cobjs.find_all(cobj_col::call_id, id)) {
        if (cobjs.get(call, cobj_col::domain) == tenant) return call;
        if (!account_active_legs_where(user, leg_col::call, call).empty()) return call;
    }
    return 0;
}

// Entries in a list come without the permissions object, which would cost several rights checks
// for each leg of each call.
str call_array(int tenant, int user, const int_set& calls) {
    str out = "[";
    for (int call : calls) {
        if (out.length() > 1) out += ',';
        out += user_call_json(tenant, user, call, false);
    }
    return out + "]";
}

// Three answers are possible: type=domain gives the tenant's visible calls, an id gives one call,
// and otherwise the user's own calls are listed. A type of "domain" wins over an id.
void list_calls(rest_reply& reply, int tenant, int user, const str& query) {
    str type, id;
    query_args2(query, "type", type, "id", id);
    if (type == "domain") {
        str appcalls = appcalls_of(tenant, user);
        int_set shown;
        for (int call : cobjs.find_all(cobj_col::domain, tenant)) {
            // Private calls are left out of the domain list for everybody, their own participants
            // included; those still find them in the list of own calls.
            if (!cobjs.get(call, cobj_col::private_call).empty()) continue;
            if (user_call_visible(call, user, appcalls)) shown.insert(call);
        }
        return reply.json_ok(call_array(tenant, user, shown));
    }
    if (!id.empty()) {
        int call = find_call_by_id_text(tenant, user, id);
        // The shape differs here: an unknown id gives an empty array, a known one a single object
        // that also has its permissions.
        if (call == 0) return reply.json_ok(str("[]"));
        user_call_visible(call, user, str());
        return reply.json_ok(user_call_json(tenant, user, call, true));
    }
    // A set, because a user with two legs in one call, say on two devices, must get that call
    // once.
    int_set own;
    for (int leg : account_active_legs(user)) {
        int call = legs.get(leg, leg_col::call);
        if (call > 0) own.insert(call);
    }
    reply.json_ok(call_array(tenant, user, own));
}

void end_call(rest_reply& reply, int tenant, int user, const str& query) {
    str id;
    query_args1(query, "id", id);
    // The id is the numeric call object here, not the id text that GET takes and returns. An
    // unknown call and one the user may not control both answer false.
    int call = id.to_int();
    if (call <= 0 || !cobjs.exists(call) || !user_may_control_call(tenant, user, call))
        return reply.json_ok(str("false"));
    cobj_hangup(call, 486, str("Busy Here"), false);
    reply.json_ok(str("true"));
}

// ---- the actions of a POST ----

enum class action_result { passed, answered };

// Writes the reply and reports it as answered. An action that returns passed must have written
// nothing, since control_call then goes on to the next action and finally to the unsupported
// reply.
action_result answer(rest_reply& reply, bool value) {
    reply.json_ok(str(value ? "true" : "false"));
    return action_result::answered;
}

// The id is the SIP call id of a leg here, not the call's id text. The user has to have a leg in
// that call, and it is the party on the other side of this leg that gets parked.
bool park_other_party(int tenant, int user, const str& orbit_name, const str& call_id) {
    int orbit = account_find_by_alias(tenant, orbit_name);
    int first = legs.find(leg_col::sip_call_id, call_id);
    int call = first > 0 ? legs.get(first, leg_col::call) : 0;
    if (!account_is_orbit(orbit) || call <= 0 || !cobjs.exists(call)) return false;
    // An orbit holds one call at a time, so one that already has a call refuses another.
    if (cobjs.find(cobj_col::app_account, orbit) != 0) return false;
    for (int leg : account_active_legs_where(user, leg_col::call, call)) {
        int other = cobj_other_leg(call, leg);
        if (other == 0) continue;
        orbit_park_call(tenant, user, call, other, 0, orbit, 0);
        dialog_state_schedule_update(orbit);
        return true;
    }
    return false;
}

// The call's annotation, by its id text (a live call or a finished call's
// record) or by its object id (a live call the user has a leg in).
action_result annotate(rest_reply& reply, int tenant, int user, const json_value& json, const str& key,
                       column record_column) {
    str value = json.get_string(key);
    if (json.has_string(a_id) && !json.get_string(a_id).empty()) {
        str id = json.get_string(a_id);
        int call = find_call_by_id_text(tenant, user, id);
        // A colleague's call keeps its codes: annotating takes the control right.
        if (call > 0) {
            // A live call takes the value itself; only when no live call is found is the finished
            // call's record searched, within the tenant. The reply is true in either case and does
            // not tell whether a value was stored.
            if (user_may_control_call(tenant, user, call)) cobjs.set_named(call, key, value);
        } else if (int record = cdr::rows.find(cdr::i, id, cdr::d, str(tenant), cdr::n, str())) {
            cdr::rows.set(record, record_column, value, true);
        }
        return answer(reply, true);
    }
    // A numeric id names the call object directly. Here the user's own leg is required, and the
    // right on a queue is not enough.
    int call = json.get_int(a_id);
    if (call > 0 && cobjs.exists(call) && legs.find(leg_col::call, call, leg_col::account, user) != 0) {
        cobjs.set_named(call, key, value);
        return answer(reply, true);
    }
    return action_result::passed;
}

// Both addresses are built on the tenant's host: the user is the calling side, the number the
// called side, with "name" as its display name. An empty number passes, and the reply carries the
// result of starting the call.
action_result remote_dial(rest_reply& reply, int tenant, int user, const json_value& json) {
    str number = json.get_string(str("remote-dial"));
    if (number.empty()) return action_result::passed;
    str host = domain_name(tenant);
    name_addr calling;
    calling.set_display_name(account_display_name(user));
    calling.set_uri(sip_uri::from_parts(str("sip"), account_name(user), host, str()));
    name_addr called;
    called.set_display_name(json.get_string(str("name")));
    called.set_uri(sip_uri::from_parts(str("sip"), number, host, str()));
    call_originator originator = call_originator::create(user, calling.to_text(), called.to_text(), new_call_id());
    originator.sip_devices_only();
    return answer(reply, originator.start_click_to_dial_direct(number, account_name(user), str(), 20));
}

// The call the value names when the user may control it; 0 otherwise.
int controlled_call(int tenant, int user, const str& id) {
    int call = find_call_by_id_text(tenant, user, id);
    return call > 0 && user_may_control_call(tenant, user, call) ? call : 0;
}

// Sends the event to the user's own legs only, even when the right to control the call comes from
// a queue. The reply is true once the call may be controlled, also if no leg was there to receive
// the event.
action_result remote_event(rest_reply& reply, int tenant, int user, const str& id, const char* event,
                           bool skip_browsers) {
    int call = controlled_call(tenant, user, id);
    if (call == 0) return action_result::passed;
    for (int leg : account_active_legs_where(user, leg_col::call, call)) {
        if (skip_browsers && legs.get(leg, leg_col::registration).starts_with("wrtc-")) continue;
        call_port_send_notify_event(legs.get(leg, leg_col::port_key), str(event));
    }
    return answer(reply, true);
}

// With "number" the call is transferred blind to it; otherwise "id" names a second call, and the
// two are joined by an attended transfer. If both are given, "number" wins. The user must be able
// to control each call involved.
action_result transfer(rest_reply& reply, int tenant, int user, const json_value& json) {
    int call = controlled_call(tenant, user, json.get_string(str("transfer")));
    if (call == 0) return action_result::passed;
    if (json.has_string(str("number"))) {
        int_set own = account_active_legs_where(user, leg_col::call, call);
        // The right on a queue gives control without a leg in the call, but a transfer starts from
        // the user's own leg, so it answers false without one.
        if (own.empty()) return answer(reply, false);
        blind_transfer(user, legs.get(*own.begin(), leg_col::sip_call_id), json.get_string(str("number")));
        return answer(reply, true);
    }
    if (!json.has_string(a_id)) return action_result::passed;
    int second = controlled_call(tenant, user, json.get_string(a_id));
    if (second == 0) return action_result::passed;
    int_set own = account_active_legs_where(user, leg_col::call, call);
    if (own.empty()) return answer(reply, false);
    int_set own2 = account_active_legs_where(user, leg_col::call, second);
    if (own2.empty()) return answer(reply, false);
    attended_transfer(tenant, call, *own.begin(), second, *own2.begin(), str(), 0);
    return answer(reply, true);
}

// Takes down the user's legs and not the whole call, unlike end_call. A hangup ends them with 487,
// while a reject is handled as a 486 busy response from each leg, which is then hung up.
action_result hang_up_own_legs(rest_reply& reply, int tenant, int user, const str& id, bool reject) {
    if (id.empty()) return action_result::passed;
    int call = controlled_call(tenant, user, id);
    if (call == 0) return action_result::passed;
    if (!reject) {
        for (int leg : cobj_active_legs_where(call, leg_col::account, user))
            leg_set_code_and_play(leg, legs.get(leg, leg_col::port_key), str(), false, false, false, str(), 487,
                                  str("Request Terminated"), false);
        return answer(reply, true);
    }
    for (int leg : account_active_legs_where(user, leg_col::call, call)) {
        leg_response response;
        response.code = 486;
        response.id = legs.get(leg, leg_col::port_key);
        response.internal = true;
        handle_leg_response(response);
        leg_hangup(call, leg, 486, str("Busy Here"));
    }
    return answer(reply, true);
}

// At most one action is carried out per request. They are tried in the order written here, and one
// that passes lets the next have a go; "park" together with "id" always answers, so nothing after
// it is reached.
void control_call(rest_reply& reply, int tenant, int user, const str& body) {
    json_value json = json_value::from_text(body);
    if (json.type() == json_type_object) {
        auto has = [&](const char* key) { return json.has_string(str(key)); };
        auto text = [&](const char* key) { return json.get_string(str(key)); };
        if (has("park") && has("id"))
            return (void)answer(reply, park_other_party(tenant, user, text("park"), text("id")));
        // The key serves both as the JSON member and as the name of the live call's field; the
        // column is where a finished call's record keeps the same value.
        const struct {
            const char* key;
            column cell;
        } annotations[] = {{"cmc", cdr::cm}, {"comment", cdr::co}, {"category", cdr::ca}};
        for (const auto& a : annotations)
            if (has(a.key) && annotate(reply, tenant, user, json, str(a.key), a.cell) == action_result::answered)
                return;
        if (has("remote-dial") && remote_dial(reply, tenant, user, json) == action_result::answered) return;
        // Answering and resuming both send "talk"; only answering leaves out legs whose
        // registration starts with "wrtc-".
        if (has("remote-answer") &&
            remote_event(reply, tenant, user, text("remote-answer"), "talk", true) == action_result::answered)
            return;
        if (has("remote-hold") &&
            remote_event(reply, tenant, user, text("remote-hold"), "hold", false) == action_result::answered)
            return;
        if (has("remote-resume") &&
            remote_event(reply, tenant, user, text("remote-resume"), "talk", false) == action_result::answered)
            return;
        if (has("transfer") && transfer(reply, tenant, user, json) == action_result::answered) return;
        if (has("hangup") && hang_up_own_legs(reply, tenant, user, text("hangup"), false) == action_result::answered)
            return;
        if (has("reject") && hang_up_own_legs(reply, tenant, user, text("reject"), true) == action_result::answered)
            return;
    }
    reply.unsupported(str("user"));
}

}  // namespace

// One map for the whole process, from a user to the calls granted to that user. It is returned by
// reference, so what a caller inserts or erases stays for later requests.
std::map<int, int_set>& user_call_grants() {
    static std::map<int, int_set> grants;
    return grants;
}

// Orders leg states so that a user with several legs is shown with the highest. An unlisted or
// empty state ranks 0, below every listed one.
int leg_state_rank(const str& state) {
    static const struct {
        const char* state;
        int weight;
    } ranks[] = {{"onhold", 100}, {"holding", 95}, {"connected", 90}, {"ringback", 80},
                 {"alerting", 75}, {"terminated", 10}, {"idle", 5}};
    for (const auto& r : ranks)
        if (state == r.state) return r.weight;
    return 0;
}

bool user_call_visible(int call, int user, const str& appcalls) {
    std::map<int, int_set>& grants = user_call_grants();
    if (!grants.empty()) {
        // Calls that have ended are dropped from the first user's set, which may belong to someone
        // else, and a set left empty is removed.
        auto first = grants.begin();
        int_set kept;
        for (int granted : first->second)
            if (cobjs.exists(granted)) kept.insert(granted);
        if (kept.empty()) grants.erase(first);
        else first->second = kept;
    }
    // The lookup has to follow the pruning, which may just have erased this user's set and would
    // leave an earlier iterator dangling.
    auto own = grants.find(user);
    if (own != grants.end() && own->second.contains(call)) return true;
    // Without a grant, an empty setting shows every call and any text in it hides them.
    return appcalls.empty();
}

// Accounts that are not extensions never control a call. An extension needs an active leg in it
// or, for a queue or hunt group call, the "acd" right on that group.
bool user_may_control_call(int tenant, int user, int call) {
    if (!account_is_extension(user)) return false;
    if (!cobj_active_legs_where(call, leg_col::account, user).empty()) return true;
    if (is_queue_or_hunt_call(cobjs.get(call, cobj_col::app_name)))
        return group_permission_for(tenant, user, cobjs.get(call, cobj_col::app_account), str("acd"));
    return false;
}

// Builds the object as text, so optional members bring their own leading comma after the first
// two, which are always there.
str user_call_json(int tenant, int user, int call, bool permissions) {
    str out = "{";
    out += format_text("\"id\":%j,\"type\":%j", {format_arg_str(cobjs.get(call, cobj_col::call_id)), format_arg_str(cobjs.get(call, cobj_col::app_name))});
    int group = cobjs.get(call, cobj_col::app_account);
    if (group > 0 && (account_is_acd(group) || account_is_hunt_group(group)))
        out += format_text(",\"group\":%j", {format_arg_str(account_name(group))});
    int alias = cobjs.get(call, cobj_col::dialled_alias);
    // The alias is checked to exist, since its row may be gone while the call that dialled it goes
    // on.
    if (group > 0 && account_is_acd(group) && alias > 0 && user_alias::rows.exists(alias))
        out += format_text(",\"alias-number\":%j,\"alias-name\":%j,\"alias-comment\":%j",
                           {format_arg_str(user_alias::rows.get(alias, user_alias::name)),
                            format_arg_str(user_alias::rows.get(alias, user_alias::text)),
                            format_arg_str(user_alias::rows.get(alias, user_alias::comment))});
    str style = cobjs.get(call, cobj_col::from_style);
    str from = style.empty() ? party(tenant, user, cobjs.get(call, cobj_col::from)) : style;
    out += format_text(",\"from\":%j,\"to\":%j",
                       {format_arg_str(from), format_arg_str(party(tenant, user, cobjs.get(call, cobj_col::to)))});
    // "now" goes along with "start" so that a client can work out the duration without trusting
    // its own clock: start 1000 and now 1030 mean 30 seconds.
    str t0 = cobjs.text(call, cobj_col::start_time), t1 = cobjs.text(call, cobj_col::connect_time);
    if (!t0.empty())
        out += format_text(",\"start\":%s,\"now\":%s", {format_arg_str(t0), format_arg_str(usec_time::now().to_text())});
    if (!t1.empty()) out += format_text(",\"connect\":%s", {format_arg_str(t1)});
    str diversion = cobjs.get(call, cobj_col::diversion);
    if (!diversion.empty()) out += format_text(",\"diversion\":%j", {format_arg_str(diversion)});
    out += format_text(",\"cmc\":%j,\"comment\":%j",
                       {format_arg_str(cobjs.get(call, cobj_col::client_matter_code)), format_arg_str(cobjs.get(call, cobj_col::comment))});
    if (cobjs.get(call, cobj_col::video) == "true") out += ",\"video\":true";
    bool inbound = false;
    str state;
    str registrations;
    int primary = cobjs.get(call, cobj_col::primary_leg);
    for (int leg : account_active_legs_where(user, leg_col::call, call)) {
        inbound = primary == leg;
        str leg_state = legs.get(leg, leg_col::state);
        // The highest rank wins whatever the order of the legs: with one alerting (75) and one
        // connected (90), the call is shown as connected.
        if (leg_state_rank(leg_state) > leg_state_rank(state)) state = leg_state;
        if (!registrations.empty()) registrations += ',';
        registrations += format_text("%j:%j", {format_arg_str(legs.get(leg, leg_col::sip_call_id)), format_arg_str(legs.get(leg, leg_col::registration))});
    }
    // A user without a leg in the call, as in the domain list, gets neither member, while
    // "registrations" is still present as an empty object.
    if (!state.empty())
        out += format_text(",\"inbound\":%j,\"state\":%j", {format_arg_bool(inbound), format_arg_str(state)});
    out += ",\"registrations\":{" + registrations + "}";
    if (permissions) out += "," + permissions_json(tenant, user, call);
    return out + "}";
}

void rest_user_calls(const rest_call& request, rest_reply& reply) {
    int user = request.account;
    if (!request.user(user)) return reply.permission_denied();
    int tenant = account_domain_id(user);
    if (request.method == "GET") return list_calls(reply, tenant, user, request.query);
    if (request.method == "DELETE") return end_call(reply, tenant, user, request.query);
    if (request.method == "POST") return control_call(reply, tenant, user, request.body);
    reply.unsupported(str("user"));
}
