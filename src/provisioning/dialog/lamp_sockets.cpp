/*
 * Keeps, per account id, the WebSocket connections watching it, and turns changes of calls,
 * do-not-disturb, message waiting and chat into JSON events for them. A client command resolves
 * the account names it was given and enters or removes the connection in a registry; new lamp
 * watchers are sent the current values at once. A push finds the account's watchers, sends to
 * those that still exist and drops the rest. Account messages take a slower path: they are queued
 * as text and written to the user-calls subscribers by the flush. The registries are one
 * process-wide object without a lock, so callers have to share one thread.
 */
#include "provisioning/dialog/lamp_sockets.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/dialog_state.h"
#include "core/format.h"
#include "core/log.h"
#include "provisioning/dialog/call_state_feed.h"
#include "provisioning/dialog/dialog_calculation.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/json.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/websocket.h"
#include "calls/call_records.h"

namespace {

bool web_exists(int connection) { return http_request_exists(connection); }
// Gives 0 for a connection that has gone; the wakeup push relies on this and accepts only ids
// above 0 as viewers.
int web_account_of(int connection) {
    http_request* c = http_request_find(connection);
    return c ? c->tcp.account_id : 0;
}
void web_send(int connection, const str& text) { websocket_connection_send_text(connection, text); }

// Connection tests and sends go through this table, so a replacement takes effect with the next
// call.
lamp_socket_io io{web_exists, web_account_of, web_send};

str type_of(int account) { return users::rows.get(account, users::type); }
bool is_orbit(int account) { return type_of(account) == "orbits"; }

// Splits a set of connections into those that still exist and those gone.
void split_existing(const std::set<int>& all, std::vector<int>& live, std::vector<int>& gone) {
    // Only sorts and does not erase: the set is being walked here, and the callers send to the
    // live ones before they remove the gone ones.
    for (int c : all) (io.exists(c) ? live : gone).push_back(c);
}

// The lamp word of one entry; empty for an entry that shows no call.
const char* lamp_word(const dialog_info_entry& e) {
    // Ringing is shown for incoming calls alone. An outgoing call in the early state gives
    // "confirmed", so its lamp is simply busy and call_json adds no pickup id for it.
    bool recipient = e.dir == "recipient";
    switch (e.state) {
    case dialog_state_trying: return recipient ? "trying" : "confirmed";
    case dialog_state_early: return recipient ? "early" : "confirmed";
    case dialog_state_confirmed: return e.rendering ? "confirmed" : "hold";
    default: return "";
    }
}

str call_json(const dialog_info_entry& e, int level) {
    str state(lamp_word(e));
    // The caller is the far end of an incoming call and the account's own side of an outgoing one,
    // so name and number describe the calling party in both directions.
    const dialog_participant& caller = e.dir == "recipient" ? e.remote : e.local;
    str name = caller.display;
    str number = name_addr::from_text(caller.identity).uri.get_user();
    str out("{");
    // Pickup ids go out only while an incoming call rings. Once it is confirmed, watchers of level
    // 3 and 4 fall through to the last branch and get the state alone, whereas level 2 gets the
    // caller in every state.
    bool ringing = state == "early";
    if (level == 3 && ringing)
        out += format_text("\"state\":%j,\"direction\":%j,\"name\":%j,\"number\":%j,\"pickup\":%j",
                           {format_arg_str(state), format_arg_str(e.dir), format_arg_str(name),
                            format_arg_str(number), format_arg_str(e.cid)});
    else if (level == 4 && ringing)
        out += format_text("\"state\":%j,\"direction\":%j,\"pickup\":%j",
                           {format_arg_str(state), format_arg_str(e.dir), format_arg_str(e.cid)});
    else if (level == 2)
        out += format_text("\"state\":%j,\"direction\":%j,\"name\":%j,\"number\":%j",
                           {format_arg_str(state), format_arg_str(e.dir), format_arg_str(name),
                            format_arg_str(number)});
    else
        out += format_text("\"state\":%j", {format_arg_str(state)});
    // For an orbit the entry's id is read as the number of a call record, and the account handling
    // that record is named as owner. Entries still in the trying state carry no owner.
    if (e.state != dialog_state_trying && e.user > 0 && is_orbit(e.user)) {
        int owner = cobjs.get(e.id.to_int(), cobj_col::handling_account);
        out += format_text(",\"owner\":%j", {format_arg_str(account_name(owner))});
    }
    out += "}";
    return out;
}

str blf_event_head(int account) { return account_name(account); }

bool vm_flag(int account) {
    // Only the number before the first slash counts: "2/7" gives 2 and so true, "0/7" gives false.
    return account_setting(account, extensions::vm_indicator).field(0, '/').trim(str(" ")).to_int() != 0;
}

// The account ids a command names, missing and disabled ones dropped.
std::vector<int> named_accounts(int tenant, const json_value& list) {
    std::vector<int> out;
    for (const json_value& item : list.array_items()) {
        str name = item.text_value();
        if (name.empty()) continue;
        // Names are resolved within the given tenant, and one that leads nowhere is skipped
        // without failing the command. A name listed twice gives its id twice; the registries are
        // sets, so it is still entered once.
        int a = account_find_by_alias(tenant, name);
        if (a > 0 && !account_is_disabled(a)) out.push_back(a);
    }
    return out;
}

// Returns 0 for an empty, unknown or disabled name, so callers need only test for a positive id.
int named_account(int tenant, const str& name) {
    if (name.empty()) return 0;
    int a = account_find_by_alias(tenant, name);
    return a > 0 && !account_is_disabled(a) ? a : 0;
}

void command_blf(http_request& c, const json_value& command) {
    if (c.tcp.account_id == 0) return;
    int tenant = c.tcp.domain_id;
    // Removals run before additions, so an account named in both lists ends up watched. The
    // subscriber is the connection's own account and not a value from the command, because the
    // view level is judged by it.
    websocket_subscribe_blf(c.id, tenant, c.tcp.account_id, named_accounts(tenant, command.get_array(str("sub"))), false);
    websocket_subscribe_blf(c.id, tenant, c.tcp.account_id, named_accounts(tenant, command.get_array(str("add"))), true);
}

void command_outbound(http_request& c, const json_value& command) {
    // Here the addition runs first, so a queue named in both fields ends up without the
    // subscription. A name that resolves to another type than "acds" is ignored.
    int add = named_account(c.tcp.domain_id, command.get_string(str("add")));
    if (add > 0 && type_of(add) == "acds") websocket_subscribe_outbound(add, true, c.id);
    int sub = named_account(c.tcp.domain_id, command.get_string(str("sub")));
    if (sub > 0 && type_of(sub) == "acds") websocket_subscribe_outbound(sub, false, c.id);
}

void command_user_calls(http_request& c, const json_value& command) {
    int tenant = c.tcp.domain_id;
    int target = named_account(tenant, command.get_string(str("user")));
    int user = c.tcp.account_id;
    if (target <= 0 || user <= 0) return;
    str type = type_of(target);
    // For "acds" and "hunts" the right comes from blf_permitted; for an extension it comes from
    // being the target oneself or from holding "viewcalls" or "blf" on it. Other types stay
    // refused because the flag starts as false.
    bool allowed = false;
    if (type == "acds" || type == "hunts")
        allowed = blf_permitted(tenant, target, user);
    else if (type == "extensions")
        allowed = target == user || group_permission_for(tenant, user, target, str("viewcalls")) ||
                  group_permission_for(tenant, user, target, str("blf"));
    if (!allowed) {
        LOG_AT_WITH_DOMAIN(log_webserver, 4, tenant,
                           format_text("Websocket: user-calls for %s refused", {format_arg_str(account_name(target))}));
        return;
    }
    // A command without a "subscribe" field counts as false and so ends the subscription.
    websocket_subscribe_user_calls(tenant, target, c.id, command.get_bool(str("subscribe"), false));
}

void command_own_calls(http_request& c, const json_value& command) {
    // The target is the connection's own account, so no group permission is looked up, but the
    // connection must still pass websocket_grants_account.
    if (c.tcp.account_id <= 0 || !websocket_grants_account(c, c.tcp.account_id)) return;
    websocket_subscribe_user_calls(c.tcp.domain_id, c.tcp.account_id, c.id, command.get_bool(str("subscribe"), false));
}

void command_orbit_calls(http_request& c, const json_value& command) {
    if (c.tcp.account_id <= 0 || !websocket_grants_account(c, c.tcp.account_id)) return;
    bool subscribe = command.get_bool(str("subscribe"), false);
    // The search returns orbits of all tenants, so the domain test has to keep the others out.
    // Disabled or unpermitted orbits are passed over one by one and do not stop the rest.
    for (int orbit : users::rows.find_all(users::type, str("orbits"))) {
        if (users::rows.get(orbit, users::domain).to_int() != c.tcp.domain_id || account_is_disabled(orbit)) continue;
        if (!blf_permitted(c.tcp.domain_id, orbit, c.tcp.account_id)) continue;
        websocket_subscribe_user_calls(c.tcp.domain_id, orbit, c.id, subscribe);
    }
}

}  // namespace

