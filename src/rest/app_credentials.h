// What an app of a user needs to sign in without typing a password (a short
// login token for a QR code, or the account's app password, with the web
// address), the tenant's prepared chat messages, and the account's greetings
// (recordings downloaded and uploaded, and which one plays when).
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/account/{account}/login_cred.
void rest_account_login_cred(const rest_call& request, rest_reply& reply);
// /rest/domain/{tenant}/account/{account}/msgtempl.
void rest_account_msgtempl(const rest_call& request, rest_reply& reply);

// The file of a greeting word ("name", "personal1" to "personal5",
// "ringback"); empty for any other word.
str greeting_file_path(const str& greeting, int account);
// /rest/user/{account}/greetings.
void rest_user_greetings(const rest_call& request, rest_reply& reply);
