/*
 * Keeps one table slot per connection kind and picks a kind from a connection's first bytes.
 * Registration fills a slot, lookups return a reference into the table, and recognition walks the
 * same slots in enum order, so the lowest matching kind wins. Nothing here locks the tables.
 */
#include "net/connection_protocols.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <cstring>

namespace {

connection_protocol* entries() {
    static connection_protocol table[connection_kind_count];
    return table;
}

// Kept apart from the entries because a registered protocol whose fields are all defaults would
// look like an empty slot.
bool* registered() {
    static bool table[connection_kind_count];
    return table;
}

bool is_line_blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

}  // namespace

bool connection_protocol_register(connection_kind kind, const connection_protocol& protocol) {
    int k = int(kind);
    if (registered()[k]) {
        LOG_AT(log_general, 0, 0,
               format_text("Connection kind %d has its protocol already: the second registration is refused",
                           {format_arg_int(k)}));
        return false;
    }
    registered()[k] = true;
    // The struct is copied but its strings are not: name, marker and the others must outlive the
    // entry.
    entries()[k] = protocol;
    return true;
}

void connection_protocol_withdraw(connection_kind kind) {
    registered()[int(kind)] = false;
    entries()[int(kind)] = connection_protocol();
}

// The reference stays valid, but a later withdrawal empties what it shows.
const connection_protocol& connection_protocol_of(connection_kind kind) { return entries()[int(kind)]; }

void connection_protocols_clear() {
    for (int k = 0; k < connection_kind_count; k++) connection_protocol_withdraw(connection_kind(k));
}

first_bytes connection_recognise(const str& input, connection_kind& kind, int& marker_length) {
    const connection_protocol* table = entries();
    marker_length = 0;
    for (int k = 0; k < connection_kind_count; k++) {
        const char* marker = table[k].marker;
        if (marker && input.starts_with(marker)) {
            kind = connection_kind(k);
            marker_length = int(strlen(marker));
            return first_bytes::theirs;
        }
    }
    // The NUL bytes that begin a CSTA frame are part of what decides: only
    // blanks, tabs and line ends are passed over.
    int start = 0;
    while (start < input.length() && is_line_blank(input.udata()[start])) start++;
    int left = input.length() - start;
    // Input of just "\r\n" gives start 2 and left 0, so the caller waits for more. Skipped blanks
    // stay in the input.
    if (left <= 0) return first_bytes::too_few;
    first_bytes verdict = first_bytes::not_theirs;
    for (int k = 0; k < connection_kind_count; k++) {
        if (!table[k].recognise) continue;
        first_bytes b = table[k].recognise(input.udata() + start, left);
        if (b == first_bytes::theirs) {
            kind = connection_kind(k);
            return b;
        }
        // One undecided recogniser outweighs refusals: not_theirs, too_few, not_theirs ends as
        // too_few, yet a later theirs still wins.
        if (b == first_bytes::too_few) verdict = b;
    }
    return verdict;
}
