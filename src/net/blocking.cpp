#include "net/blocking.h"
#include "config/columns/blocklist.h"
#include "config/columns/connections.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include "config/time_policy.h"
#include "util/timezone.h"
#include <algorithm>
#include <map>
#include <vector>

provider<void(int, int, const str&, const str&, const str&, bool, bool)> admin_notification_send(
    "admin_notification_send", provider_need::required);
provider<str(const str&)> describe_sip_packet("describe_sip_packet", provider_need::optional);

namespace {

struct auth_failure {
    int64_t first_time = 0;   // scheduler clock, microseconds
    int count = 0;            // sixteenths of an attempt; -1 once the threshold was reached
};

struct block_escalation {
    timer expiry;
    int duration = 0;
};

struct blocking_state {
    std::map<str, auth_failure> failures;       // failure_key of the sender
    std::multimap<int64_t, str> failure_times;  // first-attempt time -> key, oldest first
    std::map<str, block_escalation> escalations;
    usec_time (*wall_clock)() = nullptr;
};

blocking_state& state() {
    static blocking_state* s = new blocking_state;
    return *s;
}

const int ladder[] = {10,    20,    30,    60,     120,    300,    600,    1800,    3600,
                      7200,  14400, 28800, 86400,  172800, 345600, 604800, 1209600, 2419200};

int setting_int(int index) { return setting_value(index).to_int(); }

usec_time wall_now() { return state().wall_clock ? state().wall_clock() : usec_time::now(); }

// A guesser picks a new source port (and, over TCP, a new connection) for
// every try at will, and an IPv6 site holds a whole /64: the failures of a
// sender count against its address alone, an IPv6 one against its /64.
str failure_key(const ip_port& remote) {
    return remote.adr.length() == 16 ? remote.adr.left(ipv6_sender_prefix_bits / 8) : remote.adr;
}

void erase_failure(std::map<str, auth_failure>::iterator it) {
    blocking_state& s = state();
    auto range = s.failure_times.equal_range(it->second.first_time);
    for (auto t = range.first; t != range.second; ++t)
        if (t->second == it->first) {
            s.failure_times.erase(t);
            break;
        }
    s.failures.erase(it);
}

// The sender as the texts show it: address and port, or the address alone for
// a count that was kept per address.
str remote_text(const ip_port& remote) {
    return remote.port == 0 ? ip_adr_to_text(remote.adr, true) : remote.to_text();
}

int threshold_for(bool domain_known) {
    return setting_int(domain_known ? setting_blacklist_attempts_domain : setting_blacklist_attempts_other);
}

int escalate(const str& key) {
    blocking_state& s = state();
    auto it = s.escalations.find(key);
    if (it == s.escalations.end()) {
        if (s.escalations.size() >= block_escalation_limit && !s.escalations.empty()) {
            auto victim = s.escalations.lower_bound(key);
            if (victim == s.escalations.end()) victim = s.escalations.begin();
            s.escalations.erase(victim);
        }
        it = s.escalations.emplace(key, block_escalation()).first;
    }
    block_escalation& e = it->second;
    e.duration = block_escalation_next(e.duration, setting_int(setting_blacklist_min_duration),
                                       setting_int(setting_blacklist_max_duration));
    // The ladder position is forgotten when no block of the key follows
    // within twice the last duration.
    e.expiry.start(control_timer_queue, 2 * usec_from_seconds(e.duration),
                   callback_argument(&block_escalation_expires, key));
    return e.duration;
}

// "ddmmyyyyhhmm" of the six-minute bucket that holds the time, local time.
str bucket_text(int64_t seconds) {
    local_time_fields f = time_to_local_fields(seconds, timezone_system());
    return format_text("%02d%02d%04d%02d%02d", {format_arg_int(f.day), format_arg_int(f.month), format_arg_int(f.year),
                                                format_arg_int(f.hour), format_arg_int(f.minute / 6 * 6)});
}

// Bucket texts compared by year, month, day, hour and minute.
bool bucket_earlier(const str& a, const str& b) {
    auto order = [](const str& t) { return t.substr(4, 4) + t.substr(2, 2) + t.left(2) + t.substr(8, 4); };
    return order(a) < order(b);
}

void record_connection(const str& adr, const ip_port& local) {
    int64_t now = int64_t(wall_now().seconds());
    int history = setting_int(setting_blacklist_history);
    if (history <= 0) {
        int oldest = connections::rows.first();
        if (oldest > 0) connections::rows.delete_row(oldest);
        return;
    }
    str stamp = bucket_text(now);
    str limit = bucket_text(now - history);
    for (;;) {
        int oldest = connections::rows.first();
        if (oldest <= 0) break;
        str time = connections::rows.get(oldest, connections::time);
        if (time.length() != 12 || !bucket_earlier(time, limit)) break;
        connections::rows.delete_row(oldest);
    }
    str remote = ip_adr_to_text(adr, true);
    str local_text = local.to_text();
    int row = connections::rows.find(connections::remote, remote, connections::local, local_text, connections::time, stamp);
    if (row > 0) {
        int count = connections::rows.get(row, connections::count).to_int();
        connections::rows.set(row, connections::count, str(count + 1), true, false);
        return;
    }
    // The age limit alone lets many source addresses (an IPv6 /64, a spread
    // of IPv4 senders) grow the history without bound: past the count limit
    // the oldest rows go first.
    static bool limit_logged = false;
    while (connections::rows.row_count() >= connection_history_limit) {
        int oldest = connections::rows.first();
        if (oldest <= 0) break;
        connections::rows.delete_row(oldest);
        if (!limit_logged) {
            limit_logged = true;
            LOG_AT(log_general, 2, 0,
                   format_text("Connection history holds %d rows, dropping the oldest", {format_arg_int(connection_history_limit)}));
        }
    }
    row = connections::rows.new_row(false);
    connections::rows.set(row, connections::remote, remote, false, false);
    connections::rows.set(row, connections::local, local_text, false, false);
    connections::rows.set(row, connections::count, str("1"), false, false);
    connections::rows.set(row, connections::time, stamp, true, false);
}

void record_block(const char* type, const str& remote, const str& local, int duration, int attempts) {
    usec_time now = wall_now();
    int history = setting_int(setting_blacklist_history);
    if (history > 0) {
        for (;;) {
            int oldest = blocklist::rows.first();
            if (oldest <= 0) break;
            usec_time stamp = usec_time::from_seconds_text(blocklist::rows.get(oldest, blocklist::stamp));
            if (usec_time::diff_seconds(now, stamp) < history) break;
            blocklist::rows.delete_row(oldest);
        }
    }
    int row = blocklist::rows.new_row(false);
    blocklist::rows.set(row, blocklist::type, str(type), false, false);
    blocklist::rows.set(row, blocklist::remote, remote, false, false);
    blocklist::rows.set(row, blocklist::local, local, false, false);
    blocklist::rows.set(row, blocklist::duration, str(duration), false, false);
    blocklist::rows.set(row, blocklist::attempts, str(attempts), false, false);
    blocklist::rows.set(row, blocklist::stamp, now.to_text(), true, false);
}

void notify(const str& subject, const str& body, const str& detail, bool sms, bool email) {
    admin_notification_send(0, setting_email_blacklist_ip, subject, body, detail, sms, email);
}

}  // namespace

