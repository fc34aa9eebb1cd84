// libFuzzer target: datagrams from users' devices as arbitrary bytes, taken into
// the syslog store; the store's JSON must read back (with the JSON reader)
// into the entries kept, each message as it came after its priority field.
#include "core/str.h"
#include "core/syslog_collector.h"
#include "fuzz_check.h"
#include "util/json.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const str phone("\x0a\x00\x00\x05", 4);
const str other("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    syslog_collector_clear();
    syslog_collector_subscribe(7, phone);
    syslog_collector_subscribe(8, phone);
    syslog_collector_subscribe(9, other);
    // The first byte is the setting of the most entries kept; then datagrams
    // separated by NUL bytes, each from one of the two devices by parity.
    int max_size = size > 0 ? int(data[0] % 8) : 100;
    syslog_collector_set_max_size(str(max_size));
    str rest = size > 0 ? str(data + 1, int(size - 1)) : str();
    std::vector<str> sent;
    int n = 0;
    while (!rest.empty() && n < 256) {
        int nul = rest.find('\0');
        str datagram = nul < 0 ? rest : rest.left(nul);
        rest = nul < 0 ? str() : rest.substr(nul + 1);
        syslog_collector_receive(n % 2 == 0 ? phone : other, datagram);
        if (n % 2 == 0) sent.push_back(datagram);
        n++;
    }
    (void)syslog_collector_counts();
    str list7 = syslog_collector_list(7);
    fuzz_require_equal(syslog_collector_list(8), list7, "accounts of the same device see the same entries");
    (void)syslog_collector_list(9);

    json_value v = json_value::from_text(list7);
    fuzz_require(v.type() == json_type_array, "the list is a JSON array");
    const json_items& items = v.array_items();
    fuzz_require(int(items.size()) <= max_size + 1, "at most the setting plus the new entry are kept");
    // The entries kept are the last ones taken, in order: match them from the end.
    size_t k = sent.size();
    for (size_t i = items.size(); i-- > 0;) {
        const json_value& e = items[i];
        int level = e.get_int(str("level")), facility = e.get_int(str("facility"));
        fuzz_require(level >= 0 && level <= 7 && facility >= 0 && facility <= 23, "level and facility in range");
        str msg = e.get_string(str("msg"));
        bool matched = false;
        while (k > 0 && !matched) {
            const str& d = sent[--k];
            int gt = d.find('>');
            if (gt < 0) continue;
            str tail = d.substr(gt + 1);
            matched = fuzz_is_utf8(tail) ? msg == tail : true;
        }
        fuzz_require(matched, "every entry is a datagram taken, after its priority field");
    }
    syslog_collector_unsubscribe(7, phone);
    syslog_collector_unsubscribe(9, other);
    syslog_collector_clear();
    return 0;
}
