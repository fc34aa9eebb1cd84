// The registrar's SIP side: one record per Call-ID of a REGISTER or SUBSCRIBE
// (a record with an event text is a subscription), the index from the source a
// registration came from ("udp:192.0.2.7:5060") to its Call-IDs, the policy
// and digest check before a request reaches the back end, NAT detection, the
// fast refresh, the 200 answer with the contacts and the expiry timer, and the
// requests the system sends to registered devices along their records.
#pragma once
#include "core/str.h"
#include "core/timer.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "sip/name_addr.h"
#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

// The most requests each queue of a record holds; the oldest goes first.
constexpr size_t registration_queue_limit = 10;
// Records that no request has yet proven (none passed a check, none was
// answered 200) are kept at most this many: past that the oldest of them
// goes before its 15 s, so that a flood of REGISTERs and SUBSCRIBEs, each
// with a Call-ID of its own, cannot fill the memory with their records.
constexpr size_t unproven_registrations_most = 8192;
// The bytes the records in that window were charged together, at most: past
// it the oldest still unproven goes the same way ("Registration records no
// request proved hold 16 MiB: the oldest go before their time", at most once
// a minute). A record is charged its first request, whose texts it copies,
// and each request it queues while unproven, which it holds whole; a sender
// may make each as large as a datagram. An ordinary REGISTER of a KiB or two
// stays under the 2 KiB a record that the count leaves it, so the count
// takes it first.
constexpr size_t unproven_registration_bytes_most = size_t(16) << 20;

struct sip_registration {
    std::vector<name_addr> route_set;   // Path (or Record-Route) entries, then the contact
    ip_port source;
    sip_transport transport = sip_transport_none;
    str connection_key;
    bool nat = false;
    bool path = false;
    bool replaces = false;
    bool registered = false;      // a 200 was sent for it
    int tenant = 0;
    name_addr from;
    name_addr to;
    str call_id;
    uint32_t notify_cseq = 1;
    str event;                    // empty for a registration
    str event_params;
    str user_agent;
    bool policy_known = false;
    bool policy_requested = false;
    bool account_found = false;
    // digest authentication
    str allowed_addresses;
    str realm;
    credential_pairs credentials;
    str auth_user;
    // Requests still let through without a digest check; -1: never checked.
    // It goes to 0 whenever the source, transport or contact changes.
    int reauth_countdown = 0;
    bool send_date = false;
    nonce_table nonces;
    // Lists: an empty one costs nothing, where an empty deque of messages
    // keeps a whole message's room (two per registration, thousands of them).
    std::list<sip_message> security_pending_queue;
    std::list<sip_message> registration_pending_queue;
    int granted_expiry = 20;
    timer expiry_timer;
    std::vector<str> last_texts;  // the eleven texts of the last hand-over
    str last_contact;             // the contact text of the last authenticated request
    uint64_t serial = 0;          // the order in which records were made
    // What the record was charged while its entry is among the records made
    // most recently (windowed); it leaves the window's total with the entry
    // or with the record, whichever goes first.
    size_t window_bytes = 0;
    bool windowed = false;

    // Requests to the device along the record (outside any call).
    void send_notify(const str& event_name, const str& content_type, const str& body);
    void send_request(const str& method, const str& to_text, const str& from_text, const str& new_call_id,
                      const str& content_type, const str& body, std::vector<std::pair<str, str>> headers);
    void route_request(sip_message& request);
};

// What the SIP side hands to the back end for one request.
struct registrar_request {
    str call_id;
    uint32_t cseq = 0;
    str from;
    str to;
    str transport;
    str connection_key;
    str expires;
    str contact;                  // "*" for the wildcard
    str event;
    str event_params;
    str instance;
    str web_contact;
    str user_agent;
    str supported;
    str proxy_require;
    str route;
    str body;
    str auth_user;
    ip_port source;
    // transport ":" source, as the index keys it ("udp:192.0.2.7:5060"); empty:
    // the back end makes it from transport and source.
    str source_key;
    // From and To as the SIP side parsed them, valid until the request is
    // answered; null: the back end parses from and to.
    const name_addr* from_parsed = nullptr;
    const name_addr* to_parsed = nullptr;
};

