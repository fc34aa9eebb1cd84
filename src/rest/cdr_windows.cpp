#include "rest/cdr_windows.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/cdr_document.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "rest/tenant_calls.h"
#include "sip/address_texts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <vector>

namespace {

bool integer_text(const str& v) {
    str t = v.trim(str(" "));
    if (t.starts_with("-")) t = t.substr(1);
    if (t.empty()) return false;
    for (int i = 0; i < t.length(); i++)
        if (t.at(i) < '0' || t.at(i) > '9') return false;
    return true;
}

void append_value(str& out, const str& v) {
    if (integer_text(v)) out += v.trim(str(" "));
    else rest_json_append(out, v);
}

// The distinct values of a column of the leg rows of the call, in the order
// of their first appearance.
str leg_values(disk_table& legs, column call, column value, const str& call_id) {
    std::vector<str> seen;
    str out = "[";
    // The table's own cursor: no id set is made for a handful of legs.
    for (int row = legs.first_where(call, call_id); row > 0; row = legs.next_where(row)) {
        str v = legs.get(row, value);
        bool known = false;
        for (const str& s : seen) known = known || s == v;
        if (known) continue;
        if (!seen.empty()) out += ',';
        seen.push_back(v);
        append_value(out, v);
    }
    return out + "]";
}

// The window from-to of the walk that next gives the row after each one;
// rows without a call id use up their place.
template <typename walk_next>
str window(int first, const str& x, int tenant, int mask, bool system, walk_next next) {
    int from = x.field(0, '-').to_int(), to = x.field(1, '-').to_int();
    str out = "[";
    for (int row = first; row > 0; row = next(row)) {
        if (from >= 1) {
            from--;
            to--;
            continue;
        }
        if (to < 1) break;
        to--;
        if (cdr::rows.get(row, cdr::i).empty()) continue;
        if (out.length() > 1) out += ',';
        out += cdr_list_entry_json(row, tenant, mask, system);
    }
    return out + "]";
}

}  // namespace

str cdr_list_entry_json(int row, int tenant, int mask, bool system) {
    str call_id = cdr::rows.get(row, cdr::i);
    int domain = system ? cdr::rows.get(row, cdr::d).to_int() : tenant;
    str out = format_text("{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                          "\"end\":%j,\"rating\":%j,\"abandoned\":%j,\"available\":%j",
                          {format_arg_int(row), format_arg_str(call_id), format_arg_int(domain),
                           format_arg_str(mask_number_digits(cdr::rows.get(row, cdr::f), mask)),
                           format_arg_str(mask_number_digits(cdr::rows.get(row, cdr::t), mask)),
                           format_arg_str(cdr::rows.get(row, cdr::t0)), format_arg_str(cdr::rows.get(row, cdr::t1)),
                           format_arg_str(cdr::rows.get(row, cdr::t2)), format_arg_str(cdr::rows.get(row, cdr::r)),
                           format_arg_str(cdr::rows.get(row, cdr::ab)), format_arg_str(cdr::rows.get(row, cdr::av))});
    if (system) out += cdr_capture_present(row) ? ",\"pcap\":true" : ",\"pcap\":false";
    out += ",\"extensions\":" + leg_values(cdre::rows, cdre::cid, cdre::u, call_id);
    out += ",\"trunks\":" + leg_values(cdrt::rows, cdrt::cid, cdrt::i, call_id);
    return out + "}";
}

str cdr_window_json(int tenant, const str& x, int mask) {
    if (!tenant) return window(cdr::rows.last(), x, 0, 0, true, [](int row) { return cdr::rows.prev(row); });
    // Walked by the tenant's index alone: the no-log mark is read per row
    // instead of intersecting the tenant's records with every unmarked one.
    auto logged = [](int row) {
        while (row > 0 && !cdr::rows.get(row, cdr::n).empty()) row = cdr::rows.prev_where(row);
        return row;
    };
    return window(logged(cdr::rows.last_where(cdr::d, str(tenant))), x, tenant, mask, false,
                  [&](int row) { return logged(cdr::rows.prev_where(row)); });
}

void rest_system_cdr(const rest_call& request, rest_reply& reply) {
    const str& x = request.segment(3);
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    if (x == "count") return reply.json_ok(str(cdr::rows.row_count()));
    reply.json_ok(cdr_window_json(0, x, 0));
}

void rest_domain_cdr(const rest_call& request, rest_reply& reply) {
    const str& x = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    str own = str(request.tenant);
    str id_text;
    query_args1(request.query, "id", id_text);
    if (!id_text.empty()) {
        int id = id_text.to_int();
        if (!cdr::rows.exists(id) || cdr::rows.get(id, cdr::d) != own || !cdr::rows.get(id, cdr::n).empty())
            return reply.not_found();
        return reply.json_ok(cdr_document(request.tenant, id));
    }
    if (x == "count") return reply.json_ok(str(cdr::rows.count(cdr::d, own, cdr::n, str())));
    int mask = domains::rows.get(request.tenant, domains::lastdigits) == "true"
                   ? setting_value(setting_last_digits).to_int()
                   : 0;
    reply.json_ok(cdr_window_json(request.tenant, x, mask));
}
