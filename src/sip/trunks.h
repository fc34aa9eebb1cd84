// The runtime record of a configured trunk as the SIP transport reads it: its
// name and tenant, the credentials it registers with (and checks MESSAGE
// requests against), its nonce table and its registration bindings. Trunk
// loading and registration fill it; until they exist the map stays empty.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include <map>
#include <set>
#include <vector>


// One registration binding of a trunk.
struct trunk_registration {
    str line;                     // 8 hex digits: the Contact's "line" parameter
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
    // The row's settings as the call legs read them (tenant, user, password,
    // registrar and registration_mode above are domain, reg_user, reg_pass,
    // reg_registrar and the registering type).
    str key;                      // row id in trunks as decimal text; the map key
    str type;                     // "register", "options", "gateway", "proxy" or "wrtc"
    str reg_display, reg_account, expires, fraction, minimum, aadr, dir, require, other_headers;
    str outbound_proxy, uuid, reinvite, ice, cid_update, contact_hdr;
    bool rfcrtp = false, rtcpxr = false, analog = false, behind_nat = false, dtmf = false;
    bool allow_ssrc_change = true, prack = true, send_instance = true, reregister_dns = false;
    bool ignore_18x_sdp = false, disabled = false;
    int rtp_begin = 0, rtp_end = 0, request_timeout = 0, reg_keep = 0, keepalive_kind = 0;
    int use_history = 1000;       // History-Info goes out from this many entries on
    int unanswered_count = 0;     // legs that ended before any 180 to 299 since the last that got one

    // The unanswered attempts of the trunk of the key; nothing for "lo" or an unknown key.
    static int unanswered_attempts(const str& key);
    static void count_unanswered_attempt(const str& key);
    static void clear_unanswered_attempts(const str& key);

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

// Adds or replaces the record under its key (its name when the key is empty);
// the stored record.
trunk& trunk_add(const trunk& record);
// The trunks by key, ordered by the key's bytes.
std::map<str, trunk>& trunk_map();
// A row of the trunks table into the record of its key: the row's settings
// are converted, the runtime state (bindings, addresses, counters) stays.
trunk& trunk_load_row(const str& key, const std::map<str, str>& row);
// Removes the trunk with its lookup entries; "Removing trunk %s".
void trunk_remove(const str& key);
// "%s (%s)" of name and key; the key itself for an unknown key.
str trunk_display_name(const str& key);
// Binding lookups by line parameter and by Call-ID: text -> (trunk key, binding).
using trunk_lookup = std::map<str, std::pair<str, int>>;
extern trunk_lookup line_lookup, call_id_lookup;
void trunk_lookup_insert(const trunk& t, trunk_lookup& map, const str& text, int index);
void trunk_lookup_erase(trunk_lookup& map, const str& text);
// The trunk and binding index of the text; nullptr when the text or its trunk is gone.
trunk* trunk_lookup_find(const trunk_lookup& map, const str& text, int& index);
// TCP and TLS.
bool is_stream_transport(sip_transport transport);
void trunks_clear();
// The trunk whose binding has the Call-ID, with the binding's index; nullptr
// when no binding has it.
trunk* trunk_by_registration_call_id(const str& call_id, int& binding);

// The trunk a message comes from; until trunk identification exists only the
// trunk whose own connection delivered it. With strict set a match by domain
// alone would not count.
str identify_trunk(const sip_message& message, bool strict);
