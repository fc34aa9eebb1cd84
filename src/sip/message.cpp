/*
 * Builds, clears and edits SIP messages, and cuts header text into the lists they hold. A message
 * starts from received text, which parse_headers takes apart, from the parts of a new request, or
 * from the request it answers. The header methods all work on one ordered vector and match a field
 * by either of two names. The comma lists go through two splitters that work on a byte range of a
 * piece_source, so a caller can pass part of a larger text without cutting it out first. Fields
 * few messages carry sit in a group created on first edit, and the code here tests for it before
 * writing.
 */
#include "sip/message.h"
#include "sip/text_piece.h"
#include "util/text.h"
#include <utility>

namespace {

using lit = str::literal_tag;

inline bool is_trim_byte(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Takes the half-open range a to b. When nothing is cut off, the given text itself comes back
// instead of a substring; a range of blanks alone gives an empty text.
str trimmed(const str& s, int a, int b) {
    const unsigned char* d = s.udata();
    while (a < b && is_trim_byte(d[a])) a++;
    while (b > a && is_trim_byte(d[b - 1])) b--;
    if (a == 0 && b == s.length()) return s;
    return s.substr(a, b - a);
}

bool header_matches(const sip_header& h, const str& name, const str& alternative) {
    return h.name.equals_nocase(name) || h.name.equals_nocase(alternative);
}

}  // namespace

// A status line begins with the protocol version where a request line has its method, so responses
// carry this text as their method. constinit makes the build refuse any initialisation at run
// time, so static objects elsewhere can use these texts whatever the start order.
constinit const str sip_response_method(lit{}, "SIP/2.0");
constinit const str sip_method_invite(lit{}, "INVITE");
constinit const str sip_method_ack(lit{}, "ACK");
constinit const str sip_method_cancel(lit{}, "CANCEL");
constinit const str sip_method_bye(lit{}, "BYE");
constinit const str sip_method_prack(lit{}, "PRACK");
constinit const str sip_method_update(lit{}, "UPDATE");
constinit const str sip_method_refer(lit{}, "REFER");
constinit const str sip_method_info(lit{}, "INFO");
constinit const str sip_method_message(lit{}, "MESSAGE");
constinit const str sip_method_publish(lit{}, "PUBLISH");
constinit const str sip_method_subscribe(lit{}, "SUBSCRIBE");
constinit const str sip_method_notify(lit{}, "NOTIFY");
constinit const str sip_method_register(lit{}, "REGISTER");
constinit const str sip_method_options(lit{}, "OPTIONS");
constinit const str sip_method_discover(lit{}, "DISCOVER");
constinit const str sip_method_ping(lit{}, "PING");

sip_transport sip_transport_from_text(const str& name) {
    // Read for every received message: the three letters compare in place.
    // Setting bit 5 lower-cases a letter, and only a letter's two cases give
    // that letter.
    if (name.length() != 3) return sip_transport_none;
    // The length test above must come first: exactly three bytes are read here without further
    // checks.
    const unsigned char* d = name.udata();
    int a = d[0] | 0x20, b = d[1] | 0x20, c = d[2] | 0x20;
    if (a == 'u' && b == 'd' && c == 'p') return sip_transport_udp;
    if (a == 't' && b == 'c' && c == 'p') return sip_transport_tcp;
    if (a == 't' && b == 'l' && c == 's') return sip_transport_tls;
    return sip_transport_none;
}

str sip_transport_to_text(sip_transport transport) {
    switch (transport) {
    case sip_transport_udp: return str("udp");
    case sip_transport_tcp: return str("tcp");
    case sip_transport_tls: return str("tls");
    // No transport gives an empty text, which sip_transport_from_text turns back into none, so the
    // two functions agree in both directions.
    default: return str();
    }
}

sip_body_part::sip_body_part(const str& content, const str& type) : content_type(type) {
    contents.push_back(content);
}

// The description goes into sdps as a structure and nothing is added to contents, unlike the
// constructor above, which stores text.
sip_body_part sip_body_part::from_sdp(const sdp& description) {
    sip_body_part p;
    p.content_type = str("application/sdp");
    p.sdps.push_back(description);
    return p;
}

sip_message::sip_message() = default;
sip_message::sip_message(const sip_message&) = default;
// noexcept matters here: a std::vector of messages moves its elements when it grows only if the
// move cannot throw, and copies them otherwise.
sip_message::sip_message(sip_message&&) noexcept = default;
sip_message& sip_message::operator=(const sip_message&) = default;
sip_message& sip_message::operator=(sip_message&&) noexcept = default;
sip_message::~sip_message() = default;

// Text and transport are set before parse_headers runs, as it gets no arguments and works on the
// message's own members.
sip_message sip_message::from_text(const str& text, sip_transport transport_code) {
    sip_message m;
    m.raw_text = text;
    m.transport = transport_code;
    m.parse_headers();
    return m;
}

sip_message sip_message::make_request(const str& method_name, const name_addr& from_value,
                                      const name_addr& to_value, const str& call_id_value,
                                      const str& cseq_method_value) {
    sip_message m;
    m.is_request = true;
    m.method = method_name;
    m.from = from_value;
    m.to = to_value;
    m.call_id = call_id_value;
    // An empty CSeq method means the request's own: INVITE with an empty last argument gets CSeq
    // method INVITE. The CSeq number is not set here and is left to the caller.
    m.cseq_method = cseq_method_value.empty() ? method_name : cseq_method_value;
    return m;
}

// Copies what a response must mirror (Via, From, To, Call-ID, CSeq) plus Record-Route and the
// local connection, call port and log state. Route, Contact, other headers and the body are not
// taken over, and To stays as the request had it, without a tag added. The overload below must
// carry the same fields: one added here belongs there too.
sip_message sip_message::make_response(int status_code, const str& reason_text, const sip_message& request) {
    sip_message m;
    m.is_request = false;
    m.method = sip_response_method;
    m.status = status_code;
    m.reason = reason_text;
    m.from = request.from;
    m.to = request.to;
    m.call_id = request.call_id;
    m.cseq = request.cseq;
    m.cseq_method = request.cseq_method;
    m.connection_key = request.connection_key;
    m.remote_address = request.remote_address;
    m.websocket = request.websocket;
    m.call_port_index = request.call_port_index;
    m.call_port_generation = request.call_port_generation;
    m.log_domain = request.log_domain;
    m.rx_logged = request.rx_logged;
    m.via = request.via;
    m.record_route = request.record_route;
    const sip_rare_fields& asked = request.rare();
    // The group is created in the answer only when there is something to put in it, so an ordinary
    // answer goes without.
    if (!asked.path.empty() || !asked.history_info.empty()) {
        sip_rare_fields& rare = m.edit_rare();
        rare.path = asked.path;
        rare.history_info = asked.history_info;
    }
    // Max-Forwards belongs to requests alone; the zero replaces whatever value a new message
    // starts with.
    m.max_forwards = 0;
    return m;
}

// Chosen for a temporary or a std::move'd request. Its texts and lists are moved out, so whatever
// still needs the request's Call-ID, From or Via must read it before this call; plain numbers and
// flags stay readable.
sip_message sip_message::make_response(int status_code, const str& reason_text, sip_message&& request) {
    sip_message m;
    m.is_request = false;
    m.method = sip_response_method;
    m.status = status_code;
    m.reason = reason_text;
    m.from = std::move(request.from);
    m.to = std::move(request.to);
    m.call_id = std::move(request.call_id);
    m.cseq = request.cseq;
    m.cseq_method = std::move(request.cseq_method);
    m.connection_key = std::move(request.connection_key);
    m.remote_address = request.remote_address;
    m.websocket = request.websocket;
    m.call_port_index = request.call_port_index;
    m.call_port_generation = request.call_port_generation;
    m.log_domain = request.log_domain;
    m.rx_logged = request.rx_logged;
    m.via = std::move(request.via);
    m.record_route = std::move(request.record_route);
    // made() gives a null pointer when the request never had the group, so asking does not create
    // one just to find it empty.
    if (sip_rare_fields* asked = request.rare_group.made();
        asked && (!asked->path.empty() || !asked->history_info.empty())) {
        sip_rare_fields& rare = m.edit_rare();
        rare.path = std::move(asked->path);
        rare.history_info = std::move(asked->history_info);
    }
    m.max_forwards = 0;
    return m;
}

// Not a full reset: is_request, transport, max_forwards, the connection key, the remote address
// and the call port fields keep their values, so whoever reuses the message must set those that
// differ.
void sip_message::clear() {
    raw_text.clear();
    raw_body.clear();
    method.clear();
    from.clear();
    to.clear();
    call_id.clear();
    cseq = 0;
    cseq_method.clear();
    status = 0;
    reason.clear();
    request_uri.clear();
    via.clear();
    route.clear();
    record_route.clear();
    contact.clear();
    headers.clear();
    body_parts.clear();
    content_type.clear();
    // The trunk key, next hop and destinations stay, as keys and addresses do.
    if (sip_rare_fields* rare = rare_group.made()) {
        rare->expires.clear();
        rare->path.clear();
        rare->history_info.clear();
        rare->boundary.clear();
    }
}

// The first match in header order wins. An absent header and one with an empty value both give an
// empty text, so the result cannot tell them apart.
str sip_message::get_header(const str& name, const str& alternative) const {
    for (const sip_header& h : headers)
        if (header_matches(h, name, alternative)) return h.value;
    return str();
}

std::vector<str> sip_message::get_header_values(const str& name, const str& alternative, bool split) const {
    std::vector<str> out;
    for (const sip_header& h : headers) {
        if (!header_matches(h, name, alternative)) continue;
        if (!split) {
            out.push_back(h.value);
            continue;
        }
        const unsigned char* d = h.value.udata();
        int n = h.value.length();
        int i = 0;
        while (i < n) {
            int s = i;
            while (i < n && d[i] != ' ') i++;
            str word = trimmed(h.value, s, i);
            if (!word.empty()) out.push_back(word);
            i++;
        }
    }
    return out;
}

// All headers of either name go and one new one is appended, so duplicates collapse and the field
// moves to the end. The arguments must not refer to texts inside headers, as the removal shifts
// and destroys entries before they are read.
void sip_message::set_header(const str& name, const str& alternative, const str& value) {
    remove_header(name, alternative);
    headers.push_back(sip_header{name, value});
}

void sip_message::add_header(const str& name, const str& value) { headers.push_back(sip_header{name, value}); }

// Compacts in one pass and keeps the order: removing A from A, B, A, C moves B to 0 and C to 1,
// then cuts the vector to 2.
void sip_message::remove_header(const str& name, const str& alternative) {
    size_t w = 0;
    for (size_t r = 0; r < headers.size(); r++) {
        if (header_matches(headers[r], name, alternative)) continue;
        // Until the first match both positions are equal, and the test avoids moving an entry onto
        // itself.
        if (w != r) headers[w] = static_cast<sip_header&&>(headers[r]);
        w++;
    }
    headers.resize(w);
}

void sip_message::add_via(const str& value) { via_list_append(via, piece_source(value), 0, value.length()); }

void via_list_append(std::vector<str>& list, const piece_source& source, int from, int to) {
    const unsigned char* d = source.text().udata();
    if (list.empty()) list.reserve(4);
    auto add = [&](int a, int b) {
        while (a < b && is_trim_byte(d[a])) a++;
        while (b > a && is_trim_byte(d[b - 1])) b--;
        // An empty element (",," or a trailing comma) is skipped; the elements
        // after it still belong to the list.
        if (a == b) return;
        list.emplace_back();
        source.into(list.back(), a, b);
    };
    // find_byte gives the end of the range when there is no comma, and the quote tracking below is
    // then not needed.
    if (find_byte(d, from, to, ',') == to) {   // one element, the usual case
        add(from, to);
        return;
    }
    bool quoted = false;
    int start = from;
    for (int i = from; i < to; i++) {
        int c = d[i];
        if (quoted) {
            // A backslash takes the next byte with it, so an escaped quote does not end the quoted
            // text. If it is the last byte, i passes the end, which does no harm as the final add
            // uses to.
            if (c == '\\') i++;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == ',') {
            add(start, i);
            start = i + 1;
        }
    }
    // The last element has no comma after it. For "a, b,,c" the calls cover 0-1, 2-4, 5-5 and 6-7,
    // giving a, b and c. An unclosed quote leaves the whole rest as one element.
    add(start, to);
}

void name_addr_list_append(std::vector<name_addr>& list, const str& value) {
    name_addr_list_append(list, piece_source(value), 0, value.length());
}

// Differs from the Via splitter in that commas between angle brackets also belong to the value:
// "B, C" <sip:b@h;x=1,2>, <sip:d@h> gives two entries. A quote is not looked for inside brackets,
// nor a bracket inside quotes.
void name_addr_list_append(std::vector<name_addr>& list, const piece_source& text, int from, int to) {
    const unsigned char* d = text.text().udata();
    auto add = [&](int a, int b) {
        while (a < b && is_trim_byte(d[a])) a++;
        while (b > a && is_trim_byte(d[b - 1])) b--;
        if (a == b) return;
        list.emplace_back();
        list.back().set_text(text, a, b);
    };
    if (find_byte(d, from, to, ',') == to) {   // one value, the usual case
        add(from, to);
        return;
    }
    bool quoted = false, bracket = false;
    int start = from;
    for (int i = from; i < to; i++) {
        int c = d[i];
        if (quoted) {
            if (c == '\\') i++;
            else if (c == '"') quoted = false;
            continue;
        }
        if (bracket) {
            if (c == '>') bracket = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '<') bracket = true;
        else if (c == ',') {
            add(start, i);
            start = i + 1;
        }
    }
    add(start, to);
}

void sip_message::add_route(const str& value) { name_addr_list_append(route, value); }
void sip_message::add_record_route(const str& value) { name_addr_list_append(record_route, value); }
// Creates the rare group even if the value turns out to hold no entry; the same goes for
// add_history_info.
void sip_message::add_path(const str& value) { name_addr_list_append(edit_rare().path, value); }
void sip_message::add_history_info(const str& value) { name_addr_list_append(edit_rare().history_info, value); }
void sip_message::add_contact(const str& value) { name_addr_list_append(contact, value); }

void sip_message::set_history_info(const std::vector<str>& values) {
    sip_rare_fields* rare = rare_group.made();
    if (!rare) {
        // Setting nothing on a message without the group leaves it without one; where the group
        // exists, an empty list clears the entries.
        if (values.empty()) return;
        rare = &rare_group.edit();
    }
    rare->history_info.clear();
    // Each text becomes exactly one entry and is not split at commas, unlike in add_history_info.
    for (const str& v : values) rare->history_info.push_back(name_addr::from_text(v));
}

// Cuts the parameters off and lower-cases the rest, so results compare directly: "Application/SDP;
// x=1" stops at byte 15 and gives "application/sdp".
str content_media_type(const str& content_type) {
    const unsigned char* d = content_type.udata();
    int n = content_type.length();
    int e = 0;
    while (e < n && d[e] != ';') e++;
    str t = trimmed(content_type, 0, e);
    // Nearly every type arrives in lower case already: no copy then.
    const unsigned char* td = t.udata();
    for (int i = 0; i < t.length(); i++)
        if (td[i] >= 'A' && td[i] <= 'Z') return t.to_lower();
    return t;
}

// Folds repeated header lines into one list: values "timer" and "replaces" give "timer,replaces",
// as does a single value with a space between the two.
str sip_header_values_joined(const sip_message& request, const str& name, const str& compact) {
    return str_join(request.get_header_values(name, compact, true), ',');
}
