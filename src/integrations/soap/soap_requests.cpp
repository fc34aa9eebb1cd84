/*
 * Gives the request handlers their common steps: splitting content into child elements, resolving
 * tenant and account names to ids, wrapping the answer and logging. Values bound for the log pass
 * through the masking helpers first, while the handlers themselves work with the unmasked ones.
 */
#include "integrations/soap/soap_requests.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/soap/soap_dispatch.h"
#include "util/xml.h"

std::vector<soap_child> soap_children(const str& content, soap_names names) {
    std::vector<soap_child> out;
    str rest = content;
    while (!rest.empty()) {
        // Takes the next element off the front of rest, which is what ends the loop.
        str piece = xml_next_element(rest);
        xml_element e(piece, 1);
        str name = xml_local_name(e.tag_name());
        if (names == soap_names::lower_cased) {
            name = name.to_lower();
            if (name.empty()) continue;
        }
        out.push_back(soap_child{name, e.content(), e.content_raw()});
    }
    return out;
}

str soap_index(int id) { return format_text("<Index>%d</Index>", {format_arg_int(id)}); }

str soap_ok(bool ok) { return str(ok ? "<Ok>true</Ok>" : "<Ok>false</Ok>"); }

// The pieces go in unchanged, so their values must already be escaped.
str soap_response(const char* element, const str& pieces) {
    str body("<");
    body += element;
    body += ">";
    body += pieces;
    body += "</";
    body += element;
    body += ">";
    return soap_envelope(body);
}

void soap_log(int level, const str& text, const str& detail) {
    if (log_enabled(log_soap, level)) log_message(log_soap, level, 0, text, detail);
}

void soap_log_invalid(const str& content) {
    if (log_enabled(log_soap, 5)) log_message(log_soap, 5, 0, str("Invalid SOAP message"), soap_log_detail(content));
}

// Below level 7 the content isn't even masked, which spares that work for a detail nobody would
// see.
str soap_log_detail(const str& content) { return log_enabled(log_soap, 7) ? soap_masked_body(content) : str(); }

str soap_shown_value(const str& lower_name, const str& value) {
    return soap_secret_name(lower_name) ? str("********") : value;
}

// The name must already be in lower case, because it also decides whether the value is masked.
void soap_log_other_parameter(const str& name, const str& value) {
    if (!log_enabled(log_soap, 9)) return;
    log_message(log_soap, 9, 0,
                format_text("Other parameter %s, %s", {format_arg_str(name), format_arg_str(soap_shown_value(name, value))}));
}

int soap_tenant(const str& name) { return domain_find_by_name_exact(name); }

int soap_account_at(const str& address) {
    int at = address.find('@');
    // Covers both a missing @ and an empty name before it. "100@acme" splits at 3 into alias "100"
    // and tenant "acme"; "@acme" gives 0.
    if (at <= 0) return 0;
    int tenant = soap_tenant(address.substr(at + 1));
    return tenant > 0 ? account_find_by_alias(tenant, address.left(at)) : 0;
}
