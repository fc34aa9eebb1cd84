/*
 * Lists, writes and deletes the outbound entries of a queue, which are rows of the outbounds table
 * with the queue's id in the user column. rest_acd_outbound works out who is asking and picks the
 * handler by method; agents of the queue get only the listing. An id sent by a client is used only
 * after entry_of has tied its row to the queue. Writing and deleting both change the table first
 * and then call acd_callback_notification_update.
 */
#include "rest/queue_outbound_list.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/columns/outbounds.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_callback_notify.h"
#include "rest/queue_call_records.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_session.h"
#include <algorithm>
#include <cstdint>

namespace {

// The queues share one table, so an id alone could name an entry of another queue. The comparison
// with the user column keeps each request within its own queue.
bool entry_of(int row, int queue) {
    return row > 0 && outbounds::rows.exists(row) && outbounds::rows.get(row, outbounds::user).to_int() == queue;
}

// An empty or unknown filter ends at the last line and takes the entries still open, which means
// those with a status other than "Ok" or "Error".
bool filter_takes(const str& filter, const str& number, int row) {
    str status = outbounds::rows.get(row, outbounds::status);
    bool done = status == "Ok" || status == "Error";
    if (filter == "all") return true;
    if (filter == "number") return outbounds::rows.get(row, outbounds::number) == number;
    if (filter == "done") return done;
    if (filter == "ok") return status == "Ok";
    if (filter == "error") return status == "Error";
    return !done;
}

// An id overrides the filter and the number: the result is that one row, or nothing if it is not
// an entry of this queue.
int_set selection(int queue, const str& id, const str& filter, const str& number) {
    if (!id.empty()) {
        int row = id.to_int();
        return entry_of(row, queue) ? int_set(row) : int_set();
    }
    int_set out;
    for (int row : outbounds::rows.find_all(outbounds::user, str(queue), outbounds::pos, str()))
        if (filter_takes(filter, number, row)) out.insert(row);
    return out;
}

// The key starts with a comma, so this fits only after a first member has been written.
void optional_member(str& out, const char* key, const str& value) {
    if (value.empty()) return;
    out += key;
    rest_json_append(out, value);
}

str entry_json(int row) {
    auto cell = [&](column c) { return outbounds::rows.get(row, c); };
    str out("{\"id\":");
    out += str(row);
    out += ",\"number\":";
    rest_json_append(out, cell(outbounds::number));
    out += ",\"name\":";
    rest_json_append(out, cell(outbounds::name));
    out += ",\"status\":";
    rest_json_append(out, cell(outbounds::status));
    optional_member(out, ",\"time\":", cell(outbounds::time));
    optional_member(out, ",\"ani\":", cell(outbounds::ani));
    optional_member(out, ",\"attempts\":", cell(outbounds::atts));
    int agent = cell(outbounds::agent).to_int();
    // Agent 0 means that none is set; the member is then left out and no account name is looked
    // up.
    if (agent != 0) optional_member(out, ",\"agent\":", account_name(agent));
    optional_member(out, ",\"wait\":", cell(outbounds::wait));
    optional_member(out, ",\"note\":", cell(outbounds::note));
    optional_member(out, ",\"priority\":", cell(outbounds::priority));
    out += '}';
    return out;
}

// The answer has two shapes: without a page it is the bare number of matching entries, with a page
// it is an array of entries.
void list(rest_reply& reply, int queue, const str& query) {
    str id, filter, number, page_text, size_text;
    query_args5(query, "id", id, "filter", filter, "number", number, "page", page_text, "size", size_text);
    // Asking for an id forces the array form, so an id that does not match gives an empty array
    // and not a count of 0.
    if (!id.empty()) page_text = size_text = str("1");
    int_set rows = selection(queue, id, filter, number);
    if (page_text.empty()) return reply.json_ok(str(long(rows.size())));
    // A negative size lists nothing; the window's bounds never wrap.
    int64_t size = std::min<int64_t>(size_text.to_int(), queue_records_page_most);
    // Page 3 with size 20 starts at index 40 and ends with index 59. Page 0 or below gives a start
    // under 0, which skips nothing and so shows the same rows as page 1.
    int64_t from = (int64_t(page_text.to_int()) - 1) * size, index = 0, listed = 0;
    str out("[");
    for (int row : rows) {
        if (listed >= size) break;
        if (index++ < from) continue;
        if (listed++) out += ',';
        out += entry_json(row);
    }
    out += ']';
    reply.json_ok(out);
}

// The members a POST writes, with the column each goes to.
struct written_member {
    const char* name;
    column target;
    bool phone_number;
};

// Without an id a new entry is made, which must have a number; with an id the entry is changed,
// and members that are absent keep their stored values.
void post(rest_reply& reply, int queue, const str& body, const str& query) {
    json_value request;
    rest_body_error error;
    // Members of other types are passed over, as they always were; only
    // strings are written, each within the limits of free text.
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"number", rest_field_type::string_or_number},
                         {"name", rest_field_type::string_or_number},
                         {"time", rest_field_type::string_or_number},
                         {"attempts", rest_field_type::string_or_number},
                         {"note", rest_field_type::string_or_number},
                         {"priority", rest_field_type::string_or_number},
                         {"wait", rest_field_type::string_or_number},
                         {"status", rest_field_type::string_or_number},
                         {"ani", rest_field_type::string_or_number}},
                        request, error))
        return reply.body_refused(error);
    str id;
    query_args1(query, "id", id);
    int row = 0;
    if (id.empty()) {
        // This check comes before new_row, so a refused request leaves no row behind.
        if (request.get_string(str("number")).empty()) return reply.not_found();
    } else {
        row = id.to_int();
        if (!entry_of(row, queue)) return reply.not_found();
    }
    int tenant = account_domain_id(queue);
    if (row == 0) {
        row = outbounds::rows.new_row(false);
        // Ties the new row to the queue; without this entry_of would not accept its id later.
        outbounds::rows.set(row, outbounds::user, str(queue), false);
    }
    // Only these columns can be written from the body. The user column is not among them, so a
    // request cannot move an entry to another queue.
    const written_member members[] = {
        {"number", outbounds::number, true}, {"ani", outbounds::ani, true},
        {"name", outbounds::name, false},     {"time", outbounds::time, false},
        {"note", outbounds::note, false},     {"priority", outbounds::priority, false},
        {"wait", outbounds::wait, false},     {"status", outbounds::status, false},
        {"attempts", outbounds::atts, false},
    };
    for (const written_member& m : members) {
        str name(m.name);
        if (!request.has_string(name)) continue;
        str value = request.get_string(name);
        outbounds::rows.set(row, m.target, m.phone_number ? account_normalize_phone_number(tenant, value) : value,
                            false);
    }
    // The cells are set one by one and the row is saved once at the end, before the notification
    // update, which should find the finished entry.
    outbounds::rows.save_row(row);
    acd_callback_notification_update(tenant, queue);
    // The row number is the id that later requests pass to change or delete this entry.
    reply.json_ok(str(row));
}

