// sip_message: the one record of a SIP request or response, with the transport
// context of a received message and the hints the sending and transaction
// layers read; its header access, the body parts and the method-name constants.
// Parsing is in parser.cpp, printing in printer.cpp.
#pragma once
#include "core/clock.h"
#include "core/made_on_use.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/digest_auth.h"
#include "sip/name_addr.h"
#include "sip/sdp.h"
#include "sip/uri.h"
#include <cstdint>
#include <vector>

struct sip_packet_lines;
struct sip_macro_context;
class piece_source;

// Transport code: 0 none, 1 udp, 2 tcp, 3 tls (WebSocket traffic is recorded as tls).
using sip_transport = uint32_t;
constexpr sip_transport sip_transport_none = 0;
constexpr sip_transport sip_transport_udp = 1;
constexpr sip_transport sip_transport_tcp = 2;
constexpr sip_transport sip_transport_tls = 3;
// "udp", "tcp", "tls" in any case; anything else is none.
sip_transport sip_transport_from_text(const str& name);
// Lower-case name; empty for none and unknown codes.
str sip_transport_to_text(sip_transport transport);

// Method names, compared byte for byte with method and cseq_method.
extern const str sip_response_method;   // "SIP/2.0", the method of every response
extern const str sip_method_invite;
extern const str sip_method_ack;
extern const str sip_method_cancel;
extern const str sip_method_bye;
extern const str sip_method_prack;
extern const str sip_method_update;
extern const str sip_method_refer;
extern const str sip_method_info;
extern const str sip_method_message;
extern const str sip_method_publish;
extern const str sip_method_subscribe;
extern const str sip_method_notify;
extern const str sip_method_register;
extern const str sip_method_options;
extern const str sip_method_discover;   // internal: only resolves a trunk's destination
extern const str sip_method_ping;

// What the parser found wrong in a received text, as bits of sip_message::faults.
// A Content-Length that is not a plain number, that differs between two
// lines, or that announces more than a datagram holds:
constexpr uint8_t sip_fault_length = 1;
// A request line whose version is not SIP/2.0:
constexpr uint8_t sip_fault_version = 2;
// A request line that is not three words separated by single blanks:
constexpr uint8_t sip_fault_start_line = 4;
// From, To, Call-ID or CSeq more than once, a CSeq without method or with a
// number of 2^31 or more (RFC 3261 8.1.1.5), or a Via, From, To or Contact
// value against the grammar: empty parameters or elements (";;"), a quoted
// string without its end, blanks inside "<" and ">", a separator in a display
// name that is not quoted, a URI with "?" outside angle brackets (RFC 3261
// 20, RFC 4475 3.1.2):
constexpr uint8_t sip_fault_header = 8;

struct sip_header {
    str name;    // as received or given
    str value;
};

struct sip_body_part {
    str content_type;          // for a single-part body the whole Content-Type value
    str content_id;
    str content_disposition;
    std::vector<sdp> sdps;     // printed as text by the printer
    std::vector<str> contents;

    sip_body_part() = default;
    sip_body_part(const str& content, const str& type);
    static sip_body_part from_sdp(const sdp& description);
};

// The members a message of a plain call between registered phones never
// sets: trunk, registration, outbound proxy and multipart matters.
struct sip_rare_fields {
    str trunk_key;
    str expires;
    str next_hop;
    str destinations;
    str boundary;
    std::vector<name_addr> path;
    std::vector<name_addr> history_info;
};

class sip_message {
public:
    // The scalars together: between the texts each would leave a padding hole.
    bool is_request = false;
    bool local_origin = false;
    bool invite_branch = false;
    bool strict_route = false;
    bool secure_transport = false;
    bool transport_authenticated = false;
    bool websocket = false;
    bool rx_logged = false;
    uint8_t faults = 0;         // sip_fault_* bits the parser found in the received text
    sip_transport transport = sip_transport_none;
    int status = 0;
    uint32_t cseq = 0;
    int max_forwards = 70;
    int challenge_answers = 0;
    int transaction_timeout = 0;
    int call_port_index = -1;
    uint32_t call_port_generation = 0;   // of the port at call_port_index; 0 unknown
    int log_domain = 0;
    str raw_text;               // the parsed text; empty for a built message
    str raw_body;               // the body bytes that were parsed
    // Where a received message came from; for an answer made to one, where its
    // request came from: the source of the lines either can cause.
    ip_port remote_address;
    ip_port local_address;
    str connection_key;         // "udp:N", "tcp:ID", "ctls:ID", ...
    str received_text;          // the received parameter added to the top Via
    usec_time arrival_time;
    str branch;
    str method;                 // "SIP/2.0" in a response
    sip_uri request_uri;
    str reason;
    name_addr from;
    name_addr to;
    str call_id;
    str cseq_method;
    std::vector<sip_credential> credentials;
    std::vector<str> via;
    std::vector<name_addr> route;
    std::vector<name_addr> record_route;
    std::vector<name_addr> contact;
    std::vector<sip_header> headers;
    str content_type;
    std::vector<sip_body_part> body_parts;
    made_on_use<sip_rare_fields> rare_group;   // a copy copies them, a move takes them over

