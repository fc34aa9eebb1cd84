/*
 * Serves a user's faxes over REST: a POST starts one from base64 page images, a GET reports how
 * far it has come, and a DELETE hangs it up. The Call-ID made for the POST is the client's only
 * handle; nothing is stored here between requests, so GET and DELETE each resolve it again through
 * own_fax_call. The permission check in rest_user_fax comes before all of them.
 */
#include "rest/fax_sending_resource.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_originator.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "sip/name_addr.h"
#include "util/encoding.h"
#include "util/json.h"
#include "web/web_log.h"
#include "calls/call_records.h"
#include <vector>

namespace {

void unsupported(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for user fax")));
    reply.refuse(404, "unsupported", str());
}

// A Call-ID names only a fax this account started in its own tenant.
int own_fax_call(int tenant, int account, const str& call_id) {
    // An empty Call-ID stops here, so the search never runs for calls whose column is blank.
    if (call_id.empty()) return 0;
    int call = cobjs.find(cobj_col::call_id, call_id);
    if (call <= 0) return 0;
    const fax_sending_state* fax = fax_sending_of(call);
    // A foreign tenant, a call that is no fax and another account's fax all give the same 0 as an
    // unknown Call-ID.
    if (cobjs.get(call, cobj_col::domain) != tenant || !fax || fax->account != account) return 0;
    return call;
}

str address(int account, const str& user, const str& host) {
    name_addr a = name_addr::from_uri(sip_uri::from_parts(str("sip"), user, host, str()));
    a.set_display_name(account_display_name(account));
    return a.to_text();
}

void start(rest_reply& reply, int tenant, int account, const str& body) {
    json_value v = json_value::from_text(body);
    str to = v.get_string(str("to"));
    // Refused before any call is made: there must be a destination and at least one page.
    if (!v.has_array(str("pages")) || to.empty() || v.get_array(str("pages")).array_items().empty())
        return unsupported(reply, tenant);
    std::vector<str> pages;
    int64_t bytes = 0;
    for (const json_value& page : v.get_array(str("pages")).array_items()) {
        // An item that is not a string becomes an empty page instead of being skipped, so the page
        // count still matches the client's array.
        pages.push_back(page.type() == json_type_string ? base64_decode(page.text_value()) : str());
        bytes += pages.back().length();
    }
    str host = domain_name(tenant);
    str from = address(account, account_name(account), host), destination = address(account, to, host);
    str call_id = new_call_id();
    int seconds = fax_time_allowance(bytes, int(pages.size()));
    {
        // The originator lives only in this block and is destroyed before the reply is written.
        call_originator originator = call_originator::create(account, from, destination, call_id);
        originator.start_fax(to, pages, seconds);
    }
    reply.json_ok(format_text("{\"callid\":%j}", {format_arg_str(call_id)}));
}

void progress(rest_reply& reply, int tenant, int account, const str& call_id) {
    int call = own_fax_call(tenant, account, call_id);
    // An ended, unknown or foreign fax is no error here: the client gets 200 with the Call-ID
    // alone and can tell by the absent "state".
    if (call <= 0)
        return reply.send(200, str("Ok"), str("application/json"),
                            format_text("{\"callid\":%j}", {format_arg_str(call_id)}));
    // No null test is needed, as own_fax_call returns only calls that have a fax state.
    json_value p = json_value::from_text(fax_sending_of(call)->progress);
    reply.send(200, str("Ok"), str("application/json"),
                 format_text("{\"callid\":%j,\"state\":%j,\"page\":%j,\"pages\":%j,\"percent\":%j,\"fax\":%j}",
                             {format_arg_str(call_id), format_arg_str(cobjs.get(call, cobj_col::state)),
                              format_arg_str(p.get_string(str("page"))), format_arg_str(p.get_string(str("pages"))),
                              format_arg_str(p.get_string(str("percent"))),
                              format_arg_str(p.get_string(str("state")))}));
}

}  // namespace

// Sending time at 9600 bits per second, plus 20 seconds a page and 30 for the call. 120000 bytes
// on 2 pages give 100 + 40 + 30 = 170. The division rounds down, so 1000 bytes on one page give 0
// + 20 + 30 = 50.
int fax_time_allowance(int64_t bytes, int pages) { return int(bytes * 8 / 9600) + 20 * pages + 30; }

void rest_user_fax(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    str call_id;
    query_args1(request.query, "callid", call_id);
    if (request.method == "POST") return start(reply, tenant, request.account, request.body);
    if (request.method == "GET") return progress(reply, tenant, request.account, call_id);
    if (request.method == "DELETE") {
        // The Call-ID comes from the client, so ownership is checked before the hangup.
        int call = own_fax_call(tenant, request.account, call_id);
        if (call <= 0) return unsupported(reply, tenant);
        call_object_hangup(call, 486, str("Busy Here"), true);
        return reply.json_ok(str("true"));
    }
    unsupported(reply, tenant);
}
