// The eight CSTA-like requests of the SOAP management API: make, clear, pick
// up and transfer calls, read and set do-not-disturb and forwarding. Each
// sets the HTTP status, reason phrase and SOAP answer itself.
#pragma once

class str;
class web_session;

// What every handler gets: the tenant, the one account the session may act
// for (0: any account of the tenant) and the request element's raw content.
struct soap_csta_call {
    int tenant = 0;
    int only_account = 0;
    const web_session* session = nullptr;
};

// The answer document around a body: declaration, envelope, Body, CR LF.
str soap_csta_document(const str& body);
str soap_csta_fault(const str& error);

void soap_csta_make_call(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
void soap_csta_clear_call(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
void soap_csta_directed_pickup(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
void soap_csta_transfer_call(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
void soap_csta_get_dnd(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
void soap_csta_set_dnd(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
void soap_csta_get_forwarding(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
void soap_csta_set_forwarding(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply);
