// The credential checks shared by the sign-in paths: who a login name is,
// TOTP codes and the administrator recovery credentials of the command line.
#pragma once
#include <cstdint>
#include <vector>

class http_request;
class str;
class http_headers;

// The recovery names and passwords, paired by position.
std::vector<str>& recovery_names();
std::vector<str>& recovery_passwords();
void recovery_credentials_set(const std::vector<str>& names, const std::vector<str>& passwords);
// The password of the pair whose name is the given one (the last pair wins),
// empty when none has a usable password ("http://" entries count as empty).
str recovery_password_for(const str& name);
bool recovery_name_known(const str& name);
// The web client's answer to the fetch of a recovery password. The context is
// {"id":<connection>,"recover":<entry>,"body":<the reply held back>}: a 2xx
// answer becomes that entry's password, and the waiting connection, when it
// is still there, gets the held reply whatever the fetch gave.
void recovery_password_callback(const str& context, const str& host, const str& path, int status, const str& body,
                                const http_headers& headers);

// Level word ("root", "admin", "domain", "user" or empty), owner id and tenant
// id of a login name, without any password.
void login_name_identify(http_request& connection, const str& name, str& level, int& owner, int& tenant);

// The TOTP value (six digits, as a number) of a key and 30-second step.
uint32_t totp_value(const str& key, uint64_t step);
// Whether the code matches the secret at the current or the previous step.
// A step not later than last_step (a code already used) never matches; the
// matching step is written to matched_step. Empty codes, signs, other
// characters and more than six digits never match.
bool totp_check(const str& secret, const str& code, uint64_t now_seconds, uint64_t last_step, uint64_t& matched_step);
// totp_check against the secret of an apptokens row whose "last" cell holds
// the time of the last accepted code; an accepted code stamps it.
bool totp_row_check(int row, const str& code);

class int_set;

// Who a login name and presented password are: id (the login name for root
// and administrators, the account id for an account), tenant id (empty for
// root and system administrators) and level word; all three empty when no
// rule matches. The presented text is the MD5 hex digest of the password
// typed, or an account's app password as stored.
void password_check(http_request& connection, const str& name, const str& presented, str& id, str& tenant,
                    str& level);
// Whether the code of the method matches one of the second-factor rows: empty
// when accepted, otherwise the factors the rows offer ("sms", "email", "totp",
// "session"), one per row in id order, joined with blanks.
str second_factor_check(const int_set& rows, const str& method, const str& code);
// The whole password sign-in: "true" when a session was issued, "false" when
// refused (logged and recorded), otherwise the list of second factors still
// needed or wrongly answered.
str password_sign_in(http_request& connection, const str& name, const str& presented, const str& method,
                     const str& code, const str& host);
