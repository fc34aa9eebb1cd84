/*
 * Builds two read-only JSON replies for an extension: the park orbits of its tenant with the calls
 * parked in them, and the tenant's star codes. Both handlers check the user's right to the account
 * first, then the method, and take the tenant from the account, so a request cannot name a foreign
 * one. The orbit list is filtered by the user's watch or pickup right and then descends from orbit
 * to call to leg. The JSON is appended piece by piece to one string, with values going through
 * rest_json_append.
 */
#include "rest/user_orbits.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/group/call_park.h"
#include "rest/rest_replies.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "web/web_log.h"
#include "calls/call_records.h"

namespace {

const str col_iu("iu"), col_nolog("nolog"), col_from("from"), col_to("to"), col_ss("ss"),
    col_ia("ia");

// The columns in the order the clients expect them.
const column star_code_columns[] = {
    domains::code_park, domains::code_retrieve, domains::code_pickup, domains::code_connect, domains::code_return,
    domains::code_redial, domains::code_cfr, domains::code_cfaa, domains::code_cfae, domains::code_cfad,
    domains::code_cfat, domains::code_cfbe, domains::code_cfbd, domains::code_cfne, domains::code_cfnd,
    domains::code_bcide, domains::code_bcidd, domains::code_banoe, domains::code_banod, domains::code_dnde,
    domains::code_dndd, domains::code_dndt, domains::code_roomcleaned, domains::code_agent_login,
    domains::code_agent_logout, domains::code_agent_toggle, domains::code_agent_jump_in, domains::code_agent_jump_out,
    domains::code_agent_jump_toggle, domains::code_play_recs, domains::code_clrvm, domains::code_intercom,
    domains::code_govm, domains::code_rec, domains::code_transfer, domains::code_conf, domains::code_trace,
    domains::code_vme, domains::code_vmd, domains::code_barge, domains::code_listen, domains::code_teach,
    domains::code_mixin, domains::code_white, domains::code_black, domains::code_dnc, domains::code_cat,
    domains::code_page, domains::code_seize, domains::code_unseize, domains::code_readvm, domains::code_callcell,
    domains::code_wakeup, domains::code_credit, domains::code_cleanup, domains::code_c1, domains::code_c2,
    domains::code_c3, domains::code_cm, domains::code_sa, domains::record_start, domains::record_end,
    domains::park_call, domains::end_call, domains::code_ob, domains::code_echo
};

// The key is appended as it stands, so the caller's literal carries the quotes, the colon and the
// leading brace or comma: "{\"name\":" opens an object and ",\"from\":" continues one. Only the
// value is passed through rest_json_append, so keys must be fixed text.
void member(str& out, const char* key_and_colon, const str& value) {
    out += key_and_colon;
    rest_json_append(out, value);
}

// One entry per leg still up: a call held on two legs is listed twice.
void parked_calls(str& out, int orbit, usec_time now) {
    bool first = true;
    // A call counts as parked here when its app_account is the orbit.
    for (int call : cobjs.find_all(cobj_col::app_account, orbit)) {
        // Calls marked private are left out entirely, even for users who may watch the orbit.
        if (!cobjs.get(call, cobj_col::private_call).empty()) continue;
        for (int leg : cobj_active_legs(call)) {
            if (legs.get(leg, leg_col::state) == "terminated") continue;
            // The flag lives outside both loops because the entries of all calls share one array;
            // a flag per call would lose the comma between two calls.
            if (!first) out += ',';
            first = false;
            int owner = cobjs.get(call, cobj_col::handling_account);
            member(out, "{\"callerid\":", orbit_parked_caller(call));
            member(out, ",\"from\":", cobjs.get(call, cobj_col::from));
            member(out, ",\"to\":", cobjs.get(call, cobj_col::to));
            out += ",\"duration\":";
            // Seconds since the call's accounting_start, measured against the one clock value of
            // the reply. A start of 1000 seconds and a now of 1065 seconds give 65.
            out += str(usec_time::diff_seconds_u(now.value(), usec_time::from_seconds_text(cobjs.text(call, cobj_col::accounting_start))));
            // The handling account may have been deleted while the call is parked, so its row is
            // checked before its name is read; without a valid owner the member stays, with an
            // empty string.
            member(out, ",\"owner\":", owner > 0 && users::rows.exists(owner) ? account_name(owner) : str());
            out += '}';
        }
    }
}

}  // namespace

void rest_user_orbits(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method != "GET") {
        LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for park orbits")));
        return reply.refuse(404, "unsupported", str());
    }
    // The clock the calls' state times are written by, once for the whole reply.
    usec_time now = call_phases_now();
    str out("[");
    bool first = true;
    for (int orbit : accounts_find_active(users_domain, str(tenant), users_type, orbits_table_name)) {
        // An orbit the user may neither watch nor pick up from is missing from the list, not shown
        // empty. The test stands before the comma, so a skipped orbit leaves no stray separator.
        if (!blf_or_pickup_permitted(tenant, orbit, request.account)) continue;
        if (!first) out += ',';
        first = false;
        member(out, "{\"name\":", account_name(orbit));
        member(out, ",\"display\":", account_display_name(orbit));
        // An orbit with no parked calls still appears, with an empty array.
        out += ",\"calls\":[";
        parked_calls(out, orbit, now);
        out += "]}";
    }
    out += ']';
    reply.json_ok(out);
}

void rest_user_starcodes(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for star codes"));
    int tenant = account_domain_id(request.account);
    str out("{");
    bool first = true;
    // Each column in the table yields a member whatever its value, so clients find the same keys
    // in the same order for every tenant. The key is the column's own name, which means that
    // renaming a column changes the reply.
    for (column code : star_code_columns) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, str(code.text));
        out += ':';
        // The tenant's id is also its row number in the domains table.
        rest_json_append(out, domains::rows.get(tenant, code));
    }
    out += '}';
    reply.json_ok(out);
}