lamp_registries& lamp_sockets() {
    // Built on first use, so the registries exist whatever the order in which other static objects
    // are set up.
    static lamp_registries r;
    return r;
}

// The table is copied, and its pointers are later called without a null test, so a replacement
// must fill all three.
void lamp_socket_io_set(const lamp_socket_io& replacement) { io = replacement; }
const lamp_socket_io& lamp_socket_io_current() { return io; }

int blf_view_level(int tenant, int subscriber, int account) {
    // An orbit has no intermediate levels: the pickup permission gives the full view, and without
    // it there is none.
    if (is_orbit(account)) return pickup_permitted(tenant, account, subscriber) ? 3 : 0;
    bool self = account == subscriber;
    bool pickup = self || group_permission_for(tenant, subscriber, account, str("pickup"));
    bool viewcid = self || group_permission_for(tenant, subscriber, account, str("viewcid"));
    bool blf = self || group_permission_for(tenant, subscriber, account, str("blf"));
    // The richest combination is tested first. Pickup counts only together with another right:
    // pickup and blf without viewcid give 4, pickup alone gives 0. An account watching itself
    // holds all three and gets 3.
    if (pickup && viewcid) return 3;
    if (pickup && blf) return 4;
    if (viewcid) return 2;
    if (blf) return 1;
    return 0;
}

