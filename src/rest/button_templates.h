// A tenant's button templates over REST: list, read, create, change and
// delete them, the accounts that use one, a phone's preview, and the models
// and factory keys of the phone-model script.
#pragma once

struct rest_call;
class rest_reply;
class str;

// account 0: the tenant path; else the user path of that extension.
void rest_button_templates(const rest_call& request, rest_reply& reply);
