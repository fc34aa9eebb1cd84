// A tenant's button templates over REST: list, read, create, change and
// delete them, the accounts that use one, a phone's preview, and the models
// and factory keys of the phone-model script.
#pragma once

class http_request;
class str;

// account 0: the tenant path; else the user path of that extension.
void rest_button_templates(http_request& connection, int tenant, int account, const str& method, const str& body,
                           const str& query);