// Deletes one entry per request and needs its id; filters are not looked at here.
void delete_entry(rest_reply& reply, int queue, const str& query) {
    str id;
    query_args1(query, "id", id);
    int row = id.to_int();
    if (id.empty() || !entry_of(row, queue)) return reply.not_found();
    outbounds::rows.delete_row(row);
    acd_callback_notification_update(account_domain_id(queue), queue);
    reply.json_ok(str("true"));
}

}  // namespace

// An administrator is whoever request.user accepts for the queue's account. Otherwise the session
// must be at user level and its signed-in account on the queue's agent list. An agent who sends a
// POST or DELETE gets the same "not found" as an unknown method, not a denial.
void rest_acd_outbound(const rest_call& request, rest_reply& reply) {
    int queue = request.account;
    bool administrator = request.user(queue);
    bool agent = !administrator && rest_session(request.connection).level == session_level_user &&
                 request.signed_in_account() > 0 && acd_lists_agent(request.signed_in_account(), queue);
    if (!administrator && !agent) return reply.permission_denied();
    if (request.method == "GET") return list(reply, queue, request.query);
    if (administrator && request.method == "POST") return post(reply, queue, request.body, request.query);
    if (administrator && request.method == "DELETE") return delete_entry(reply, queue, request.query);
    reply.not_found();
}
