/*
 * Fills chat histories with past and new calls and voicemail, and tells an account's web clients
 * about them. chat_history_create adds the history row, gathers the matching calls and messages by
 * start time and replays them into it, calls through chat_history_add_call and messages through a
 * provider. Given history 0, chat_history_add_call finds the histories itself by comparing peer
 * keys, which are either a global number with "+" or an account id with "@". The notified set
 * travels through a whole replay, so that clients are not told again for each entry. The
 * missed-call and chat counts are worked out from the tables whenever they are sent.
 */
#include "calls/chat_history.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_event_handlers.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <vector>

provider<void(int, chat_notified_set&, int)> voicemail_to_chat_history("voicemail_to_chat_history",
                                                                       provider_need::optional);
provider<void(int, int)> voicemail_apply_policy("voicemail_apply_policy", provider_need::optional);

namespace {


bool is_queue(int account) { return account > 0 && users::rows.get(account, users::type) == acds_table_name; }

// Account 42 becomes "@42". Histories are matched by comparing this text, so chat_peer_key and the
// searches must build it the same way.
str own_key(int account) { return format_text("@%d", {format_arg_int(account)}); }

uint64_t whole_seconds(const str& text) { return usec_time::from_seconds_text(text).seconds(); }

}  // namespace

// The global number is tried first, so an alias that also reads as one gets the "+" key. The "@"
// form is for extensions only; a party that fits neither gets an empty key.
str chat_peer_key(int tenant, const str& party) {
    str global = phone_number_forms::domain_global_number(tenant, party);
    if (global.starts_with("+")) return global;
    int account = account_find_by_alias(tenant, party);
    if (account > 0 && account_is_extension(account)) return own_key(account);
    return str();
}

str chat_call_entry(int row) {
    str out("{\"type\":\"call\"");
    // The literal 000 after the number turns seconds into milliseconds: 1710493507 is written as
    // 1710493507000.
    out += format_text(",\"date\":%u000", {format_arg_uint64(whole_seconds(cdre::rows.get(row, cdre::s)))});
    str connect = cdre::rows.get(row, cdre::c), end = cdre::rows.get(row, cdre::e);
    // The duration is in seconds and appears only for a connected call, so its absence marks an
    // unanswered one. Without an end time it is 0.
    if (!connect.empty()) {
        int64_t d = end.empty() ? 0 : int64_t(whole_seconds(end)) - int64_t(whole_seconds(connect));
        out += format_text(",\"duration\":%d", {format_arg_int64(d)});
    }
    out += format_text(",\"from\":%j,\"to\":%j,\"idle\":%j,\"address\":%j",
                       {format_arg_str(cdre::rows.get(row, cdre::f)), format_arg_str(cdre::rows.get(row, cdre::t)),
                        format_arg_str(cdre::rows.get(row, cdre::idle)), format_arg_str(cdre::rows.get(row, cdre::p))});
    str redirect = cdre::rows.get(row, cdre::r);
    if (!redirect.empty()) out += format_text(",\"redirect\":%j", {format_arg_str(redirect)});
    out += format_text(",\"ivr-type\":%j,\"call-type\":%j,\"codec\":%j,\"user-agent\":%j}",
                       {format_arg_str(cdre::rows.get(row, cdre::y)), format_arg_str(cdre::rows.get(row, cdre::ct)),
                        format_arg_str(cdre::rows.get(row, cdre::xc)), format_arg_str(cdre::rows.get(row, cdre::ua))});
    return out;
}

