// The wire side of the resolver: query messages and the processing of responses
// into the cache. A response is taken only as the answer to the query it names,
// and only records on the question's own CNAME chain are kept.
#include "core/format.h"
#include "core/log.h"
#include "net/dns_resolver.h"
#include "util/encoding.h"
#include <set>

namespace {

constexpr int dns_name_max = 256;
// Pointers must lead backwards anyway; this only caps the work on a long run of them.
constexpr int dns_pointer_hops_max = 64;
// A name of 255 bytes on the wire holds at most 127 labels. Reading ends after
// this many, so that a message of long label chains, with every record's name
// pointing into them, cannot make each name read walk the whole message.
constexpr int dns_labels_max = 128;

const str blank_tab_crlf(" \t\r\n");

unsigned read_u16(const str& m, int at) { return unsigned(m.at(at)) << 8 | unsigned(m.at(at + 1)); }

uint32_t read_u32(const str& m, int at) { return uint32_t(read_u16(m, at)) << 16 | read_u16(m, at + 2); }

char lower_byte(int c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); }

int query_type_of(int type) {
    switch (type) {
    case dns_type_srv: return 33;
    case dns_type_naptr: return 35;
    case dns_type_txt: return 16;
    case dns_type_aaaa: return 28;
    case dns_type_caa: return 257;
    default: return 1;   // A, and CNAME: address answers carry the CNAME records
    }
}

// One resource record as laid out in the message.
struct wire_record {
    str owner;
    unsigned type = 0;
    unsigned klass = 0;
    int32_t ttl = 0;
    int rdata = 0;       // offset of RDATA
    int rdata_end = 0;   // cut at the end of the message
};

// Reads the record at position and moves position behind it.
void read_record(const str& m, int& position, wire_record& r) {
    r.owner = dns_read_name(m, position);
    r.type = read_u16(m, position);
    r.klass = read_u16(m, position + 2);
    r.ttl = int32_t(read_u32(m, position + 4));
    unsigned length = read_u16(m, position + 8);
    r.rdata = position + 10;
    r.rdata_end = r.rdata + int(length);
    if (r.rdata_end > m.length()) r.rdata_end = m.length() > r.rdata ? m.length() : r.rdata;
    position = r.rdata + int(length);
}

// A character-string at p (one length byte, then the bytes), cut at end.
str read_character_string(const str& m, int& p, int end) {
    int length = m.at(p);
    int from = p + 1;
    int to = from + length;
    if (to > end) to = end;
    p = from + length;
    return to > from ? m.substr(from, to - from) : str();
}

bool name_in(const std::vector<str>& names, const str& name) {
    for (const str& n : names)
        if (n == name) return true;
    return false;
}

// Whether zone is the name itself or one of its parent domains.
bool zone_covers(const str& zone, const str& name) {
    if (zone.empty() || zone == name) return true;
    int zl = zone.length(), nl = name.length();
    return nl > zl && name.at(nl - zl - 1) == '.' && name.right(zl) == zone;
}

str dotted_quad(const str& m, int at) {
    return format_text("%u.%u.%u.%u", {format_arg_uint(unsigned(m.at(at))), format_arg_uint(unsigned(m.at(at + 1))),
                                       format_arg_uint(unsigned(m.at(at + 2))), format_arg_uint(unsigned(m.at(at + 3)))});
}

void log_invalid_target(const str& target) {
    LOG_AT(log_dns, 1, 0, format_text("DNS: Received invalid address specification %s", {format_arg_str(hex_encode(target, false))}));
}

void log_outside_chain(const str& owner) {
    LOG_AT(log_dns, 6, 0, format_text("DNS: Ignoring record for %s outside the question", {format_arg_str(owner)}));
}

}  // namespace

str dns_build_query(const str& name, int id, int type) {
    str out;
    unsigned char header[12] = {(unsigned char)(id >> 8), (unsigned char)id, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    out.append(reinterpret_cast<const char*>(header), 12);
    int n = name.length();
    int i = 0;
    int written = 0;
    while (i < n) {
        while (i < n && name.at(i) == '.') i++;
        int start = i;
        while (i < n && name.at(i) != '.') i++;
        str label = name.substr(start, i - start).trim(blank_tab_crlf);
        if (label.empty()) break;
        // A label or name beyond the wire limits cannot be written with its
        // length byte; such a name is not asked at all.
        if (label.length() > 63 || written + label.length() + 1 > 254) return str();
        out += char(label.length());
        for (int k = 0; k < label.length(); k++) out += lower_byte(label.at(k));
        written += label.length() + 1;
    }
    int qtype = query_type_of(type);
    unsigned char tail[5] = {0, (unsigned char)(qtype >> 8), (unsigned char)qtype, 0, 1};
    out.append(reinterpret_cast<const char*>(tail), 5);
    return out;
}

str dns_read_name(const str& m, int& position) {
    str name;
    int length = m.length();
    int pos = position;
    int end_position = -1;
    // Every pointer must lead before the start of the labels read so far, so
    // the offsets visited fall strictly and a loop is impossible.
    int floor = pos;
    int hops = 0;
    int labels = 0;
    bool full = false;
    for (;;) {
        if (pos < 0 || pos >= length) {
            if (end_position < 0) end_position = pos + 1;
            break;
        }
        int b = m.at(pos);
        if (b >= 192) {
            int target = (b & 63) * 256 + m.at(pos + 1);
            if (end_position < 0) end_position = pos + 2;
            if (target >= floor || ++hops > dns_pointer_hops_max) break;
            floor = target;
            pos = target;
            continue;
        }
        if (b == 0) {
            if (end_position < 0) end_position = pos + 1;
            break;
        }
        if (++labels > dns_labels_max) {
            if (end_position < 0) end_position = pos;
            break;
        }
        if (!full) {
            if (!name.empty()) name += '.';
            for (int k = 0; k < b && pos + 1 + k < length; k++) name += lower_byte(m.at(pos + 1 + k));
            if (name.length() >= dns_name_max) {
                name = name.left(dns_name_max);
                full = true;
            }
        }
        pos += 1 + b;
    }
    position = end_position;
    return name;
}

bool dns_name_is_valid(const str& name) {
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) >= 192) return false;
    return true;
}

