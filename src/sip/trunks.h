// The runtime record of a configured trunk as the SIP transport reads it: its
// name and tenant, the credentials it registers with (and checks MESSAGE
// requests against), its nonce table and its registration bindings. Trunk
// loading and registration fill it; until they exist the map stays empty.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include <set>
#include <vector>


// One registration binding of a trunk.
struct trunk_registration {
    str call_id;                  // of the binding's REGISTER
    uint32_t cseq = 1;            // the next CSeq of the binding's REGISTER
    stored_challenge challenge;   // the registrar's last qop challenge
    bool registered = false;
    str host;                     // host text of the SRV target it registers to
    str port;                     // port text of that target
    sip_transport transport = sip_transport_udp;
    ip_port address;              // where its registrations go
    int state = 0;                // 1: the last attempt timed out
};

struct trunk {
    str name;
    int tenant = 0;
    str user;
    str password;
    nonce_table nonces;
    std::vector<trunk_registration> bindings;
    str registration_mode;        // "register" or "options"
    str registrar;                // column reg_registrar
    int sip_port = 0;             // its own SIP UDP port; 0 for none
    bool concurrent_registration = false;   // one binding per SRV target
    std::set<str> discovering;    // collected by the running address discovery
    std::set<str> addresses;      // the outcome of the last discovery

    // The runtime record of the trunk key (its name); nullptr when none.
    static trunk* find(const str& key);
    // The running address discovery of the trunk of that key (sip/trunk_runtime.cpp);
    // a key that names no trunk does nothing. An address, an address with ":"
    // and port, or a network with "/" and prefix length:
    static void add_discovered_address(const str& key, const str& text);
    // "%s:%s:%d" of transport and address:
    static void add_discovered_target(const str& key, sip_transport transport, const ip_port& address,
                                      const str& tag);
    // The collected set replaces the trunk's addresses.
    static void finish_discovery(const str& key);
    static void set_binding_state(const str& key, int index, int state);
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
