/*
 * Keeps recent syslog messages in memory for the accounts subscribed to the sending address. A
 * received datagram is looked up by address, its priority is split into facility and level, and a
 * copy goes into the list of each subscriber. Subscriptions and messages are held in separate
 * maps, so ending a subscription leaves the messages already collected readable. The listing and
 * the counts are built as JSON from those maps on each call.
 */
#include "core/syslog_collector.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include <deque>
#include <map>
#include <set>

namespace {

struct stored_entry {
    syslog_entry head;
    str text;
};

std::map<str, std::set<int>> subscriptions;
std::map<int, std::deque<stored_entry>> collections;
int max_size = 100;

// The priority field "<d>", "<dd>" or "<ddd>", followed by at least one byte.
bool parse_priority(const str& d, int& value, int& start) {
    // Tries one, two, then three digits. "<13>x" fails with one, as '3' stands where '>' should,
    // and passes with two: value 13, start 4. "<13>" alone is refused because no byte follows.
    int n = d.length();
    if (n < 2 || d.at(0) != '<') return false;
    auto digit = [&](int i) { return d.at(i) >= '0' && d.at(i) <= '9'; };
    if (!digit(1)) return false;
    for (int digits = 1; digits <= 3; digits++) {
        bool ok = true;
        for (int i = 1; i <= digits; i++) ok = ok && digit(i);
        if (ok && d.at(digits + 1) == '>' && n > digits + 2) {
            value = 0;
            for (int i = 1; i <= digits; i++) value = value * 10 + (d.at(i) - '0');
            start = digits + 2;
            return true;
        }
    }
    return false;
}

}  // namespace

void syslog_collector_set_max_size(const str& setting_value) {
    // A negative size would let the lists grow without limit; keep the default
    // bound instead. A text that is no number counts as 0 (one entry kept).
    int v = setting_value.to_int();
    max_size = v < 0 ? 100 : v;
}

void syslog_collector_receive(const str& address, const str& datagram) {
    auto sub = subscriptions.find(address);
    if (sub == subscriptions.end()) return;
    int priority = 0, start = 0;
    if (!parse_priority(datagram, priority, start)) return;
    stored_entry e{{priority / 8, priority % 8, int64_t(usec_time::now().to_ms_rounded())}, datagram.substr(start)};
    // The highest priority accepted is 191, which is 23 * 8 + 7; "<192>" gives facility 24 and is
    // dropped before any list is touched.
    if (e.head.facility > 23) return;
    for (int account : sub->second) {   // std::set walks in ascending order
        auto& list = collections[account];
        while (int(list.size()) > max_size) list.pop_front();
        // Trimming came first, so a list holds up to max_size + 1 entries: 101 with the default of
        // 100. A lowered limit reaches an account's list only at its next message.
        list.push_back(e);
    }
}

void syslog_collector_subscribe(int account_id, const str& address) {
    if (account_id == 0) return;
    subscriptions[address].insert(account_id);
}

void syslog_collector_unsubscribe(int account_id, const str& address) {
    if (account_id == 0) return;
    auto it = subscriptions.find(address);
    if (it == subscriptions.end()) return;
    it->second.erase(account_id);
    // An address without subscribers must leave the map, since syslog_collector_counts reports the
    // map's size.
    if (it->second.empty()) subscriptions.erase(it);
}

str syslog_collector_list(int account_id) {
    auto it = collections.find(account_id);
    if (it == collections.end() || it->second.empty()) return str("[]");
    str out("[");
    bool first = true;
    for (const stored_entry& e : it->second) {
        if (!first) out += ',';
        first = false;
        out += format_text("{\"time\":%d,\"level\":%d,\"facility\":%d,\"msg\":%j}",
                           {format_arg_int64(e.head.time_ms), format_arg_int(e.head.level),
                            format_arg_int(e.head.facility), format_arg_str(e.text)});
    }
    out += ']';
    return out;
}

// Parts that are zero are left out, so an idle collector gives "{}".
str syslog_collector_counts() {
    int64_t messages = 0;
    for (auto& c : collections) messages += int64_t(c.second.size());
    str out("{");
    if (messages > 0) out += format_text("\"messages\":%d", {format_arg_int64(messages)});
    if (!subscriptions.empty()) {
        if (messages > 0) out += ',';
        // This counts subscribed addresses: two accounts on one address add 1.
        out += format_text("\"users\":%d", {format_arg_int(int(subscriptions.size()))});
    }
    out += '}';
    return out;
}

void syslog_collector_clear() {
    subscriptions.clear();
    collections.clear();
    // The limit goes back to its default too, so an earlier setting does not carry over.
    max_size = 100;
}
