// The certificate hooks: the system tells the ACME script "acme.js" which
// names need a certificate made, refreshed, renewed or removed, and hands it
// the authority's HTTP challenge requests; the ACME protocol is the script's.
#pragma once
#include <vector>

class str;

// The body that answers the challenge request of that target ("" when the
// script gave no string).
str js_acme_challenge(const str& url);
// system.acme({operation, names}) once, with the names lower-cased.
void js_acme_operation(const std::vector<str>& names, const str& operation);
// system.acme once per name, in order.
void js_acme_create(const std::vector<str>& names);
void js_acme_refresh(const std::vector<str>& names);
void js_acme_renew(const std::vector<str>& names);
void js_acme_delete(const std::vector<str>& names);