void blocking_set_wall_clock(usec_time (*now)()) { state().wall_clock = now; }

int block_escalation_next(int duration, int min, int max) {
    int next = duration;
    for (int step : ladder)
        if (step > duration) {
            next = step;
            break;
        }
    if (next < min) next = min;
    if (next > max) next = max;
    return next;
}

void block_escalation_expires(const str& key) {
    str name(key);
    state().escalations.erase(name);
}

int block_escalation_duration(const str& key) {
    auto it = state().escalations.find(key);
    return it == state().escalations.end() ? 0 : it->second.duration;
}

void access_list_failure_drop(const ip_port& remote) {
    auto it = state().failures.find(failure_key(remote));
    if (it != state().failures.end()) erase_failure(it);
}

size_t access_list_failure_count() { return state().failures.size(); }

size_t access_list_failure_list_count() { return state().failure_times.size(); }

namespace {

// What a block of the remote covers: its address (an IPv6 one with its /64),
// or only its address and port when the address alone holds a white entry.
struct block_extent {
    int bits;
    str who;     // the key of its escalation
    str shown;   // as a log line names it
};

block_extent extent_of(const ip_port& remote, access_list_id list) {
    access_list_key k = access_list_key::from_ip_port(remote);
    if (access_list_has_white(k.address_only(), list)) return {k.bit_length(), remote.to_text(), remote.to_text()};
    // Blocked as it was counted: an IPv6 sender with its /64.
    if (remote.adr.length() == 16) {
        access_list_key prefix = k.masked(ipv6_sender_prefix_bits);
        return {ipv6_sender_prefix_bits, prefix.prefix_text(),
                format_text("%s/%d", {format_arg_str(ip_adr_to_text(prefix.prefix_bytes(), false)),
                                      format_arg_int(ipv6_sender_prefix_bits)})};
    }
    str address = ip_adr_to_text(remote.adr, true);
    return {k.bit_length() - 16, address, address};
}

// Adds the weight to the sender's counter; true once the counter reached the
// threshold (it then stays at -1 and counts nothing more until it is purged).
bool count_failure(int64_t time_us, const ip_port& remote, int weight, bool domain_known) {
    blocking_state& s = state();
    str key = failure_key(remote);
    int64_t period_us = int64_t(setting_int(setting_blacklist_period)) * 1000;
    while (!s.failure_times.empty()) {
        auto oldest = s.failure_times.begin();
        if (time_us - oldest->first < period_us) break;
        s.failures.erase(oldest->second);
        s.failure_times.erase(oldest);
    }
    auto it = s.failures.find(key);
    if (it == s.failures.end()) {
        if (s.failures.size() >= access_list_failure_limit && !s.failure_times.empty()) {
            auto oldest = s.failure_times.begin();
            s.failures.erase(oldest->second);
            s.failure_times.erase(oldest);
        }
        auth_failure& f = s.failures[key];
        f.first_time = time_us;
        f.count = weight;
        s.failure_times.emplace(time_us, key);
        return false;
    }
    if (it->second.count < 0) return false;
    it->second.count += weight;
    if (it->second.count < threshold_for(domain_known) * 16) return false;
    it->second.count = -1;
    return true;
}

str sip_comment(const str& kind, const str& detail) {
    if (kind != "SIP") return kind;
    str described = describe_sip_packet(detail);
    return described.empty() ? kind : described;
}

// What tripped a block: the rate of a sender's requests (or accepted
// connections), each weighed by what it costs, or its failed credentials.
enum class block_rule { rate, credentials };

// The rule as the log line states it, with the settings that make it. An
// accepted connection names no tenant: it is counted against
// blacklist_attempts_domain, a part of an attempt each (its weight in
// sixteenths), so its line says how many connections that made.
str rule_text(block_rule rule, const str& kind, bool domain_known, int weight) {
    const char* setting = domain_known ? "blacklist_attempts_domain" : "blacklist_attempts_other";
    int threshold = threshold_for(domain_known), period = setting_int(setting_blacklist_period);
    if (rule == block_rule::rate && kind == "accept" && weight > 0) {
        str part = weight == 16  ? str("one attempt")
                   : weight == 2 ? str("an eighth of an attempt")
                                 : format_text("%d sixteenths of an attempt", {format_arg_int(weight)});
        return format_text("accepted connections reached %d within blacklist_period (%d ms), %s each against %s (%d)",
                           {format_arg_int((threshold * 16 + weight - 1) / weight), format_arg_int(period),
                            format_arg_str(part), format_arg_cstr(setting), format_arg_int(threshold)});
    }
    const char* what = rule == block_rule::credentials ? "failed credentials"
                       : kind == "SIP"                 ? "SIP requests"
                                                       : "requests";
    return format_text("%s reached %s (%d) within blacklist_period (%d ms)",
                       {format_arg_cstr(what), format_arg_cstr(setting), format_arg_int(threshold), format_arg_int(period)});
}

// Blocks what the extent covers for the list's next escalation step: the
// duration.
int block_extent_on(const ip_port& remote, access_list_id list, const block_extent& extent, const str& comment) {
    int duration = escalate(str(access_list_word(list)) + str(" ") + extent.who);
    access_list_add_entry(remote, extent.bits, false, list, duration, comment);
    return duration;
}

// The block and its notices; a timed white entry of the exact sender turns
// black with it, since the block covers the whole address otherwise.
void block_sender(const ip_port& remote, const ip_port& local, access_list_id list, const str& detail,
                  const str& comment, bool domain_known, block_rule rule, const str& kind, int weight) {
    // What the block covers, as the entry below is made: the whole address
    // unless the address alone is white-listed.
    block_extent extent = extent_of(remote, list);
    int duration = block_extent_on(remote, list, extent, comment);
    access_list_key exact = access_list_key::from_ip_port(remote);
    if (access_list_has_white(exact, list))
        access_list_add_entry(remote, exact.bit_length(), false, list, duration, comment);
    int threshold = threshold_for(domain_known);
    str who = remote_text(remote);
    str where = local.to_text();
    record_block("auth", who, where, duration, threshold);
    // The comment says what was tried (for SIP the method and the From), which
    // the block history does not keep.
    LOG_AT(log_app, 5, 0,
           format_text("Blocked %s for %d seconds: %s: %s",
                       {format_arg_str(extent.shown), format_arg_int(duration),
                        format_arg_str(rule_text(rule, kind, domain_known, weight)), format_arg_str(comment)}));
    bool sms = duration >= setting_int(setting_blacklist_sms_threshold);
    bool email = duration >= setting_int(setting_blacklist_email_threshold);
    if (!sms && !email) return;
    str subject = format_text("Address %s has been blocked", {format_arg_str(who)});
    str body = format_text(
        "The IP address %s has been blocked for %d minutes because there were %d unsuccessful authentication attempts to "
        "%s.",
        {format_arg_str(who), format_arg_int((duration + 30) / 60), format_arg_int(threshold), format_arg_str(where)});
    LOG_AT(log_app, 4, 0, body, detail);
    notify(subject, body, detail, sms, email);
}

}  // namespace

