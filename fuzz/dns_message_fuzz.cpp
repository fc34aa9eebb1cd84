// libFuzzer target: DNS responses as arbitrary bytes. The question the bytes
// carry is asked first (without any server, so nothing is sent), the response
// is given the query's id and processed into the cache, and the cache is read
// back; names are read from every early offset as the resolver may meet them.
#include "config/columns/dnsentries.h"
#include "core/callback.h"
#include "core/str.h"
#include "fuzz_check.h"
#include "net/dns_config.h"
#include "net/dns_resolver.h"
#include "net/platform.h"
#include "storage/table.h"
#include <cstddef>
#include <cstdint>

namespace {

int finished = 0;

void count_finish(const str&) { finished++; }

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    net_platform p;
    p.resolv_conf = str("/nonexistent/resolv.conf");
    p.hosts = str("/nonexistent/hosts");
    p.proc_net_dev = str("/nonexistent/net-dev");
    net_platform_set(p);
    dnsentries::rows.declare_column(str("type"), true);
    dnsentries::rows.declare_column(str("adr"), true);
    dnsentries::rows.declare_column(str("value"));
}

// The resolver's type for the question's type code; the authoritative-answer
// bit picks CNAME, which asks with the code of A.
int asked_type(unsigned qtype, bool cname) {
    switch (qtype) {
    case 28: return dns_type_aaaa;
    case 33: return dns_type_srv;
    case 35: return dns_type_naptr;
    case 16: return dns_type_txt;
    case 257: return dns_type_caa;
    default: return cname ? dns_type_cname : dns_type_a;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535) return 0;
    set_up_once();
    str message(data, int(size));

    for (int at = 0; at < message.length() && at < 64; at++) {
        int pos = at;
        str name = dns_read_name(message, pos);
        fuzz_require(name.length() <= 256, "a name read stays within 256 bytes");
        fuzz_require(pos > at, "reading a name moves forward");
    }

    dns_resolver& r = dns_resolver_instance();
    r.reset();
    int pos = 12;
    str qname = dns_read_name(message, pos);
    unsigned qtype = unsigned(message.at(pos)) << 8 | unsigned(message.at(pos + 1));
    int type = asked_type(qtype, (message.at(2) & 0x04) != 0);
    r.request(qname, type, callback_argument(&count_finish, qname));
    str normalized = dns_normalize_name(qname);
    unsigned id = r.pending_id(dns_cache_key(type, normalized));
    if (id != 0 && message.length() >= 2) {
        // The response answers the query in flight.
        message.set_at(0, uint8_t(id >> 8));
        message.set_at(1, uint8_t(id));
    }
    bool taken = r.parse_response(message, id);
    if (taken) {
        str out;
        // Answered through a CNAME alone, the name's own record may be missing:
        // callers then ask again for the CNAME's target.
        bool found = r.lookup_cached(normalized, type, out, true) ||
                     r.lookup_cached(normalized, dns_type_cname, out, true) ||
                     (type == dns_type_cname && r.lookup_cached(normalized, dns_type_a, out, true));
        fuzz_require(found, "a processed response leaves an answer or a negative entry");
        for (int t = dns_type_a; t <= dns_type_caa; t++) (void)r.lookup_cached(normalized, t, out, false);
        (void)r.follow_cname(normalized);
        int before = finished;
        r.finish_request(id);
        fuzz_require(finished == before + 1, "the request's callback runs once");
        fuzz_require(!r.is_pending(id), "a finished request is no longer pending");
    }
    (void)r.to_json();
    r.reset();
    return 0;
}
