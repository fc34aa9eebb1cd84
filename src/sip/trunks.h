// The runtime record of a configured trunk as the SIP transport reads it: its
// name and tenant, the credentials it registers with (and checks MESSAGE
// requests against), its nonce table and its registration bindings. The trunk
// loading fills the map from the trunks table, the registration the bindings.
#pragma once
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "core/timer.h"
#include "sip/message.h"
#include "sip/trunk_metrics.h"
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
    sip_transport transport = sip_transport_none;   // of a fixed target; none without one
    ip_port address;              // where its registrations go
    int state = 0;                // 0 initial, 1 discovery timed out, 2 request sent
    str from_tag;
    // The flow on which the registrar last answered; keep-alives go on it.
    sip_transport flow_transport = sip_transport_none;
    ip_port flow_address;
    str flow_connection;
    timer keepalive_timer;
    int keepalive_interval = 0;   // seconds
    int keepalive_kind = 0;       // 0 none, 2 STUN, 3 CRLF
    timer refresh_timer;
    sip_message last_request;
    // The status of the last final answer, reported in the trunk's row.
    int status_code = 0;
    str status_reason, status_text, status_metrics;
    std::set<str> status_addresses;
};

// A registration target that a discovery found for concurrent registrations.
struct registration_target {
    ip_port address;
    sip_transport transport = sip_transport_none;
    str host;                     // SRV host name
    str port;                     // its port text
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
    // The addresses of the last discovery: "udp:192.0.2.1:5060" entries of the
    // registrar and outbound proxy, and the addresses, address:port or
    // address/bits entries of the aadr names; the pending sets collect them.
    std::set<str> flow_addresses, aadr_addresses, pending_flow_addresses, pending_aadr_addresses;
    std::map<int, registration_target> registration_targets;
    registration_metrics metrics;
    // The white-list entries that the last discovery made; they go with the trunk.
    std::set<str> whitelisted;
    timer start_timer;            // a loaded trunk starts on the next loop pass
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
    // The collected sets replace the trunk's addresses (trunk_apply_discovery).
    static void finish_discovery(const str& key);
    static void set_binding_state(const str& key, int index, int state);

    // Registration to the trunk's registrar (sip/trunk_registration.cpp).
    static void start_registration(trunk& t);
    static void init_registration(trunk& t, int index);
    static void send_registration(trunk& t, int index);
    static void registration_response(trunk& t, const sip_message& response, int index);
    static void refresh_procedure(const str& key, int index);
    static bool set_registration_state(const str& key, int index, int state);
    static void set_registration_status(trunk& t, int index, int code, const str& reason, const str& text,
                                        const str& metrics_text, const std::set<str>& addresses);
    static name_addr registration_address(const trunk& t);
    // Discovery and keep-alive (sip/trunk_discovery.cpp).
    static void discover(trunk& t);
    static void keep_alive(const str& key, int index);

    // The binding's new line, entered with its Call-ID (whatever it holds) in
    // the two lookups; an entry of an earlier line stays. An index outside
    // the bindings changes nothing.
    void set_registration_line(const str& line, int index);
};

// Adds or replaces the record under its key (its name when the key is empty);
// the stored record.
trunk& trunk_add(const trunk& record);
// The trunks by key, ordered by the key's bytes.
std::map<str, trunk>& trunk_states();
// A row of the trunks table into the record of its key: the row's settings
// are converted, the runtime state (bindings, addresses, counters) stays.
trunk& trunk_load_row(const str& key, const std::map<str, str>& row);
// Removes the trunk with its lookup entries and white-list entries; "Removing
// trunk %s". (Registered as the provider trunk_remove.)
void trunk_record_remove(const str& key);
// A reload of the whole configuration (an archive import) empties the tables
// and loads them again: the trunks it removes on the way come back when the
// new tables hold them. Between begin and end their removal is a detail
// (level 7); end tells "Removing trunk %s" at the usual level for those that
// did not come back.
void trunk_reload_begin();
void trunk_reload_end();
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

// The trunk an inbound request comes from (sip/trunk_identify.cpp): by its
// connection, the "line" parameter of the Request-URI, or the scoring of every
// trunk on address, numbers and domain. With address_only a match by domain
// alone does not count. Empty when no trunk was identified.
str trunk_identify(const sip_message& request, bool address_only);
// trunk_identify without and with address_only, in one scoring where the
// second would write no log line; the result is the answer without it.
str trunk_identify_both(const sip_message& request, str& address_only_answer);
// The SIP entry's name for trunk_identify.
inline str identify_trunk(const sip_message& request, bool address_only) {
    return trunk_identify(request, address_only);
}
// The records changed in their address sets, aadr, outbound proxy or presence:
// the source-address index of trunk_identify is rebuilt on its next look-up.
// The functions here that change records call it; code that changes those
// fields of a record directly must call it too. The index points at the
// records, so code that removes one from trunk_states() itself must call it
// before the next look-up.
void trunk_addresses_changed();
// Whether the address lies in one of the "address/bits" entries of the set.
bool address_in_networks(const std::set<str>& networks, const str& raw_address);
// The trunk an inbound connection from remote belongs to; empty when none.
str trunk_for_connection(const ip_port& remote, sip_transport transport);
// Discovery results (the SIP routing calls these for a DISCOVER).
void trunk_add_flow_address(const str& key, sip_transport transport, const ip_port& address, const str& target);
void trunk_add_aadr_address(const str& key, const str& text);
void trunk_apply_discovery(const str& key);
void trunk_start_registrations(trunk& t);
// The refresh delay in seconds for a granted interval (sip/trunk_registration.cpp).
int trunk_refresh_delay(const trunk& t, const trunk_registration& b, int interval);