// What the SIP side hands to the back end to learn the policy of a Call-ID.
struct pending_registration {
    str call_id;
    str from;
    str to;
    str transport;                // source text: "udp:192.0.2.7:5060"
    str socket;                   // connection key
    // The From URI of the request when the SIP side parsed it already (only
    // while the call lasts); null: the back end parses from.
    const sip_uri* from_uri = nullptr;
    // The request itself while the call lasts: from, to and transport stay
    // empty then, written out only for a tenant that has to be loaded first.
    sip_message* request = nullptr;
};

// The record of the Call-ID; nullptr when none.
sip_registration* registration_find(const str& call_id);
// The record of the Call-ID, made empty when there is none; a record made
// is charged the bytes of the request that made it.
sip_registration& registration_get(const str& call_id, size_t bytes = 0);
size_t registration_count();
// The bytes the window of records made most recently holds charged, and the
// unproven records that went for its bound (tests).
size_t unproven_registration_bytes();
uint64_t unproven_registrations_shed_for_bytes();
size_t registration_index_count();
// Forgets the record and its index entries without telling the back end;
// true when there was one.
bool registration_forget(const str& call_id);
void registrations_clear();

// The index from a source to its Call-IDs keeps, for each Call-ID, its keys
// too, so that adding, removing and forgetting cost a look-up even when
// thousands of phones register from one address (a NAT, a session border
// controller).
// The key of a source: "udp:192.0.2.7:5060", "tls:[2001:db8::1]:5061".
str registration_index_key(const str& transport_name, const ip_port& source);
// Adds the entry unless exactly that entry exists.
void registration_index_add(const str& key, const str& call_id);
void registration_index_remove(const str& key, const str& call_id);
// The Call-IDs under the key, ordered by Call-ID.
std::vector<str> registration_index_call_ids(const str& key);
bool registration_index_has(const str& key);
// Whether a registration's binding came from the source over the transport
// ("udp", "tcp", "tls"): the sender is a registered phone's address.
bool registration_binding_known(const str& transport_name, const ip_port& source);

// Removes the record: the back end learns that the registration of the
// Call-ID is gone, then the index entries and the record go.
void sip_registration_erase(const str& call_id, bool log_missing);
// Timer callback of a record.
void remove_registration(const str& call_id);
// When a WebSocket connection carrying a registration closes.
void remove_registration_quiet(const str& call_id);
// The Call-ID of the registration (not subscription) from the request's
// transport and source whose From user is the request's From user (the last
// of several); empty when none.
str registration_of_request(const sip_message& request);
// The SIP side's handling of a REGISTER or SUBSCRIBE with one contact (or the
// wildcard "*" alone). A request that waits (for the policy or the back end's
// answer) is taken over into its queue: the caller no longer uses it.
void registration_process(sip_registration& registration, sip_message& request);
// The back end's answer to the queued request with that CSeq. A provisional
// answer keeps the request queued, so that its final answer still goes out.
void registration_answer(sip_registration& registration, uint32_t cseq, int status, const str& reason, int expiry);
void registration_answer_ok(sip_registration& registration, const sip_message& request);
// NAT detection of one request (sets registration.nat).
void registration_detect_nat(sip_registration& registration, const sip_message& request);
bool is_mac_address(const str& text);
bool mac_uses_device_refresh(const str& text);
bool registration_nat_expiry_allowed(const sip_registration& registration);

// ---- the call-leg control interface of the registrar ----
void RegisterResponse(const str& call_id, const str& reason, int status, int expires, uint32_t cseq);
void SetRegisterPolicy(int tenant, const str& allowed_addresses, const str& call_id, const str& host,
                       const std::vector<str>& users, const std::vector<str>& passwords, bool account_known,
                       bool no_authentication);
void registration_set_credentials(const str& call_id, const credential_pairs& credentials);
void registration_send_notify(const str& call_id, const str& event, const str& content_type, const str& body);
// A request of the method to the device of the Call-ID's record.
void registration_send_message(const str& call_id, const str& method, const str& to, const str& from,
                               const str& new_call_id, const str& content_type, const str& body,
                               const std::vector<std::pair<str, str>>& headers);
// One out-of-dialog request on each registration of the REGISTER Call-IDs,
// to its contact through its flow; a Call-ID that is no registration is
// skipped (and logged).
void send_request_to_registrations(const std::vector<str>& call_ids, const str& method, const str& from,
                                   const str& to, const str& call_id, const str& content_type, const str& body);
void registration_expire(const str& call_id);

// Names the registrar's timer callbacks for the statistics.
void registrations_register_callbacks();
