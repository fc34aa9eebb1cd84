// The registrar's SIP-side records as the transport and the request routing
// use them: one record per Call-ID of a REGISTER or SUBSCRIBE, and the index
// from the source a registration came from ("udp:192.0.2.7:5060") to its
// Call-IDs. The registrar's own handling of the requests comes later; until
// then a record that it does not accept is forgotten at once.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/name_addr.h"
#include <map>

struct sip_registration {
    str call_id;
    ip_port source;
    sip_transport transport = sip_transport_none;
    str connection_key;
    bool registered = false;      // the registrar accepted it
    int tenant = 0;
    name_addr from;
    int trusted_credit = 0;       // requests let through on the transport alone
    // digest authentication
    str allowed_addresses;
    str realm;
    credential_pairs credentials;
    nonce_table nonces;
    str verified_user;
};

// The record of the Call-ID; nullptr when none.
sip_registration* registration_find(const str& call_id);
// The record of the Call-ID, made empty when there is none.
sip_registration& registration_get(const str& call_id);
size_t registration_count();
// Forgets the record and its index entries; true when there was one.
bool registration_forget(const str& call_id);
void registrations_clear();

// transport name ":" address text -> Call-ID, several per key.
using registration_index = std::multimap<str, str>;
const registration_index& registration_connection_index();
// The key of a source: "udp:192.0.2.7:5060", "tls:[2001:db8::1]:5061".
str registration_index_key(const str& transport_name, const ip_port& source);
// Adds the entry unless exactly that entry exists.
void registration_index_add(const str& key, const str& call_id);
void registration_index_remove(const str& key, const str& call_id);
// The Call-IDs under the key, in order.
std::vector<str> registration_index_call_ids(const str& key);
bool registration_index_has(const str& key);

// Timer callback of a record: the registration ends and is forgotten.
void remove_registration(const str& call_id);
// The Call-ID of the registration from the request's transport and source
// whose From user is the request's From user (the last of several); empty
// when none.
str registration_of_sender(const sip_message& request);
// The registrar's handling of a REGISTER or SUBSCRIBE with one contact. Until
// the registrar exists nothing answers, and a record it did not accept is
// forgotten, so that requests cannot pile records up.
void sip_registration_process(sip_registration& registration, sip_message& request);
