/*
 * Writes one made-up call into the call record tables from a JSON body: first the main row in cdr,
 * then a row for each element of the ext, ivr, trunk and recs arrays. The call id from the
 * required member i is what joins them: it goes into the main row and into the link cell of each
 * dependent row. The body's outer shape is checked before the first row is created. copy_members
 * moves the plain cells, while add_linked creates and ties the dependent rows.
 */
#include "rest/demo_records.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/recs.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "rest/rest_body.h"
#include "storage/disk_table.h"
#include "util/date_format.h"
#include "util/json.h"
#include <initializer_list>

namespace {

// Pairs a JSON member with its cell. The lists are spelled out at each call, so a member that is
// not listed is never stored.
struct copied {
    const char* member;
    column cell;
};

// The members of one element copied, in order, into the cells of their names:
// only those the element holds as strings.
void copy_members(disk_table& table, int row, const json_value& element, std::initializer_list<copied> cells) {
    // A number or a null is skipped like a missing member: "f" given as 41 leaves the cell unset,
    // while "41" in quotes is stored.
    for (const copied& c : cells)
        if (element.has_string(str(c.member))) table.set(row, c.cell, element.get_string(str(c.member)), false);
}

// Every element of the array member becomes a row of the tenant linked to the
// call id; an element that is no object keeps only those two cells.
void add_linked(const json_value& body, const char* name, disk_table& table, column tenant_cell, column link_cell,
                int tenant, const str& call_id, std::initializer_list<copied> cells) {
    // A missing array is no error, so a body with just the main record is accepted.
    if (!body.has_array(str(name))) return;
    for (const json_value& element : body.get_array(str(name)).array_items()) {
        int row = table.new_row(false);
        table.set(row, tenant_cell, str(tenant), false);
        copy_members(table, row, element, cells);
        // The link is set last, and it is the only set of the row that passes true. Cells added
        // later belong above it.
        table.set(row, link_cell, call_id, true);
    }
}

}  // namespace

void rest_domain_demo(const rest_call& request, rest_reply& reply) {
    const str& word = request.segment(4);
    // This needs the system administrator, although the path and the rows belong to a tenant.
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "POST" || word != "cdr") return reply.unsupported_text(str("REST: Unsupported call"));
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"i", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"ext", rest_field_type::array, field_limit::json_document},
                         {"ivr", rest_field_type::array, field_limit::json_document},
                         {"trunk", rest_field_type::array, field_limit::json_document},
                         {"recs", rest_field_type::array, field_limit::json_document}},
                        json, error))
        return reply.body_refused(error);
    str call_id = json.get_string(str("i"));
    int row = cdr::rows.new_row(false);
    cdr::rows.set(row, cdr::d, str(request.tenant), false);
    copy_members(cdr::rows, row, json, {{"f", cdr::f}, {"t", cdr::t}, {"ca", cdr::ca}, {"r", cdr::r}});
    // t0 stands apart from the copied members because a second cell is derived from it. Without t0
    // the main row gets no y either.
    if (json.has_string(str("t0"))) {
        str t0 = json.get_string(str("t0"));
        cdr::rows.set(row, cdr::t0, t0, false);
        int64_t seconds = int64_t(usec_time::from_seconds_text(t0).seconds());
        // The day is taken in the tenant's time zone, not in UTC. A t0 of 84600 is 23:30 UTC on
        // the first day of the epoch, but for a tenant two hours ahead it is 01:30 on the second
        // day, and y gets that second day.
        cdr::rows.set(row, cdr::y, format_date_yyyymmdd(seconds, timezone_of_domain(request.tenant)), false);
    }
    copy_members(cdr::rows, row, json, {{"t1", cdr::t1}, {"t2", cdr::t2}, {"cb", cdr::cb}});
    // As in add_linked, the call id is the last cell set and the one passed with true.
    cdr::rows.set(row, cdr::i, call_id, true);
    // The element's own i goes into cdre::i and is separate from the call id, which goes into cid.
    add_linked(json, "ext", cdre::rows, cdre::d, cdre::cid, request.tenant, call_id,
               {{"i", cdre::i},       {"f", cdre::f},   {"t", cdre::t},   {"o", cdre::o},     {"u", cdre::u},
                {"r", cdre::r},       {"idle", cdre::idle}, {"s", cdre::s}, {"sd", cdre::sd},  {"c", cdre::c},
                {"e", cdre::e},       {"p", cdre::p},   {"vq", cdre::vq}, {"ct", cdre::ct},   {"dl", cdre::dl},
                {"ua", cdre::ua},     {"dtmf", cdre::dtmf}, {"y", cdre::y}, {"xc", cdre::xc}});
    add_linked(json, "ivr", cdri::rows, cdri::d, cdri::cid, request.tenant, call_id,
               {{"y", cdri::y},   {"u", cdri::u},   {"e", cdri::e},   {"f", cdri::f},   {"t", cdri::t},
                {"l", cdri::l},   {"s", cdri::s},   {"di", cdri::di}, {"dr", cdri::dr}, {"dt", cdri::dt},
                {"dh", cdri::dh}, {"dl", cdri::dl}, {"r", cdri::r},   {"ic", cdri::ic}});
    add_linked(json, "trunk", cdrt::rows, cdrt::d, cdrt::cid, request.tenant, call_id,
               {{"f", cdrt::f},   {"t", cdrt::t},       {"o", cdrt::o},   {"r", cdrt::r},   {"l", cdrt::l},
                {"i", cdrt::i},   {"u", cdrt::u},       {"s", cdrt::s},   {"c", cdrt::c},   {"e", cdrt::e},
                {"k", cdrt::k},   {"p", cdrt::p},       {"vq", cdrt::vq}, {"dtmf", cdrt::dtmf}, {"y", cdrt::y},
                {"x", cdrt::x},   {"tc", cdrt::tc},     {"mos", cdrt::mos}});
    // Recordings keep the call id in c, where the three tables above use cid.
    add_linked(json, "recs", recs::rows, recs::d, recs::c, request.tenant, call_id,
               {{"t", recs::t}, {"f", recs::f}, {"a", recs::a}, {"e", recs::e}, {"s", recs::s}});
    reply.json_ok(str("true"));
}
