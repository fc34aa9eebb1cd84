#include "rest/ringtone_lists.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "rest/rest_replies.h"
#include "config/accounts.h"
#include "config/columns/trunks.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "web/web_log.h"

provider<str(int tenant, const str& language)> ringtone_list_json("ringtone_list_json", provider_need::required);

namespace {

void reply_list(rest_reply& reply, int tenant, const str& language) {
    reply.json_ok(ringtone_list_json(tenant, language));
}

bool is_true(const str& cell) { return cell.to_lower() == "true"; }

// The ring tone lists are only read: a caller of another method is told so,
// whatever its level (anyone may ask for the system's list).
void read_only(const rest_call& request, rest_reply& reply) {
    LOG_LIMITED_WITH_DOMAIN(log_webserver, 4, request.tenant, request.address(),
                            format_text("REST: %s of the ring tone list refused: it is only read (GET)",
                                        {format_arg_str(request.method)}));
    reply.not_found();
}

}  // namespace

void rest_system_ringtones(const rest_call& request, rest_reply& reply) {
    const str& language = request.segment(3);
    // The sign-in and portal pages list the tones before anyone has logged in.
    if (request.method != "GET") return read_only(request, reply);
    reply_list(reply, 0, language);
}

void rest_domain_ringtones(const rest_call& request, rest_reply& reply) {
    const str& language = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return read_only(request, reply);
    reply_list(reply, request.tenant, language);
}

void rest_user_ringtones(const rest_call& request, rest_reply& reply) {
    const str& language = request.segment(4);
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method != "GET") {
        LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for user")));
        return reply.refuse(404, "unsupported", str());
    }
    reply_list(reply, tenant, language);
}

void rest_system_trunks(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("system admins"));
    str out;
    for (int row = trunks::rows.first(); row > 0; row = trunks::rows.next(row)) {
        if (!out.empty()) out += ',';
        out += format_text("\"%d\":{\"name\":%j,\"type\":%j,\"domain\":%d,\"disabled\":%s,\"global\":%s}",
                           {format_arg_int(row), format_arg_str(trunks::rows.get(row, trunks::name)),
                            format_arg_str(trunks::rows.get(row, trunks::type)),
                            format_arg_int(trunks::rows.get(row, trunks::domain).to_int()),
                            format_arg_cstr(is_true(trunks::rows.get(row, trunks::dis)) ? "true" : "false"),
                            format_arg_cstr(is_true(trunks::rows.get(row, trunks::global)) ? "true" : "false")});
    }
    reply.json_ok("{" + out + "}");
}