// A nonzero history is used directly, as in a replay; with 0 the row's key decides which histories
// match. A row without a key is ignored in both cases.
void chat_history_add_call(int row, chat_notified_set& notified, int history) {
    str key = cdre::rows.get(row, cdre::rp);
    if (key.empty()) return;
    int owner = cdre::rows.get(row, cdre::u).to_int();
    int_set histories;
    if (history != 0) {
        histories.insert(history);
    } else if (key.starts_with("+")) {
        // The number may stand on either side of a history and belong to many users, so only
        // histories of the row's owner, or of a queue where the owner is an agent, are kept.
        int_set found = chist::rows.find_all(chist::n, key);
        for (int h : chist::rows.find_all(chist::e, key)) found.insert(h);
        for (int h : found) {
            int u = chist::rows.get(h, chist::u).to_int();
            if (u == owner || (is_queue(u) && acd_is_agent(owner, u))) histories.insert(h);
        }
    } else if (key.starts_with("@")) {
        // Between two extensions both sides must match, in either order: "@7" with "@9" also finds
        // "@9" with "@7". The set keeps a history found twice from getting two entries.
        histories = chist::rows.find_all(chist::n, key, chist::e, own_key(owner));
        for (int h : chist::rows.find_all(chist::e, key, chist::n, own_key(owner))) histories.insert(h);
    }
    if (histories.empty()) return;
    str entry = chat_call_entry(row);
    str direction(cdre::rows.get(row, cdre::o) == "I" ? "in" : "out");
    bool connected = !cdre::rows.get(row, cdre::c).empty();
    int tenant = cdre::rows.get(row, cdre::d).to_int();
    str dest = key.starts_with("@") ? account_name(key.substr(1).to_int()) : key;
    for (int h : histories) {
        int u = chist::rows.get(h, chist::u).to_int();
        if (!is_queue(u)) {
            // The search for a pair of extensions can also return the other party's history, which
            // this row must not touch.
            if (u != owner) continue;
            if (!(chist::rows.get(h, chist::l) == str(owner))) chist::rows.set(h, chist::l, str(owner), true);
        } else if (connected) {
            // A queue's history passes to the agent whose leg connected. An unanswered leg is
            // still added below but leaves the assignment alone.
            LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                               format_text("Assign chat with %s to %s",
                                           {format_arg_str(key), format_arg_str(account_name(owner))}));
            chist::rows.set(h, chist::l, str(owner), true);
        }
        disk_cell cells[] = {{"r", str(h)}, {"i", direction}, {"m", entry}};
        chat::rows.add_row(cells, 3);
        // Only the first insert of a destination for this owner succeeds, so replaying fifty calls
        // sends one message.
        if (notified[owner].insert(dest).second)
            account_websocket_send(owner, format_text("{\"action\":\"chat\",\"dest\":%j,\"add\":\"true\"}",
                                                      {format_arg_str(dest)}));
    }
}

