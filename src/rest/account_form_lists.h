// The selection lists of the account settings pages, one kind at a time
// (languages, time zones, music on hold, melodies, service flags, address
// book, synchronised contacts, identity, greetings), and the saving of a
// posted settings form.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <map>

class http_request;
struct rest_call;
class rest_reply;

// An extension's Exchange synchronisation as its settings form names it.
struct activesync_form {
    str tenant, account, user, password, address, room, timer_minutes;
    bool check_certificate = true;
    bool calendar = false;
};
// Configures the extension's ActiveSync mailbox from the form, keeping what
// its record has learnt already. Filled by the contact synchronisation.
extern provider<void(const activesync_form& form)> activesync_form_entry;

// /rest/domain/{tenant}/account/{account}/list/{spec}.
void rest_account_lists(const rest_call& request, rest_reply& reply);

// Whether the form holds the field with a non-empty value, or the field
// followed by ".x" (an image button).
bool form_has_field(const std::map<str, str>& form, const str& name);
// The form saver of the web pages, recognising a form by its marker field
// (form_has_field): "addadrbook" writes a personal address-book entry of the
// account, "searchadrbook" stores "search" and "maxlen" in the session,
// "activesync" configures the account's Exchange synchronisation; the other
// markers ("white_list", "black_list", "delete_voicemail", "addconf",
// "sendim", "setloc") store nothing yet.
void save_form_data(http_request& connection, const std::map<str, str>& form, const str& tenant, const str& account);