bool dns_resolver::parse_response(const str& m, unsigned id) {
    // A standard-query response with one of the RCODEs that settle a question.
    if ((m.at(2) & 0xF8) != 0x80) return false;
    int rcode = m.at(3) & 0x0F;
    if (rcode != 0 && rcode != 2 && rcode != 3 && rcode != 5) return false;

    auto request = pending.find(id);
    if (request == pending.end()) return false;
    const str asked_name = request->second.name;
    const int asked_type = request->second.type;

    unsigned qdcount = read_u16(m, 4);
    unsigned ancount = read_u16(m, 6);
    unsigned nscount = read_u16(m, 8);
    int pos = 12;
    str qname;
    unsigned qtype = 0, qclass = 0;
    for (unsigned i = 0; i < qdcount && pos < m.length(); i++) {
        qname = dns_read_name(m, pos);
        qtype = read_u16(m, pos);
        qclass = read_u16(m, pos + 2);
        pos += 4;
    }
    // The question must be the one this query asked, as it went out.
    int sent_pos = 12;
    str sent_name = dns_read_name(request->second.packet, sent_pos);
    if (qdcount != 1 || qname != sent_name || qtype != unsigned(query_type_of(asked_type)) || qclass != 1) {
        LOG_AT(log_dns, 4, 0, format_text("DNS: Ignoring response id %d whose question does not match %s",
               {format_arg_uint(id), format_arg_str(asked_name)}));
        return false;
    }

    // First pass: the CNAME chain from the question name, in the order the
    // records lead, bounded in length.
    int answers_start = pos;
    std::vector<str> chain;
    chain.push_back(qname);
    if (rcode == 0) {
        std::vector<std::pair<str, str>> links;
        int p = pos;
        wire_record r;
        for (unsigned i = 0; i < ancount && p < m.length(); i++) {
            read_record(m, p, r);
            if (r.type != 5 || r.klass != 1) continue;
            int t = r.rdata;
            str target = dns_read_name(m, t);
            if (dns_name_is_valid(target)) links.emplace_back(r.owner, target);
        }
        for (int step = 0; step < dns_cname_chain_limit; step++) {
            const str& tail = chain.back();
            const str* next = nullptr;
            for (const auto& [owner, target] : links)
                if (owner == tail) {
                    next = &target;
                    break;
                }
            if (!next || name_in(chain, *next)) break;
            chain.push_back(*next);
        }
    }

    bool answered = false;
    str srv_text, naptr_text;
    int srv_ttl = 0, naptr_ttl = 0;
    bool have_srv = false, have_naptr = false;
    std::set<str> keys_written;   // the first record of a key in this response replaces
    auto store = [&](const str& owner, const str& value, int ttl, int type) {
        str key = dns_cache_key(type, owner);
        bool append = keys_written.count(key) != 0;
        keys_written.insert(key);
        add_record(owner, value, ttl, type, append);
    };

    pos = answers_start;
    wire_record r;
    for (unsigned i = 0; i < ancount && pos < m.length(); i++) {
        read_record(m, pos, r);
        if (i == 0 && log_enabled(log_dns, 9))
            log_message(log_dns, 9, 0, format_text("DNS: Received response for %s with %d answers",
                                   {format_arg_str(r.owner), format_arg_int(int(ancount))}));
        if (rcode != 0 || r.klass != 1) continue;
        int rdlength = r.rdata_end - r.rdata;
        bool on_chain = name_in(chain, r.owner);
        bool is_question = r.owner == qname;
        switch (r.type) {
        case 1:
        case 28: {
            int size = r.type == 1 ? 4 : 16;
            if (rdlength < size) break;
            if (!on_chain) {
                log_outside_chain(r.owner);
                break;
            }
            str value = r.type == 1 ? dotted_quad(m, r.rdata) : ip_adr_to_text(m.substr(r.rdata, 16), true);
            store(r.owner, value, r.ttl, r.type == 1 ? dns_type_a : dns_type_aaaa);
            if (r.type == qtype && is_question) answered = true;
            break;
        }
        case 33: {
            unsigned priority = read_u16(m, r.rdata);
            unsigned weight = read_u16(m, r.rdata + 2);
            unsigned port = read_u16(m, r.rdata + 4);
            int t = r.rdata + 6;
            str target = dns_read_name(m, t);
            if (port == 0) {
                LOG_AT(log_dns, 3, 0, format_text("Received DNS SRV answer with port set to zero for domain %s",
                       {format_arg_str(r.owner)}));
                break;
            }
            if (dns_name_is_valid(target) && is_question) {
                srv_text += format_text("%u %u %s %u\r\n", {format_arg_uint(priority), format_arg_uint(weight),
                                                           format_arg_str(target), format_arg_uint(port)});
                if (!have_srv || r.ttl < srv_ttl) srv_ttl = r.ttl;
                have_srv = true;
                if (r.type == qtype) answered = true;
            } else {
                log_invalid_target(target);
            }
            break;
        }
        case 5: {
            int t = r.rdata;
            str target = dns_read_name(m, t);
            if (!dns_name_is_valid(target)) {
                log_invalid_target(target);
                break;
            }
            // Only the links the chain followed: not one beyond its limit.
            if (!on_chain || !name_in(chain, target)) {
                log_outside_chain(r.owner);
                break;
            }
            add_record(r.owner, target, r.ttl, dns_type_cname, false);
            if (is_question) answered = true;
            break;
        }
        case 35: {
            if (!is_question) {
                log_outside_chain(r.owner);
                break;
            }
            unsigned order = read_u16(m, r.rdata);
            unsigned preference = read_u16(m, r.rdata + 2);
            int p = r.rdata + 4;
            str fields[3];
            for (str& f : fields) {
                f = read_character_string(m, p, r.rdata_end);
                if (f.empty()) f = str("-");
            }
            str replacement = dns_read_name(m, p);
            if (replacement.empty()) replacement = str("-");
            naptr_text += format_text("%u %u %s %s %s %s\r\n",
                                      {format_arg_uint(order), format_arg_uint(preference), format_arg_str(fields[0]),
                                       format_arg_str(fields[1]), format_arg_str(fields[2]), format_arg_str(replacement)});
            if (!have_naptr || r.ttl < naptr_ttl) naptr_ttl = r.ttl;
            have_naptr = true;
            if (r.type == qtype) answered = true;
            break;
        }
        case 257: {
            if (rdlength <= 1) break;
            int flags = m.at(r.rdata);
            int tag_length = m.at(r.rdata + 1);
            if (rdlength < tag_length + 2) break;
            if (!on_chain) {
                log_outside_chain(r.owner);
                break;
            }
            str tag = m.substr(r.rdata + 2, tag_length);
            str value = m.substr(r.rdata + 2 + tag_length, rdlength - 2 - tag_length);
            store(r.owner, format_text("%d %s \"%s\"", {format_arg_int(flags), format_arg_str(tag), format_arg_str(value)}),
                  r.ttl, dns_type_caa);
            if (r.type == qtype && is_question) answered = true;
            break;
        }
        case 16: {
            if (rdlength <= 0) break;
            if (!on_chain) {
                log_outside_chain(r.owner);
                break;
            }
            int p = r.rdata;
            store(r.owner, read_character_string(m, p, r.rdata_end), r.ttl, dns_type_txt);
            break;
        }
        default: break;
        }
    }
    if (!srv_text.empty()) add_record(qname, srv_text, srv_ttl, dns_type_srv, false);
    if (!naptr_text.empty()) add_record(qname, naptr_text, naptr_ttl, dns_type_naptr, false);

    // Negative answers live as long as RFC 2308 says: the smaller of the SOA
    // record's own TTL and its MINIMUM field, from an SOA of a zone that holds
    // the names asked.
    int negative_ttl = 60;
    wire_record a;
    for (unsigned i = 0; i < nscount && pos < m.length(); i++) {
        read_record(m, pos, a);
        if (a.type != 6 || a.klass != 1) continue;
        bool covers = false;
        for (const str& n : chain) covers = covers || zone_covers(a.owner, n);
        if (!covers) continue;
        int p = a.rdata;
        dns_read_name(m, p);
        dns_read_name(m, p);
        if (p + 20 > a.rdata_end) continue;
        uint32_t minimum = read_u32(m, p + 16);
        int64_t ttl = a.ttl < 0 ? 0 : a.ttl;
        negative_ttl = int(ttl < int64_t(minimum) ? ttl : int64_t(minimum));
    }

    if (!answered && pending.count(id)) {
        str out;
        if (!lookup_cached(asked_name, asked_type, out, false)) add_record(asked_name, str(), negative_ttl, asked_type, false);
    }
    return true;
}
