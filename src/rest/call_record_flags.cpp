/*
 * Lets apps set the cb column of call records, the one the history lists read as missed.
 * rest_account_update_cdrs checks the session and the body, then flag_records selects records in
 * two ways, by the pair of parties and by call id. may_flag decides about each record before it is
 * written.
 */
#include "rest/call_record_flags.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "storage/disk_table.h"
#include "util/json.h"

namespace {

// A user changes only the records of calls it took part in; a tenant
// administrator every record of the tenant.
bool may_flag(int account, bool administrator, int record) {
    if (administrator) return true;
    // Taking part means having a cdre row of this account under the record's call id.
    return cdre::rows.find(cdre::cid, cdr::rows.get(record, cdr::i), cdre::u, str(account)) > 0;
}

void flag_records(int tenant, int account, bool administrator, const json_value& object) {
    str tenant_text(tenant);
    str calledback = object.get_string(str("calledback"));
    // Both parties must match in this direction; a call from B to A is not found by a body with
    // from A and to B.
    for (int record : cdr::rows.find_all(cdr::d, tenant_text, cdr::f, object.get_string(str("from")), cdr::t,
                                         object.get_string(str("to"))))
        if (may_flag(account, administrator, record)) cdr::rows.set(record, cdr::cb, calledback, true);
    if (!object.has_array(str("viewedcdrs"))) return;
    for (const json_value& item : object.get_array(str("viewedcdrs")).array_items()) {
        // Entries that are no strings are passed over, and the rest still apply.
        if (item.type() != json_type_string) continue;
        // Runs after the marking by parties, so a record selected in both ways ends up as false.
        for (int record : cdr::rows.find_all(cdr::d, tenant_text, cdr::i, item.text_value()))
            if (may_flag(account, administrator, record)) cdr::rows.set(record, cdr::cb, str("false"), true);
    }
}

}  // namespace

void rest_account_update_cdrs(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    // There is nothing to read here; a GET gets an empty object.
    if (request.method == "GET") return reply.json_ok(str("{}"));
    if (request.method != "POST") {
        return reply.unsupported_text(str("REST: Unsupported call"));
    }
    json_value object;
    rest_body_error error;
    // Members beside the four are text within their limits, or the body is refused.
    if (!rest_body_read(request.body, rest_body_shape::object, {}, object, error) ||
        !rest_members_check(object,
                            {{"to", rest_field_type::string, field_limit::free_text},
                             {"from", rest_field_type::string, field_limit::free_text},
                             {"calledback", rest_field_type::string, field_limit::free_text},
                             {"viewedcdrs", rest_field_type::array}},
                            error))
        return reply.body_refused(error);
    flag_records(request.tenant, request.account, request.tenant_admin(), object);
    reply.json_ok(str("true"));
}
