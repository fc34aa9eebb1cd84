/*
 * Keeps per-device lists of served requests in one process-wide store, keyed by tenant and then
 * MAC, and a separate tally of the patterns that requests hit. Adding an entry also trims that
 * device's list, so ageing happens only when the device fetches something again. The readers share
 * two lookup helpers that return pointers into the store, and the forget functions cut whole
 * branches out of it. Nothing is written to disk, so a restart begins empty.
 */
#include "provisioning/pnp_history.h"
#include "config/columns/macs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "storage/table.h"
#include <deque>
#include <map>
#include <vector>

namespace {

struct device_record {
    // Requests recorded since the record was created; trimming entries does not lower it, so it
    // can exceed the length of the list.
    int count = 0;
    std::deque<pnp_history_entry> entries;   // oldest first
};

struct history_store {
    std::map<int, std::map<str, device_record>> devices;
    // Counted across all tenants together, and emptied with total after each summary.
    std::map<str, int> pattern_counts;
    int total = 0;
    int next_id = 0;
};

history_store& store() {
    // Built on first use, so a call made during static initialisation still finds a constructed
    // store.
    static history_store s;
    return s;
}

// Looks up with find rather than the index operator, so asking about an unknown device creates no
// empty record. The pointer holds only until the record is erased or the store is reset.
const device_record* record_of(int tenant, const str& mac) {
    auto t = store().devices.find(tenant);
    if (t == store().devices.end()) return nullptr;
    auto d = t->second.find(mac);
    return d == t->second.end() ? nullptr : &d->second;
}

// Ids are handed out store-wide, but the search stays within one device's list: an id that belongs
// to another MAC or tenant gives null, as does one already trimmed.
const pnp_history_entry* entry_of(int tenant, const str& mac, int id) {
    const device_record* r = record_of(tenant, mac);
    if (!r) return nullptr;
    for (const pnp_history_entry& e : r->entries)
        if (e.id == id) return &e;
    return nullptr;
}

}  // namespace

void pnp_history_add(int tenant, const str& mac, const pnp_history_entry& entry) {
    device_record& r = store().devices[tenant][mac];
    r.count++;
    r.entries.push_back(entry);
    // provhistsize 20 keeps 19 entries; a bound of 0 or less is no bound (the
    // comparison would otherwise empty the list it just filled).
    int most = setting_value(setting_provhistsize).to_int();
    if (most > 0)
        while (r.entries.size() >= size_t(most)) r.entries.pop_front();
    // An empty setting means no age limit. Age is measured against the entry just added, not the
    // clock, and entries go from the front because the oldest stand there.
    str duration = setting_value(setting_provhistduration);
    if (!duration.empty()) {
        int64_t d = duration.to_long();
        while (!r.entries.empty() &&
               usec_time::diff_seconds(usec_time(uint64_t(entry.time)), usec_time(uint64_t(r.entries.front().time))) > d)
            r.entries.pop_front();
    }
}

str pnp_history_json(int tenant, const str& mac) {
    const device_record* r = record_of(tenant, mac);
    int64_t pairing = 0;
    // Without a macs row, or with an empty pairing column, pairing is reported as 0.
    int row = macs::rows.find(macs::domain, str(tenant), macs::adr, mac);
    str end = row > 0 ? macs::rows.get(row, macs::pairing) : str();
    if (!end.empty()) pairing = usec_time::diff_seconds(usec_time::from_hex(end), scheduler_now());
    str items;
    if (r)
        for (const pnp_history_entry& e : r->entries) {
            if (!items.empty()) items += ',';
            usec_time when(uint64_t(e.time));
            items += format_text(
                "{\"id\":%j,\"from\":%j,\"header\":%j,\"when\":%j,\"filename\":%j,\"transport\":%j,\"template\":%j,"
                "\"encoding\":%j,\"size\":%j}",
                {format_arg_int(e.id), format_arg_str(ip_adr_to_text(e.ip, true)), format_arg_str(e.header),
                 format_arg_str(when.to_text()), format_arg_str(e.filename), format_arg_str(e.transport),
                 format_arg_str(e.templ), format_arg_str(e.encoding), format_arg_uint(e.size)});
        }
    // The entries are already JSON text and go in through %s, while single values go through %j.
    // An unknown device gets count 0 and an empty history array.
    return format_text("{\"count\":%j,\"pairing\":%j,\"history\":[%s]}",
                       {format_arg_int(r ? r->count : 0), format_arg_long(long(pairing)), format_arg_str(items)});
}

int pnp_history_forget(int tenant, const str& mac) {
    auto t = store().devices.find(tenant);
    if (t == store().devices.end()) return 0;
    return int(t->second.erase(mac));
}

void pnp_history_forget_phone(int tenant, const str& mac) { pnp_history_forget(tenant, mac); }

str pnp_history_body(int tenant, const str& mac, int id) {
    const pnp_history_entry* e = entry_of(tenant, mac, id);
    return e ? e->body : str();
}

str pnp_history_content_type(int tenant, const str& mac, int id) {
    const pnp_history_entry* e = entry_of(tenant, mac, id);
    // Text is the answer for an unknown entry too. For images the last four characters of the name
    // decide, so "logo.bmp" gives image/bmp, and an ending not listed falls back to PNG.
    if (!e || e->encoding != "image") return str("text/plain");
    str tail = e->filename.right(4);
    if (tail == ".bmp") return str("image/bmp");
    if (tail == ".gif") return str("image/gif");
    if (tail == ".tif") return str("image/tiff");
    if (tail == ".jpg") return str("image/jpeg");
    return str("image/png");
}

int pnp_history_next_id() { return store().next_id++; }

void pnp_history_forget_tenant(int tenant) { store().devices.erase(tenant); }

void pnp_count_request(const str& pattern) {
    history_store& s = store();
    s.pattern_counts[pattern]++;
    s.total++;
    // Returns on nearly every call; the summary below runs when either bound is reached, which
    // also keeps the map from growing without end.
    if (s.total % 10000 != 0 && s.pattern_counts.size() < 1000) return;
    std::vector<std::pair<str, int>> top;   // highest count first
    for (const auto& [p, count] : s.pattern_counts) {
        if (top.size() < 10) {
            top.emplace_back(p, count);
        } else if (count > top.back().second) {
            top.back() = {p, count};
        } else {
            continue;
        }
        // The new element stands last and moves up past smaller counts. Counts 5, 9, 7 build 5,
        // then 9 5, then 9 7 5; the strict comparison leaves equal counts in the order they were
        // met.
        for (size_t i = top.size() - 1; i > 0 && top[i].second > top[i - 1].second; i--) std::swap(top[i], top[i - 1]);
    }
    if (log_enabled(log_webserver, 3)) {
        str lines;
        for (const auto& [p, count] : top) {
            if (!lines.empty()) lines += '\n';
            lines += format_text("%d: %s", {format_arg_int(count), format_arg_str(p)});
        }
        log_message(log_webserver, 3, 0,
                    format_text("Top %d provisioning out of %d requests",
                                {format_arg_int(int(top.size())), format_arg_int(s.total)}),
                    lines);
    }
    // Cleared even when the log level suppresses the summary, since the bound on the map depends
    // on it.
    s.pattern_counts.clear();
    s.total = 0;
}

void pnp_history_reset() { store() = history_store(); }
