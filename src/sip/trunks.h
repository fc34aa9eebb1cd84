// The runtime record of a configured trunk as the SIP transport reads it: its
// name and tenant, the credentials it registers with (and checks MESSAGE
// requests against), its nonce table and its registration bindings. Trunk
// loading and registration fill it; until they exist the map stays empty.
#pragma once
#include "core/str.h"
#include "sip/digest_auth.h"
#include <vector>

class sip_message;

// One registration binding of a trunk.
struct trunk_registration {
    str call_id;                  // of the binding's REGISTER
    uint32_t cseq = 1;            // the next CSeq of the binding's REGISTER
    stored_challenge challenge;   // the registrar's last qop challenge
};

struct trunk {
    str name;
    int tenant = 0;
    str user;
    str password;
    nonce_table nonces;
    std::vector<trunk_registration> bindings;

    // The runtime record of the trunk key (its name); nullptr when none.
    static trunk* find(const str& key);
};

// Adds or replaces the record under its name; the stored record.
trunk& trunk_add(const trunk& record);
void trunks_clear();
// The trunk whose binding has the Call-ID, with the binding's index; nullptr
// when no binding has it.
trunk* trunk_by_registration_call_id(const str& call_id, int& binding);

// The trunk a message comes from; until trunk identification exists only the
// trunk whose own connection delivered it. With strict set a match by domain
// alone would not count.
str identify_trunk(const sip_message& message, bool strict);
