#include "rest/saml_login.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/lookup.h"
#include "config/columns/domains.h"
#include "core/escape.h"
#include "core/str.h"
#include "crypto/saml_check.h"
#include "rest/external_signin.h"
#include "rest/token_store.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "web/http_replies.h"

namespace {

const char success_page[] =
    "<!DOCTYPE html><html><body><script>if (window.opener) {window.opener.samlLogin(); window.close();}</script>"
    "</body></html>";

void refuse(rest_reply& reply) {
    reply.send(403, str("Forbidden"), str("application/json"), rest_refusal_body("saml_refused", str()));
}

}  // namespace

void saml_login_resource(const rest_call& request, rest_reply& reply) {
    if (request.method != "POST") {
        reply.not_found();
        return;
    }
    str marker("SAMLResponse=");
    int at = request.body.find(marker);
    if (at < 0) return refuse(reply);
    str xml = base64_decode(url_decode_form(request.body.substr(at + marker.length()), false));

    str host_name = request.host.field(0, ':').trim(str(" \t")).to_lower();
    int tenant = domain_find_by_name(host_name);
    // A system without the tenant has no certificate to check against.
    if (tenant <= 0) return refuse(reply);
    str settings = domains::rows.get(tenant, domains::sso_login_settings);

    str name_id, subject;
    saml_assertion_terms terms;
    if (!saml_check_assertion(xml, settings, name_id, subject, &terms)) return refuse(reply);
    int64_t now = int64_t(rest_now().seconds());
    if (!saml_terms_hold(terms, now, "https://" + request.host.trim(str(" \t")) + "/rest/system/samllogin"))
        return refuse(reply);
    if (!saml_assertion_id_fresh(terms.id, terms.not_on_or_after, now)) return refuse(reply);

    // The certificate is the tenant's own: it vouches for that tenant's people only.
    str session = email_sign_in(request.connection, name_id.trim(str(" \t\r\n")).to_lower(), tenant);
    if (session.empty() || session == "false") return refuse(reply);
    reply.send(200, str("Ok"), str("text/html; charset=UTF-8"), str(success_page));
}
