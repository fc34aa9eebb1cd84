/*
 * Sends a system administrator's request to a paged report, a removal or a write of manual
 * entries. Both reports take the same paging values from the query, walk their table from the last
 * row back and wrap the rendered rows in one JSON envelope. Manual entries live twice, as
 * accesslist rows and in the live list, so writing them and removing them by id touches both. The
 * order matters there: a row is found or created before its number is passed to the live list, and
 * is read before it is deleted.
 */
#include "rest/system_access.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/accesslist.h"
#include "config/columns/blocklist.h"
#include "config/columns/connections.h"
#include "config/event_log.h"
#include "core/format.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/json.h"
#include "util/text.h"
#include <algorithm>
#include <vector>

namespace {


// Pages count from 1, while first() and end() bound a half-open range of zero-based positions
// among the matching rows. Page 3 of size 20 covers positions 40 to 59.
struct paging {
    int page = 1;
    int size = 1;
    str search;
    // The cast stands before the multiplication so that the product is computed as long, not as
    // int.
    long first() const { return long(page - 1) * size; }
    long end() const { return long(page) * size; }
};

// Keeps page and size at 1 or more, so first() cannot go negative: 0, -4 and 1 all give 1.
int at_least_one(const str& text) {
    int n = text.to_int();
    return n < 2 ? 1 : n;
}

paging paging_of(const str& query) {
    str page, size, search;
    query_args3(query, "page", page, "size", size, "search", search);
    return paging{at_least_one(page), at_least_one(size), search.to_lower()};
}

// The content must already be JSON objects joined by commas, as append builds them, because %s
// inserts it as it stands. The total counts the matches on all pages, not just the rows rendered.
str envelope(const paging& p, int total, const str& content) {
    return format_text("{\"page\":%d,\"size\":%d,\"total\":%d,\"content\":[%s]}",
                       {format_arg_int(p.page), format_arg_int(p.size), format_arg_int(total), format_arg_str(content)});
}

void append(str& out, const str& item) {
    if (!out.empty()) out += ',';
    out += item;
}

// Without a search the total is the table's row count and the walk may stop at the end of the
// page. With one, the total is known only after each row has been tested, so the walk runs through
// the whole table. The counter n includes matches on earlier pages: page 2 of size 10 passes over
// n 0 to 9, renders 10 to 19 and, without a search, stops once n reaches 20.
void block_history(rest_reply& reply, const str& query) {
    paging p = paging_of(query);
    bool searching = !p.search.empty();
    int total = searching ? 0 : blocklist::rows.size();
    long n = 0;
    str out;
    for (int row = blocklist::rows.last(); row > 0; row = blocklist::rows.prev(row)) {
        // A hit in either address keeps the row; it is dropped only when both finds return a
        // negative position.
        if (searching && blocklist::rows.get(row, blocklist::remote).find(p.search) < 0 &&
            blocklist::rows.get(row, blocklist::local).find(p.search) < 0)
            continue;
        if (searching) total++;
        if (n >= p.first() && n < p.end())
            append(out, format_text("{\"id\":%d,\"type\":%j,\"local\":%j,\"remote\":%j,\"duration\":%j,\"attempts\":%j,"
                                    "\"time\":%j}",
                                    {format_arg_int(row), format_arg_str(blocklist::rows.get(row, blocklist::type)),
                                     format_arg_str(blocklist::rows.get(row, blocklist::local)),
                                     format_arg_str(blocklist::rows.get(row, blocklist::remote)),
                                     format_arg_int(blocklist::rows.get(row, blocklist::duration).to_int()),
                                     format_arg_int(blocklist::rows.get(row, blocklist::attempts).to_int()),
                                     format_arg_str(blocklist::rows.get(row, blocklist::stamp))}));
        n++;
        if (!searching && n >= p.end()) break;
    }
    reply.json_ok(envelope(p, total, out));
}

void connection_log(rest_reply& reply, const str& query) {
    paging p = paging_of(query);
    std::vector<int> rows;
    bool filter = false;
    if (p.search.empty()) {
        for (int row = connections::rows.last(); row > 0; row = connections::rows.prev(row)) rows.push_back(row);
    } else if (is_ip_literal(p.search)) {
        // Parsing the address and printing it again means the exact lookup uses the printed form,
        // not the spelling typed by the user.
        str adr = ip_adr_from_text(p.search);
        for (int row : connections::rows.find_all(connections::remote, ip_adr_to_text(adr, adr.length() == 16))) rows.push_back(row);
        // Brings the hits into the last-to-first order of the other two branches, taking find_all
        // to list rows in ascending order.
        std::reverse(rows.begin(), rows.end());
    } else {
        filter = true;
        for (int row = connections::rows.last(); row > 0; row = connections::rows.prev(row)) rows.push_back(row);
    }
    // The collected list is already the exact result unless a filter is still to run, so only the
    // filtered case counts row by row.
    int total = filter ? 0 : int(rows.size());
    long n = 0;
    str out;
    for (int row : rows) {
        if (filter) {
            if (connections::rows.get(row, connections::remote).to_lower().find(p.search) < 0) continue;
            total++;
        }
        if (n >= p.first() && n < p.end())
            append(out, format_text("{\"id\":%d,\"local\":%j,\"remote\":%j,\"count\":%j,\"time\":%j}",
                                    {format_arg_int(row), format_arg_str(connections::rows.get(row, connections::local)),
                                     format_arg_str(connections::rows.get(row, connections::remote)),
                                     format_arg_int(connections::rows.get(row, connections::count).to_int()),
                                     format_arg_str(connections::rows.get(row, connections::time))}));
        n++;
        if (!filter && n >= p.end()) break;
    }
    reply.json_ok(envelope(p, total, out));
}

// With an id, the row supplies the address and mask, and both the live entry and the row go.
// Without one, the query itself names a live entry, and neither the accesslist rows nor the event
// log are touched. The answer is true even when nothing matched.
void remove_entry(const rest_call& request, rest_reply& reply) {
    str id, adr, port, mask, type;
    query_args5(request.query, "id", id, "adr", adr, "port", port, "mask", mask, "type", type);
    if (!id.empty()) {
        int row = id.to_int();
        if (row > 0 && accesslist::rows.exists(row)) {
            str text = accesslist::rows.get(row, accesslist::adr);
            extlog_add_system(request.origin(), format_text("Remove access list entry %s", {format_arg_str(text)}));
            ip_port address(ip_adr_from_text(hostport_host(text)), hostport_port(text).to_int());
            // Must come before delete_row, since the mask is still read from the row here.
            access_list_remove(address, accesslist::rows.get(row, accesslist::mask).to_int(), 0);
            accesslist::rows.delete_row(row);
        }
    } else {
        // Other types give 0 and are stopped by the next check, so list 0, which the branch above
        // uses, cannot be reached from here.
        int list = type == "udp" ? 1 : type == "tcp" ? 2 : type == "http" ? 3 : 0;
        if (list > 0) access_list_remove(ip_port(ip_adr_from_text(adr), port.to_int()), mask.to_int(), list);
    }
    reply.json_ok(str("true"));
}

// One request may carry several addresses, separated by spaces in "ip", which share the netmask,
// type and comment. Unusable words are skipped without failing the rest, and the answer is true
// either way.
void write_entries(const rest_call& request, rest_reply& reply) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"ip", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"netmask", rest_field_type::string},
                         {"type", rest_field_type::string},
                         {"comment", rest_field_type::string}},
                        json, error))
        return reply.body_refused(error);
    // A forgotten prefix length must not block every address (the
    // administrators' too) nor white-list the whole Internet: without one the
    // entry covers the one address; an explicit "0" still means every address.
    bool whole = !json.has_string(str("netmask"));
    int bits = json.get_string(str("netmask")).to_int();
    // Only the exact text "true" allows; a missing type or other text makes a blocking entry.
    bool allow = json.get_string(str("type")) == "true";
    str comment = json.get_string(str("comment"));
    for (const str& word : str_split(json.get_string(str("ip")), ' ', -1)) {
        // The address reader takes any text; only an address literal names one.
        if (word.empty() || !is_ip_literal(word)) continue;
        str adr = ip_adr_from_text(word);
        bool v6 = adr.length() == 16;
        if (adr.length() != 4 && !v6) continue;
        int length = whole ? (v6 ? 128 : 32) : bits;
        if (length < 0 || length > (v6 ? 128 : 32)) continue;
        str text = ip_adr_to_text(adr, v6), mask(length);
        int row = accesslist::rows.find(accesslist::adr, text, accesslist::mask, mask);
        if (row > 0) {
            extlog_add_system(request.origin(), format_text("Update access list entry %s", {format_arg_str(text)}));
        } else {
            extlog_add_system(request.origin(), format_text("Create access list entry %s", {format_arg_str(text)}));
            row = accesslist::rows.new_row(false);
            accesslist::rows.set(row, accesslist::adr, text, false, false);
            accesslist::rows.set(row, accesslist::mask, mask, false, false);
        }
        // The row must exist by now, because its number goes into the live list with the entry.
        access_list_manual_set(ip_port(adr, 0), length, allow, unsigned(row));
        accesslist::rows.set(row, accesslist::comment, comment, false, false);
        accesslist::rows.set(row, accesslist::type, str(allow ? "true" : "false"), true, true);
    }
    reply.json_ok(str("true"));
}

}  // namespace

// The permission check precedes the dispatch, so it covers reads too. An unknown or missing GET
// type falls through to the entry list. POST and PUT share one writer, which creates or updates
// depending on what is stored.
void rest_system_access(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        str type;
        query_args1(request.query, "type", type);
        if (type == "ipadr") return reply.json_ok(access_list_counts_json());
        if (type == "blocklist") return block_history(reply, request.query);
        if (type == "connections") return connection_log(reply, request.query);
        return reply.json_ok(access_list_entries_json());
    }
    if (request.method == "DELETE") return remove_entry(request, reply);
    if (request.method == "POST" || request.method == "PUT") return write_entries(request, reply);
    reply.unsupported_text(str("REST: Unsupported call"));
}
