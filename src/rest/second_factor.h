// The second-factor resource /2nd of root, administrators and users: list,
// register and remove SMS, e-mail, TOTP and remembered-device factors, and ask
// for a password-reset message.
#pragma once
#include "core/registry.h"
#include <map>

class http_request;
struct rest_call;
class rest_reply;
class str;

void rest_second_factor_system(const rest_call& request, rest_reply& reply);
void rest_second_factor_domain(const rest_call& request, rest_reply& reply);
void rest_second_factor_user(const rest_call& request, rest_reply& reply);
// The resource for one principal: the user (an account's or administrator
// row's id, root's name), its tenant and its type ("user", "admin", "domain",
// "root").
void rest_second_factor(const rest_call& call, rest_reply& reply, const str& user, const str& tenant, const str& type);

// After the principal's password was accepted: a fresh six-digit code for the
// method ("sms" or "email") goes to the address of the principal's row, which
// accepts it from pw_min_wait to pw_max_wait seconds on. Answers the request
// with "true" or "false".
void send_second_factor_code(http_request& connection, const str& user, const str& tenant, const str& type,
                             const str& method);

// The variables a message to the principal fills: user, name, domain, lang
// and email as the principal's level has them.
void second_factor_mail_variables(std::map<str, str>& variables, const str& user, const str& tenant,
                                  const str& type);

// The tenant's number for automatic SMS; the SMS senders provide it. Without
// it (or with an empty number) a code goes by e-mail only.
// Filled by the SMS senders.
extern provider<str(int tenant)> tenant_sms_sender_number;