str blf_calls_json(int, int account, const dialog_info& info, int level) {
    str calls;
    if (level != 0)
        for (const dialog_info_entry& e : info.dialogs) {
            if (e.state == dialog_state_terminated) continue;
            // The comma depends on what has been written and not on the position in the loop, so
            // skipped entries leave no gap: one ended and two confirmed dialogs give two objects
            // and one comma.
            if (!calls.empty()) calls += ",";
            calls += call_json(e, level);
        }
    return format_text("{\"action\":\"blf\",\"user\":%j,\"calls\":%j}",
                       {format_arg_str(blf_event_head(account)), format_arg_list_text(calls)});
}

str blf_json_for_account(int tenant, int account, int level) {
    return blf_calls_json(tenant, account, dialog_state_stored(tenant, account), level);
}

str blf_dnd_json(int, int account) {
    if (account_in_dnd(account, 0))
        return format_text("{\"action\":\"blf\",\"user\":%j,\"dnd\":true,\"reason\":%j}",
                           {format_arg_str(account_name(account)),
                            format_arg_str(account_setting(account, extensions::dnd_reason))});
    return format_text("{\"action\":\"blf\",\"user\":%j,\"dnd\":false}", {format_arg_str(account_name(account))});
}

void websocket_subscribe_blf(int connection, int tenant, int subscriber, const std::vector<int>& accounts, bool add) {
    lamp_registries& r = lamp_sockets();
    for (int a : accounts) {
        if (add) {
            int level = blf_view_level(tenant, subscriber, a);
            if (level != 0) {
                // The level is worked out once and stored with the connection; later pushes send
                // by the stored level and do not consult the permissions.
                r.blf[a].insert({connection, level});
                if (io.exists(connection)) io.send(connection, blf_json_for_account(tenant, a, level));
            }
            if (type_of(a) != "extensions") continue;
            // The connection is registered before each push, since pushes send only to registered
            // connections. They address all watchers of the account, so others may receive their
            // present value once more; chat is the exception, as it is sent only on a change.
            r.dnd[a].insert(connection);
            websocket_push_dnd(tenant, a);
            websocket_push_chat(tenant, a);
            // An agent looking at a hotel account gets message waiting and wakeup without the
            // "mwi" permission. Everyone else needs that permission and gets message waiting
            // alone.
            if (account_setting(subscriber, extensions::euse) == "agent" && account_setting(a, extensions::euse) == "hotel") {
                r.mwi[a].insert(connection);
                websocket_push_mwi(tenant, a, str("mwi"));
                websocket_push_mwi(tenant, a, str("wakeup"));
            } else if (group_permission(tenant, subscriber, str("mwi"))) {
                r.mwi[a].insert(connection);
                websocket_push_mwi(tenant, a, str("mwi"));
            }
            continue;
        }
        auto b = r.blf.find(a);
        if (b != r.blf.end()) {
            // The level is not known when unsubscribing. Pairs sort by connection first and stored
            // levels are at least 1, so searching from level 0 finds the connection: with {7,3}
            // stored, the bound for {7,0} lands on it.
            auto it = b->second.lower_bound({connection, 0});
            if (it != b->second.end() && it->first == connection) b->second.erase(it);
            if (b->second.empty()) r.blf.erase(b);
        }
        // The dnd registry also serves the chat events, so leaving it ends both.
        for (auto* reg : {&r.dnd, &r.mwi}) {
            auto s = reg->find(a);
            if (s == reg->end()) continue;
            s->second.erase(connection);
            if (s->second.empty()) reg->erase(s);
        }
    }
}

