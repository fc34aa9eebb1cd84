#include "script/js_service_natives.h"
#include "calls/web_links.h"
#include "clients/email_compose.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include "util/address.h"
#include <algorithm>
#include <duktape.h>

provider<str(const str&, int, int)> script_web_file("script_web_file", provider_need::required);

namespace {

// A header value on one line: CR and LF would start headers of their own.
str header_value(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        out.append_char(c == '\r' || c == '\n' ? ' ' : c);
    }
    return out;
}

email_attachment_list attachments_of(duk_context* ctx) {
    email_attachment_list list;
    duk_get_prop_string(ctx, 0, "attachments");
    if (duk_is_array(ctx, -1)) {
        duk_size_t n = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < n; i++) {
            duk_get_prop_index(ctx, -1, duk_uarridx_t(i));
            if (duk_is_object(ctx, -1)) {
                email_attachment a;
                a.name = header_value(js_get_prop_str(ctx, -1, "name"));
                a.type = header_value(js_get_prop_str(ctx, -1, "type"));
                duk_get_prop_string(ctx, -1, "content");
                a.content = js_get_bytes(ctx, -1);
                duk_pop(ctx);
                if (a.type.empty()) a.type = str("application/octet-stream");
                list.push_back(a);
            }
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
    return list;
}

}  // namespace

duk_ret_t js_email(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "system.email: no object given");
    duk_get_prop_string(ctx, 0, "domain");
    int tenant = script_tenant_argument(ctx, -1);
    duk_pop(ctx);
    script_require_tenant(ctx, "email", tenant);
    str to = js_get_prop_str(ctx, 0, "to");
    if (to.empty()) {
        duk_push_false(ctx);
        return 1;
    }
    email_header_list headers;
    bool html = js_get_prop_bool(ctx, 0, "html", false);
    email_headers_set(str("Content-Type"), str(html ? "text/html" : "text/plain"), headers, true);
    email_headers_set(str("Subject"), header_value(js_get_prop_str(ctx, 0, "subject")), headers, true);
    duk_get_prop_string(ctx, 0, "body");
    str body = js_get_bytes(ctx, -1);
    duk_pop(ctx);
    duk_push_boolean(ctx, email_send_to_address(tenant, to, body, headers, attachments_of(ctx)));
    return 1;
}

duk_ret_t js_get_page(duk_context* ctx) {
    str name = js_get_str(ctx, 0);
    int tenant = script_tenant_argument(ctx, 1);
    script_require_tenant(ctx, "getPage", tenant);
    // The web file store keeps a tenant's own pages in a folder of the
    // tenant's name: another tenant's folder is not the script's to read.
    int own = script_tenant(ctx);
    int slash = name.find('/'), backslash = name.find('\\');
    int cut = slash < 0 ? backslash : backslash < 0 ? slash : std::min(slash, backslash);
    if (own != 0 && cut > 0) {
        int named = domain_find_by_name_exact(name.left(cut).trim(str(" \t\r\n")));
        if (named > 0 && named != own)
            script_refuse(ctx, "getPage", format_text("%s is not one of the tenant's files", {format_arg_str(name)}));
    }
    int account = duk_is_null_or_undefined(ctx, 2) ? 0 : script_account_argument(ctx, 2, tenant);
    if (account != 0) script_require_account(ctx, "getPage", account);
    if (account != 0 && account_domain_id(account) != tenant) account = -1;
    str text = account >= 0 && !name.empty() ? script_web_file(name, tenant, account) : str();
    js_push_str(ctx, text);
    return 1;
}

duk_ret_t js_pbx_address(duk_context* ctx) {
    int tenant = script_tenant_argument(ctx, 0);
    script_require_tenant(ctx, "pbxAddress", tenant);
    js_push_str(ctx, web_base_url(tenant));
    return 1;
}

duk_ret_t js_get_ip(duk_context* ctx) {
    str text = js_get_str(ctx, 0);
    // An address only: a name would read as 0.0.0.0.
    if (text.empty() || host_needs_dns(text)) return 0;
    str raw = ip_adr_from_text(text);
    str own = get_ip_adr(raw);
    if (own.empty()) return 0;
    js_push_str(ctx, ip_adr_to_text(own, false));
    return 1;
}

duk_ret_t js_mac_info(duk_context* ctx) {
    // The machine's identity is the system's, not a tenant's.
    script_require_system(ctx, "macInfo");
    js_push_str(ctx, get_mac_info());
    return 1;
}
