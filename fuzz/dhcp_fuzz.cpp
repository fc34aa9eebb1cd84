// libFuzzer target: datagrams of the DHCP monitor as arbitrary bytes. Options
// are read within the packet; the table never holds more than its limit, and a
// device is recorded only from a request, acknowledgement or inform.
#include "config/settings.h"
#include "core/str.h"
#include "fuzz_check.h"
#include "net/dhcp_monitor.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    settings_store_value(setting_list_new_macs, str(size % 2 ? "all" : "true"));
    int before = mac_lease_count();
    dhcp_receive(str(data, int(size)));
    int after = mac_lease_count();
    fuzz_require(after <= mac_lease_most, "the table keeps its limit");
    fuzz_require(after - before <= 1, "one datagram records one device at most");
    if (after > before)
        fuzz_require(size >= 240 && data[0] == 1 && data[1] == 1 && data[2] <= 16, "only a request records");
    if (after >= mac_lease_most) mac_leases_clear();
    return 0;
}