void websocket_subscribe_user_calls(int tenant, int account, int connection, bool add) {
    lamp_registries& r = lamp_sockets();
    if (add)
        r.user_calls[account].insert(connection);
    else {
        auto s = r.user_calls.find(account);
        if (s != r.user_calls.end()) {
            s->second.erase(connection);
            // account_has_user_call_subscription tests for the key and not for the contents, so an
            // emptied set must go for the account to count as unwatched.
            if (s->second.empty()) r.user_calls.erase(s);
        }
    }
    // An account's chat flag tells whether anyone subscribes to its calls, so it is pushed after
    // the registry has changed, on adding as well as on removing.
    websocket_push_chat(tenant, account);
}

void websocket_subscribe_outbound(int queue, bool add, int connection) {
    lamp_registries& r = lamp_sockets();
    if (add) {
        r.outbound[queue].insert(connection);
        return;
    }
    auto s = r.outbound.find(queue);
    if (s == r.outbound.end()) return;
    s->second.erase(connection);
    if (s->second.empty()) r.outbound.erase(s);
}

bool account_has_user_call_subscription(int account) { return lamp_sockets().user_calls.count(account) > 0; }

void websocket_push_blf(int tenant, int account, const dialog_info& info) {
    lamp_registries& r = lamp_sockets();
    auto found = r.blf.find(account);
    if (found == r.blf.end()) return;
    // Watchers are grouped by level so that the JSON is built once for each level in use: 40
    // connections at level 1 and two at level 3 cost two texts.
    std::vector<int> buckets[5];
    std::vector<std::pair<int, int>> gone;
    bool any = false;
    for (const auto& pair : found->second) {
        if (!io.exists(pair.first)) {
            // Erasing waits until the loop is over, because removing the current pair would
            // invalidate the iterator the loop stands on.
            gone.push_back(pair);
            continue;
        }
        any = true;
        // The range test protects the array index; a level outside 0 to 4 is sent nothing.
        if (pair.second >= 0 && pair.second <= 4) buckets[pair.second].push_back(pair.first);
    }
    if (!any) {
        r.blf.erase(found);
        return;
    }
    for (int level = 0; level <= 4; level++) {
        if (buckets[level].empty()) continue;
        str text = blf_calls_json(tenant, account, info, level);
        for (int c : buckets[level]) io.send(c, text);
    }
    // Looked up again after the sends, so that the clean-up does not depend on an iterator taken
    // before them.
    found = r.blf.find(account);
    if (found == r.blf.end()) return;
    for (const auto& pair : gone) found->second.erase(pair);
    if (found->second.empty()) r.blf.erase(found);
}

