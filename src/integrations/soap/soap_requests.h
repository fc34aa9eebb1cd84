// What the management requests of the SOAP API share: their children read by
// local name, the response pieces, the SOAP log lines with secrets masked, and
// the tenant and account a request names (tenant names matched exactly).
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

// One child element of a request: local name (lower-cased when asked), value
// with entities resolved, and the raw content.
struct soap_child {
    str name;
    str value;
    str raw;
};
enum class soap_names { as_given, lower_cased };
// The children in order; with lower_cased, empty local names are skipped.
std::vector<soap_child> soap_children(const str& content, soap_names names);

str soap_index(int id);
str soap_ok(bool ok);
// The response element around its pieces, in the API's envelope.
str soap_response(const char* element, const str& pieces);

// Category SOAP, object id 0.
void soap_log(int level, const str& text, const str& detail = str());
// "Invalid SOAP message" [5], with the request content (secrets masked) from
// level 7 on.
void soap_log_invalid(const str& content);
// The request content as a SOAP log line's detail: masked, and only from
// level 7 on (at the default level a line stays one line).
str soap_log_detail(const str& content);
// Whether the element or column name (lower case) holds a secret.
bool soap_secret_name(const str& lower_name);
// The value as a log line may show it.
str soap_shown_value(const str& lower_name, const str& value);
// "Other parameter %s, %s" [9].
void soap_log_other_parameter(const str& name, const str& value);

// A tenant named by a request: its exact name, in any letter case. A name no
// tenant has is no tenant: the fallback that serves a request's Host would
// make a typo act on the default tenant.
int soap_tenant(const str& name);
// The enabled account of "name@tenant", its tenant part found as above.
int soap_account_at(const str& address);
