// The runtime record of a configured trunk, kept by its key (the trunk's id as
// decimal text), as far as sending SIP reads it: its own SIP port, its
// registration bindings (one per SRV target when it registers concurrently)
// and the addresses its discovery collects. Trunk registration fills in the rest.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/message.h"
#include <set>
#include <vector>

// One registration binding of a trunk.
struct trunk_registration {
    bool registered = false;
    str host;                     // host text of the SRV target it registers to
    str port;                     // port text of that target
    sip_transport transport = sip_transport_udp;
    ip_port address;              // where its registrations go
    int state = 0;                // 1: the last attempt timed out
    str call_id;                  // Call-ID of its REGISTER or OPTIONS
};

struct trunk {
    str key;
    str name;
    int tenant = 0;
    str registration_mode;        // "register" or "options"
    str registrar;                // column reg_registrar
    int sip_port = 0;             // its own SIP UDP port; 0 for none
    bool concurrent_registration = false;
    std::vector<trunk_registration> bindings;
    std::set<str> discovering;    // collected by the running address discovery
    std::set<str> addresses;      // the outcome of the last discovery

    // nullptr when no trunk has that key.
    static trunk* find(const str& key);
    // An address, an address with ":" and port, or a network with "/" and
    // prefix length, into the running discovery.
    static void add_discovered_address(const str& key, const str& text);
    // "%s:%s:%d" of transport and address into the running discovery.
    static void add_discovered_target(const str& key, sip_transport transport, const ip_port& address,
                                      const str& tag);
    // The collected set replaces the trunk's addresses.
    static void finish_discovery(const str& key);
    static void set_binding_state(const str& key, int index, int state);
};

// The trunk under that key, made empty when new.
trunk& trunk_add(const str& key);
void trunk_erase(const str& key);
void trunks_clear();
// The trunk with a binding of that Call-ID and the binding's index; nullptr
// when no binding has it.
trunk* trunk_by_registration_call_id(const str& call_id, int& binding);
// The trunk's handling of the answer to its REGISTER or OPTIONS. Does nothing
// until trunk registration exists.
void trunk_registration_response(trunk& t, const sip_message& response, int binding);