void websocket_push_dnd(int tenant, int account) {
    lamp_registries& r = lamp_sockets();
    auto found = r.dnd.find(account);
    if (found == r.dnd.end()) return;
    std::vector<int> live, gone;
    split_existing(found->second, live, gone);
    // Without a live watcher the whole entry goes, and neither the setting is read nor a text
    // built.
    if (live.empty()) {
        r.dnd.erase(found);
        return;
    }
    str text = blf_dnd_json(tenant, account);
    for (int c : live) io.send(c, text);
    for (int c : gone) found->second.erase(c);
    if (found->second.empty()) r.dnd.erase(found);
}

void websocket_push_mwi(int, int account, const str& kind) {
    lamp_registries& r = lamp_sockets();
    auto found = r.mwi.find(account);
    if (found == r.mwi.end()) return;
    std::vector<int> live, gone;
    split_existing(found->second, live, gone);
    if (live.empty()) {
        r.mwi.erase(found);
        return;
    }
    if (kind == "wakeup") {
        str text = format_text("{\"action\":\"blf\",\"user\":%j,\"wakeup\":%j}",
                               {format_arg_str(account_name(account)),
                                format_arg_str(account_setting(account, extensions::wakeup))});
        bool hotel = account_setting(account, extensions::euse) == "hotel";
        // The registry also holds watchers that came in through the "mwi" permission, so each
        // viewer is tested here and only agents looking at a hotel account are told.
        for (int c : live) {
            int viewer = io.account_of(c);
            if (hotel && viewer > 0 && account_setting(viewer, extensions::euse) == "agent") io.send(c, text);
        }
    } else {
        // The kind becomes the name of the JSON field, so "mwi" yields a field of that name with
        // true or false, taken from the voicemail indicator.
        str text = format_text("{\"action\":\"blf\",\"user\":%j,%j:%j}",
                               {format_arg_str(account_name(account)), format_arg_str(kind),
                                format_arg_bool(vm_flag(account))});
        for (int c : live) io.send(c, text);
    }
    for (int c : gone) found->second.erase(c);
    if (found->second.empty()) r.mwi.erase(found);
}

void websocket_push_chat(int, int account) {
    lamp_registries& r = lamp_sockets();
    // Chat has no watcher registry of its own: whoever watches do-not-disturb gets it, and
    // chat_sent remembers the last flag each connection was told.
    auto found = r.dnd.find(account);
    if (found == r.dnd.end()) return;
    std::vector<int> live, gone;
    split_existing(found->second, live, gone);
    if (live.empty()) {
        r.dnd.erase(found);
        r.chat_sent.erase(account);
        return;
    }
    bool flag = account_has_user_call_subscription(account);
    std::map<int, bool>& sent = r.chat_sent[account];
    str text;
    for (int c : live) {
        auto s = sent.find(c);
        // A connection missing from the map has been told nothing yet and gets the flag even when
        // it is false. After that only a change is sent: with true remembered, a second subscriber
        // to the account's calls causes no event.
        if (s != sent.end() && s->second == flag) continue;
        if (text.empty())
            text = format_text("{\"action\":\"blf\",\"user\":%j,\"chat\":%j}",
                               {format_arg_str(account_name(account)), format_arg_bool(flag)});
        io.send(c, text);
        sent[c] = flag;
    }
    for (int c : gone) {
        found->second.erase(c);
        sent.erase(c);
    }
    if (found->second.empty()) r.dnd.erase(found);
}

void websocket_push_outbound(int, int queue, int entry, const str& state) {
    lamp_registries& r = lamp_sockets();
    auto found = r.outbound.find(queue);
    if (found == r.outbound.end()) return;
    // The loop walks a copy because it erases dead connections from the registry on the way. The
    // text is built at the first live one, so a queue with dead watchers only costs no formatting.
    std::set<int> copy = found->second;
    str text;
    for (int c : copy) {
        if (!io.exists(c)) {
            found->second.erase(c);
            continue;
        }
        if (text.empty())
            text = format_text("{\"action\":\"outbound\",\"user\":%j,\"entry\":%j,\"state\":%j}",
                               {format_arg_str(account_name(queue)), format_arg_int(entry), format_arg_str(state)});
        io.send(c, text);
    }
    if (found->second.empty()) r.outbound.erase(found);
}