void access_list_count_attempt(int64_t time_us, const ip_port& remote, const ip_port& local, int weight,
                               access_list_id list, const str& kind, bool domain_known, const str& detail) {
    if (!count_failure(time_us, remote, weight, domain_known)) return;
    if (is_unspecified_adr(remote.adr) || access_list_state(remote, list) != 0) return;
    block_sender(remote, local, list, detail, sip_comment(kind, detail), domain_known, block_rule::rate, kind, weight);
}

void access_list_count_failed_credentials(int64_t time_us, const ip_port& remote, const ip_port& local,
                                          access_list_id list, const str& kind, bool domain_known, const str& detail) {
    if (is_unspecified_adr(remote.adr) || access_list_manual_state(remote) == 1) return;
    if (!count_failure(time_us, remote, 16, domain_known)) return;
    // A manual entry decides alone; a timed one (white from the sender's own
    // registration, or already black) does not protect against guessing.
    if (access_list_manual_state(remote) != 0) return;
    if (access_list_state(remote, list) == -1) return;
    block_sender(remote, local, list, detail, sip_comment(kind, detail), domain_known, block_rule::credentials, kind, 16);
}

int access_list_block_address(const ip_port& remote, access_list_id list, const str& comment) {
    return block_extent_on(remote, list, extent_of(remote, list), comment);
}

