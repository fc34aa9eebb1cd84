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
#include "rest/rest_auth.h"
#include "rest/rest_replies.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "web/web_log.h"
#include "calls/call_records.h"

namespace {

const str col_iu("iu"), col_nolog("nolog"), col_from("from"), col_to("to"), col_ss("ss"),
    col_ia("ia");

// The columns in the order the clients expect them.
const char* const star_code_columns[] = {
    "code_park",          "code_retrieve",       "code_pickup",       "code_connect",       "code_return",
    "code_redial",        "code_cfr",            "code_cfaa",         "code_cfae",          "code_cfad",
    "code_cfat",          "code_cfbe",           "code_cfbd",         "code_cfne",          "code_cfnd",
    "code_bcide",         "code_bcidd",          "code_banoe",        "code_banod",         "code_dnde",
    "code_dndd",          "code_dndt",           "code_roomcleaned",  "code_agent_login",   "code_agent_logout",
    "code_agent_toggle",  "code_agent_jump_in",  "code_agent_jump_out", "code_agent_jump_toggle", "code_play_recs",
    "code_clrvm",         "code_intercom",       "code_govm",         "code_rec",           "code_transfer",
    "code_conf",          "code_trace",          "code_vme",          "code_vmd",           "code_barge",
    "code_listen",        "code_teach",          "code_mixin",        "code_white",         "code_black",
    "code_dnc",           "code_cat",            "code_page",         "code_seize",         "code_unseize",
    "code_readvm",        "code_callcell",       "code_wakeup",       "code_credit",        "code_cleanup",
    "code_c1",            "code_c2",             "code_c3",           "code_cm",            "code_sa",
    "record_start",       "record_end",          "park_call",         "end_call",           "code_ob",
    "code_echo",
};

void member(str& out, const char* key_and_colon, const str& value) {
    out += key_and_colon;
    rest_json_append(out, value);
}

// One entry per leg still up: a call held on two legs is listed twice.
void parked_calls(str& out, int orbit, usec_time now) {
    bool first = true;
    for (int call : cobjs.find_all(cobj_col::iu, orbit)) {
        if (!cobjs.get(call, cobj_col::nolog).empty()) continue;
        for (int leg : cobj_active_legs(call)) {
            if (legs.get(leg, leg_col::state) == "terminated") continue;
            if (!first) out += ',';
            first = false;
            int owner = cobjs.get(call, cobj_col::ia);
            member(out, "{\"callerid\":", orbit_parked_caller(call));
            member(out, ",\"from\":", cobjs.get(call, cobj_col::from));
            member(out, ",\"to\":", cobjs.get(call, cobj_col::to));
            out += ",\"duration\":";
            out += str(usec_time::diff_seconds_u(now.value(), usec_time::from_seconds_text(cobjs.text(call, cobj_col::ss))));
            member(out, ",\"owner\":", owner > 0 && users::rows.exists(owner) ? account_name(owner) : str());
            out += '}';
        }
    }
}

}  // namespace

void rest_user_orbits(const rest_call& request, rest_reply&) {
    http_request& c = request.connection;
    int account = request.account;
    const str& method = request.method;
    if (!rest_check_user(c, account)) return rest_permission_denied(c);
    int tenant = account_domain_id(account);
    if (method != "GET") {
        LOG_WEB(log_webserver, 4, tenant, str("REST: Unsupported call for park orbits"));
        return rest_not_found(c);
    }
    // The clock the calls' state times are written by, once for the whole reply.
    usec_time now = call_phases_now();
    str out("[");
    bool first = true;
    for (int orbit : accounts_find_active(users_domain, str(tenant), users_type, orbits_table_name)) {
        if (!blf_or_pickup_permitted(tenant, orbit, account)) continue;
        if (!first) out += ',';
        first = false;
        member(out, "{\"name\":", account_name(orbit));
        member(out, ",\"display\":", account_display_name(orbit));
        out += ",\"calls\":[";
        parked_calls(out, orbit, now);
        out += "]}";
    }
    out += ']';
    rest_json_ok(c, out);
}

void rest_user_starcodes(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    int account = request.account;
    const str& method = request.method;
    if (!rest_check_user(c, account)) return reply.permission_denied();
    if (method != "GET") return reply.unsupported_text(str("REST: Unsupported call for star codes"));
    int tenant = account_domain_id(account);
    str out("{");
    bool first = true;
    for (const char* column : star_code_columns) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, str(column));
        out += ':';
        rest_json_append(out, domains::rows.get(tenant, column_named(domains::rows, str(column))));
    }
    out += '}';
    reply.json_ok(out);
}