// Returns 0 when no history is made. With force, missing keys, a "$" key, a limit of 0 and an
// empty result no longer prevent the row.
int chat_history_create(int tenant, int owner, int assignee, const str& m, const str& n, const str& e,
                        bool force) {
    if (!force && (n.empty() || e.empty())) return 0;
    if (!force && e.starts_with("$")) return 0;
    int limit = setting_value(setting_chat_history_length).to_int();
    if (limit == 0 && !force) return 0;
    // The map sorts by start second, so the replay runs from oldest to newest. One second holds
    // one entry, and a call, stored later, replaces a message there.
    std::map<uint64_t, str> entries;
    std::vector<int> calls;
    if (account_is_extension(owner)) {
        for (int row : cdre::rows.find_all(cdre::rp, n, cdre::u, str(owner))) calls.push_back(row);
        // This runs before the messages are read, so the scan below sees them as the policy leaves
        // them.
        voicemail_apply_policy(owner, 0);
        str target_id = n.starts_with("@") ? n.substr(1) : str();
        for (int message : messages::rows.find_all(messages::user, str(owner))) {
            str user = name_addr::from_text(messages::rows.get(message, messages::from)).uri.get_user();
            // The sender is brought to the same form as the key before comparing: an account id
            // for "@", a global number otherwise.
            bool belongs = n.starts_with("@") ? str(account_find_by_alias(tenant, user)) == target_id
                                              : phone_number_forms::domain_global_number(tenant, user) == n;
            if (belongs)
                entries[whole_seconds(messages::rows.get(message, messages::start))] =
                    format_text("v%d", {format_arg_int(message)});
        }
    } else {
        int_set rows = cdre::rows.find_all(cdre::rp, n);
        std::vector<int> all;
        for (int row : rows) all.push_back(row);
        // Only the last 100 rows of the set are checked, as each needs further lookups: with 250
        // rows the loop starts at 150.
        size_t from = all.size() > 100 ? all.size() - 100 : 0;
        for (size_t i = from; i < all.size(); i++) {
            str cid = cdre::rows.get(all[i], cdre::cid);
            // The peer's calls may have nothing to do with this owner, so a call counts only if
            // its CDR exists and a cdri row ties it to the owner.
            if (cdr::rows.find(cdr::i, cid) != 0 && cdri::rows.find(cdri::u, str(owner), cdri::cid, cid) != 0)
                calls.push_back(all[i]);
        }
    }
    // A negative limit keeps all calls. Otherwise the first ones go: 35 calls with a limit of 20
    // lose 15. Messages are not limited.
    if (limit >= 0 && int(calls.size()) > limit) calls.erase(calls.begin(), calls.end() - limit);
    // The tag's first letter tells the replay which table the row number belongs to: "c12" is a
    // call, "v12" a message.
    for (int row : calls) entries[whole_seconds(cdre::rows.get(row, cdre::s))] = format_text("c%d", {format_arg_int(row)});
    if (!force && entries.empty()) return 0;
    LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                       format_text("Create new chat history for %s to %s ", {format_arg_str(n), format_arg_str(e)}));
    std::vector<disk_cell> cells = {{"n", n}, {"m", m}, {"e", e}, {"u", str(owner)}};
    if (account_is_extension(assignee)) cells.push_back({"l", str(assignee)});
    cells.push_back({"d", str(tenant)});
    int history = chist::rows.add_row(cells.data(), int(cells.size()));
    chat_notified_set notified;
    // The history row has to exist by now, since chat_history_add_call reads its owner and stores
    // its id in each entry. For a queue, the agent of the latest connected call ends up assigned,
    // even over the given assignee.
    for (const auto& [time, tag] : entries) {
        int id = tag.substr(1).to_int();
        if (tag.starts_with("c")) chat_history_add_call(id, notified, history);
        else voicemail_to_chat_history(id, notified, history);
    }
    return history;
}

// One day in seconds, whatever the account or tenant.
int missed_calls_window(int, int) { return 86400; }

int missed_calls_count(int account, int, int window) {
    uint64_t now = usec_time::now().seconds();
    int count = 0;
    for (int row : cdre::rows.find_all(cdre::u, str(account), cdre::ct, str("m"))) {
        if (!cdre::rows.get(row, cdre::dl).empty()) continue;
        // The subtraction is unsigned, so a start later than now wraps to a huge value and is
        // skipped. A call exactly one window old is skipped too.
        if (now - whole_seconds(cdre::rows.get(row, cdre::s)) >= uint64_t(window)) continue;
        int call = cdr::rows.find(cdr::i, cdre::rows.get(row, cdre::cid));
        // Only a CDR that is found and has this cell set to "true" takes the call out; a call
        // without a CDR still counts.
        if (call != 0 && cdr::rows.get(call, cdr::cb) == "true") continue;
        count++;
    }
    return count;
}

// A count of 0 is sent as well, which lets clients clear their display.
void notify_missed_calls(int tenant, int account, bool reload) {
    int count = missed_calls_count(account, tenant, missed_calls_window(account, tenant));
    account_websocket_send(account, format_text("{\"action\":\"missed-calls\",\"count\":%d,\"reload\":%s}",
                                                {format_arg_int(count), format_arg_cstr(reload ? "true" : "false")}));
}

// Counts by the assigned account, not the history's owner, so queue histories assigned to an agent
// are included.
void notify_chat_count(int, int account) {
    int count = chist::rows.count(chist::l, str(account), chist::r, str("true"));
    account_websocket_send(account, format_text("{\"action\":\"chats\",\"count\":%d}", {format_arg_int(count)}));
}