void access_list_count_connection(const ip_port& remote, access_list_id list, int weight, const ip_port& local) {
    const str& adr = remote.adr;
    record_connection(adr, local);
    int threshold = setting_int(setting_blacklist_conthres);
    if (threshold == 0) return;
    access_list_id l = list == access_list_id::sip_tcp ? list : access_list_id::services;
    if (access_list_white_port_count(adr, l) > 0) {
        access_list_clear_accept(adr, l);
        return;
    }
    unsigned count = access_list_accept_add(adr, l, weight, setting_int(setting_blacklist_contdur));
    if (int64_t(count) < int64_t(threshold)) return;
    ip_port address(adr, 0);
    if (access_list_state(address, l) == -1) return;
    str text = ip_adr_to_text(adr, true);
    int duration = escalate(str("con ") + text);
    access_list_add_entry(address, adr.length() == 4 ? 32 : 128, false, l, duration, str("Connection"));
    str subject = format_text("Address %s has been blocked", {format_arg_str(text)});
    str span = duration > 119 ? format_text("%d minutes", {format_arg_int((duration + 30) / 60)})
                              : format_text("%d seconds", {format_arg_int(duration)});
    str where = local.to_text();
    // What is counted are accepted connections in a burst, on the SIP over
    // TCP and TLS ports or on the other services' ports, each list apart:
    // the line names the rule's two settings, as the other block lines do.
    str body = format_text(
        "The IP address %s has been blocked for %s because its accepted connections reached blacklist_conthres (%d), "
        "each within blacklist_contdur (%d s) of the one before, the last to %s.",
        {format_arg_str(text), format_arg_str(span), format_arg_int(threshold),
         format_arg_int(setting_int(setting_blacklist_contdur)), format_arg_str(where)});
    LOG_AT(log_app, 4, 0, body);
    notify(subject, body, str(), true, true);
    record_block("conn", text, where, duration, threshold);
}

void access_list_count_accept(const ip_port& remote, const ip_port& local, access_list_id list) {
    access_list_count_connection(remote, list, 1, local);
    access_list_count_attempt(int64_t(scheduler_now().v), ip_port(remote.adr, 0), local, 2, list, str("accept"), true,
                              str());
}