    // The rare fields: reading never makes them; edit_rare does, and each
    // set_ function only for a value other than the default.
    const sip_rare_fields& rare() const { return rare_group.get(); }
    sip_rare_fields& edit_rare() { return rare_group.edit(); }
    void set_trunk_key(const str& value) { set_rare(&sip_rare_fields::trunk_key, value); }
    void set_expires(const str& value) { set_rare(&sip_rare_fields::expires, value); }
    void set_next_hop(const str& value) { set_rare(&sip_rare_fields::next_hop, value); }
    void set_destinations(const str& value) { set_rare(&sip_rare_fields::destinations, value); }

    sip_message();
    sip_message(const sip_message&);
    sip_message(sip_message&&) noexcept;
    sip_message& operator=(const sip_message&);
    sip_message& operator=(sip_message&&) noexcept;
    ~sip_message();

    // Parses the text (never fails). A message read from a UDP datagram is told
    // so: without a Content-Length its body is the rest of the datagram.
    static sip_message from_text(const str& text, sip_transport transport = sip_transport_none);
    static sip_message make_request(const str& method, const name_addr& from, const name_addr& to,
                                    const str& call_id, const str& cseq_method);
    static sip_message make_response(int status, const str& reason, const sip_message& request);
    // The same for a request that is dropped once answered: the fields the
    // response repeats move over instead of being copied.
    static sip_message make_response(int status, const str& reason, sip_message&& request);

    // Forgets the SIP content; keeps addresses, keys, flags, credentials and ids.
    void clear();

    // Header access over the other headers (never the parsed fields). Names are
    // compared without regard to ASCII case, against the name and the alternative
    // (the compact form, or empty).
    str get_header(const str& name, const str& alternative) const;
    std::vector<str> get_header_values(const str& name, const str& alternative, bool split) const;
    void set_header(const str& name, const str& alternative, const str& value);
    void add_header(const str& name, const str& value);
    void remove_header(const str& name, const str& alternative);
    // Stores one header into its field or list, or appends it to headers.
    void apply_header(const str& name, const str& value);

    void add_via(const str& value);
    void add_via_text(const str& value) { add_via(value); }
    void add_route(const str& value);
    void add_record_route(const str& value);
    void add_path(const str& value);
    void add_history_info(const str& value);
    void add_contact(const str& value);
    void set_history_info(const std::vector<str>& values);

    // Parses raw_text of a freshly made message into its fields (parser.cpp).
    void parse_headers();
    // Prints the message for sending (printer.cpp).
    void to_lines(sip_packet_lines& lines);
    // The same for a SIP UDP socket only: when no line has a placeholder to
    // expand, or the values of the placeholders are given, the lines are the
    // finished datagram (and the CSeq method), which is then printed once
    // instead of line by line and assembled again.
    void to_datagram_lines(sip_packet_lines& lines, const sip_macro_context* values = nullptr);

private:
    void parse_body(const str& body);
    void set_rare(str sip_rare_fields::*member, const str& value) {
        if (sip_rare_fields* made = rare_group.made()) made->*member = value;
        else if (!value.empty()) rare_group.edit().*member = value;
    }
};

// The values of every header of either name (the long and the compact form,
// case ignored), each split at blanks, joined by ",".
str sip_header_values_joined(const sip_message& request, const str& name, const str& compact);
// Fits the pool's 1 KiB class, where every held call keeps several messages.
static_assert(sizeof(sip_message) <= 1024);

// Appends every comma-separated name-addr of the value (commas inside quotes
// and angle brackets do not split; empty pieces are skipped).
void name_addr_list_append(std::vector<name_addr>& list, const str& value);
// The same for the bytes [from, to) of a text.
void name_addr_list_append(std::vector<name_addr>& list, const piece_source& text, int from, int to);
// Appends each comma-separated element of the Via value [from, to) of a text;
// the elements share the text's buffer.
void via_list_append(std::vector<str>& list, const piece_source& text, int from, int to);

// The media type of a Content-Type value: before the first ";", lower-cased, trimmed.
str content_media_type(const str& content_type);
