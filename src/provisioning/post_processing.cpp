/*
 * Runs after a template is expanded and works out from the finished text whether the phone
 * refreshes its own NAT binding. The Yealink step also filters the text, and must then move the
 * recorded secret positions to match; the other two return the text as it came. All three leave
 * the result in the refresh column of the device's macs row through set_refresh, and skip that
 * when the MAC has no row.
 */
#include "provisioning/post_processing.h"
#include "config/columns/macs.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/xml.h"
#include <set>

namespace {

const str trim_set(" \t\r\n");

// Marks or clears the row's device refresh.
void set_refresh(int tenant, const str& mac, int row, bool refreshes) {
    str current = macs::rows.get(row, macs::refresh);
    if (refreshes && current.empty()) {
        LOG_AT_WITH_DOMAIN(log_prov, 7, tenant, format_text("MAC %s is using device refresh", {format_arg_str(mac)}));
        macs::rows.set(row, macs::refresh, str("true"), true, false);
    } else if (!refreshes && current == "true") {
        macs::rows.set(row, macs::refresh, str(), true, false);
    }
}

// A line of the length left the text at the offset: a secret inside it went
// with it (kept, its position would mask bytes of another line), those behind
// it move back.
void shift_back(secret_positions& positions, int from, int length) {
    secret_positions moved;
    for (const auto& [offset, size] : positions) {
        if (offset < from) moved[offset] = size;
        else if (offset >= from + length) moved[offset - length] = size;
    }
    positions = moved;
}

}  // namespace

str post_process_yealink(int tenant, const str& mac, const str& text, secret_positions& positions) {
    str out, previous, nat_value;
    std::set<str> seen;
    int at = 0;
    // Where the original line started in the output as it is being built:
    // the positions were recorded against the unfiltered text.
    int removed = 0;
    while (at < text.length()) {
        int lf = text.find(str("\n"), at);
        if (lf < 0) {
            // A last line without a line feed is copied as it is, without being checked for a
            // repeated key.
            out += text.substr(at);
            break;
        }
        // The line keeps its line feed, so removing it leaves no blank line and its length is the
        // exact shift.
        str line = text.substr(at, lf + 1 - at);
        int start = at;
        at = lf + 1;
        int equals = line.find('=');
        if (equals < 0) {
            out += line;
            continue;
        }
        str key = line.left(equals).trim(trim_set);
        // Comments and directly repeated keys stay; a key repeated in succession is treated as a
        // list rather than as a second assignment.
        if (key.starts_with("#") || key == previous) {
            out += line;
            continue;
        }
        // Neighbouring security lines stay together even when their keys differ. They skip the
        // bookkeeping below, so previous remains the first key of the group.
        if (key.starts_with("security.") && previous.starts_with("security.")) {
            out += line;
            continue;
        }
        if (key.ends_with(".nat.udp_update_enable")) nat_value = line.substr(equals + 1).trim(trim_set);
        previous = key;
        if (seen.count(key)) {
            LOG_AT_WITH_DOMAIN(log_prov, 9, tenant,
                               format_text("Post-processing removes line: %s", {format_arg_str(line)}));
            // Positions already moved by earlier removals need the reduced offset: after 10 bytes
            // were removed, a line at 60 in the original is at 50.
            shift_back(positions, start - removed, line.length());
            removed += line.length();
            continue;
        }
        seen.insert(key);
        out += line;
    }
    int row = macs::rows.find(macs::adr, mac);
    if (row > 0) set_refresh(tenant, mac, row, nat_value == "1");
    return out;
}

// A non-empty keepalive_interval element under the root counts as device refresh. The positions go
// unused because the text does not change.
str post_process_treq(int tenant, const str& mac, const str& text, secret_positions&) {
    int row = macs::rows.find(macs::adr, mac);
    if (row <= 0) return text;
    xml_element root(text.trim(trim_set), 0);
    str interval;
    root.child_contents(str("keepalive_interval"), interval);
    set_refresh(tenant, mac, row, !interval.empty());
    return text;
}

// Three outcomes: the value 1 marks the row, another value clears it, and a text without the
// element leaves the column as it was.
str post_process_fanvil(int tenant, const str& mac, const str& text, secret_positions&) {
    int row = macs::rows.find(macs::adr, mac);
    if (row <= 0) return text;
    if (text.find(str("<NATUDPUpdate>1</NATUDPUpdate>")) >= 0) set_refresh(tenant, mac, row, true);
    else if (text.find(str("<NATUDPUpdate>")) >= 0) set_refresh(tenant, mac, row, false);
    return text;
}