namespace {

struct sign_in_record {
    int64_t window_start = 0;   // scheduler clock, microseconds
    int64_t blocked_until = 0;
    int failures = 0;
};

std::map<str, sign_in_record>& sign_in_records() {
    static auto* m = new std::map<str, sign_in_record>;
    return *m;
}

// The relays whose tunnels carry the input being handled, innermost last.
std::vector<ip_port>& relay_stack() {
    static auto* v = new std::vector<ip_port>;
    return *v;
}

// The relay whose failures count beside the remote's, nullptr when there is
// none or it is the remote itself (its /64 for IPv6).
const ip_port* relay_beside(const ip_port& remote) {
    const std::vector<ip_port>& stack = relay_stack();
    if (stack.empty()) return nullptr;
    const ip_port& relay = stack.back();
    return failure_key(relay) == failure_key(remote) ? nullptr : &relay;
}

int64_t now_us() { return int64_t(scheduler_now().v); }

bool sign_in_exempt(const ip_port& remote) {
    return is_unspecified_adr(remote.adr) || access_list_manual_state(remote) == 1;
}

}  // namespace

namespace {

bool count_sign_in_failure(const ip_port& remote, const char* what) {
    if (sign_in_exempt(remote)) return false;
    auto& records = sign_in_records();
    int64_t now = now_us();
    int64_t window = int64_t(sign_in_failure_window_seconds) * 1000000;
    str key = failure_key(remote);
    auto it = records.find(key);
    if (it == records.end()) {
        if (records.size() >= access_list_failure_limit) {
            // The record that went quiet longest makes room.
            auto oldest = records.begin();
            for (auto r = records.begin(); r != records.end(); ++r)
                if (std::max(r->second.window_start, r->second.blocked_until) <
                    std::max(oldest->second.window_start, oldest->second.blocked_until))
                    oldest = r;
            records.erase(oldest);
        }
        it = records.emplace(key, sign_in_record()).first;
        it->second.window_start = now;
    }
    sign_in_record& r = it->second;
    // Tries during a block are answered as wrong and start nothing new.
    if (now < r.blocked_until) return false;
    if (now - r.window_start >= window) {
        r.window_start = now;
        r.failures = 0;
    }
    if (++r.failures < sign_in_failure_threshold) return false;
    str who = remote.adr.length() == 16 ? access_list_key::from_ip_port(remote).masked(ipv6_sender_prefix_bits).prefix_text()
                                        : ip_adr_to_text(remote.adr, true);
    int duration = escalate(str("auth ") + who);
    r.blocked_until = now + int64_t(duration) * 1000000;
    r.window_start = r.blocked_until;
    r.failures = 0;
    record_block("auth", who, str(what), duration, sign_in_failure_threshold);
    LOG_AT(log_app, 4, 0,
           format_text("Blocked sign-ins from %s for %d seconds after %d failed attempts (%s)",
                       {format_arg_str(who), format_arg_int(duration), format_arg_int(sign_in_failure_threshold),
                        format_arg_str(str(what))}));
    return true;
}

bool address_blocked(const ip_port& remote) {
    auto& records = sign_in_records();
    if (records.empty()) return false;
    auto it = records.find(failure_key(remote));
    if (it == records.end()) return false;
    int64_t now = now_us();
    if (now >= it->second.blocked_until || sign_in_exempt(remote)) return false;
    str who = ip_adr_to_text(remote.adr, true);
    LOG_LIMITED(log_app, 5, 0, who,
                format_text("Sign-in from %s refused: the address is blocked for %d more seconds",
                            {format_arg_str(who),
                             format_arg_int(int((it->second.blocked_until - now + 999999) / 1000000))}));
    return true;
}

}  // namespace

bool sign_in_failure(const ip_port& remote, const char* what) {
    bool started = count_sign_in_failure(remote, what);
    if (const ip_port* relay = relay_beside(remote)) started = count_sign_in_failure(*relay, what) || started;
    return started;
}

bool sign_in_blocked(const ip_port& remote) {
    if (address_blocked(remote)) return true;
    const ip_port* relay = relay_beside(remote);
    return relay && address_blocked(*relay);
}

sign_in_relay_scope::sign_in_relay_scope(const ip_port& relay) {
    if (relay.adr.empty()) return;
    relay_stack().push_back(relay);
    entered = true;
}

sign_in_relay_scope::~sign_in_relay_scope() {
    if (entered) relay_stack().pop_back();
}

void blocking_reset() {
    blocking_state& s = state();
    sign_in_records().clear();
    s.failures.clear();
    s.failure_times.clear();
    s.escalations.clear();
}