bool websocket_queue_account_message(int, int account, const str& text) {
    // Each account's queue is a set, so the same text queued twice before a flush is delivered
    // once; false tells the caller that it was already waiting.
    return lamp_sockets().account_queue[account].insert(text).second;
}

void emergency_call_watchers_notify(int tenant) {
    // Queued whether or not anyone subscribes to these accounts; the flush discards the messages
    // of an account that has no user-calls entry.
    for (int account : domain_accounts_with_permission(tenant, str("emergency")))
        websocket_queue_account_message(tenant, account, str("{\"action\":\"emergency-call\"}"));
}

void websocket_push_account_action(int tenant, int account, const str& action) {
    // The flush hands the account's messages to its user-calls subscribers
    // alone: for an account nobody watches (every call's extensions, as a
    // rule) there is nothing to write.
    if (!account_has_user_call_subscription(account)) return;
    // The account's type serves as a field name: a changed extension gives the action
    // "user-change" and a field "extensions" holding its name.
    str text = format_text("{\"action\":%j,%j:%j}", {format_arg_str(action), format_arg_str(type_of(account)),
                                                     format_arg_str(account_name(account))});
    websocket_queue_account_message(tenant, account, text);
}

void notify_user_change_now(int account) {
    websocket_push_account_action(account_domain_id(account), account, str("user-change"));
}

void websocket_flush_account_messages() {
    lamp_registries& r = lamp_sockets();
    if (r.account_queue.empty()) return;
    std::map<int, std::set<str>> batch;
    // Swapping moves the messages into a local map, so the loop walks data that no send can alter.
    batch.swap(r.account_queue);
    for (const auto& [account, texts] : batch) {
        auto subs = r.user_calls.find(account);
        if (subs == r.user_calls.end()) continue;
        std::vector<int> live, gone;
        split_existing(subs->second, live, gone);
        for (const str& text : texts)
            for (int c : live) io.send(c, text);
        subs = r.user_calls.find(account);
        if (subs == r.user_calls.end()) continue;
        for (int c : gone) subs->second.erase(c);
    }
    r.account_queue.clear();
}

void lamp_sockets_forget(int connection) {
    lamp_registries& r = lamp_sockets();
    // All accounts are walked, since no registry leads from a connection to what it watches.
    // Taking the iterator from erase keeps the walk valid when an emptied set is removed.
    auto drop = [connection](std::map<int, std::set<int>>& reg) {
        for (auto it = reg.begin(); it != reg.end();) {
            it->second.erase(connection);
            it = it->second.empty() ? reg.erase(it) : std::next(it);
        }
    };
    drop(r.user_calls);
    drop(r.dnd);
    drop(r.mwi);
    drop(r.outbound);
    for (auto it = r.blf.begin(); it != r.blf.end();) {
        // One connection can stand here under two levels, such as {7,1} and {7,3}, if its rights
        // changed between two additions, so the loop runs until it meets another connection.
        for (auto p = it->second.lower_bound({connection, 0}); p != it->second.end() && p->first == connection;)
            p = it->second.erase(p);
        it = it->second.empty() ? r.blf.erase(it) : std::next(it);
    }
    // A remembered flag left behind would make websocket_push_chat pass over a later connection
    // with the same id as long as the flag had not changed.
    for (auto it = r.chat_sent.begin(); it != r.chat_sent.end();) {
        it->second.erase(connection);
        it = it->second.empty() ? r.chat_sent.erase(it) : std::next(it);
    }
}

void lamp_sockets_start() {
    // From here on these commands reach their handlers, which take tenant and account from the
    // connection and only names and flags from the JSON.
    websocket_command_register(str("blf"), command_blf);
    websocket_command_register(str("outbound-subscribe"), command_outbound);
    websocket_command_register(str("user-calls"), command_user_calls);
    websocket_command_register(str("own-calls"), command_own_calls);
    websocket_command_register(str("orbit-calls"), command_orbit_calls);
}
