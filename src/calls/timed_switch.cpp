/*
 * Asks whether the switch is on and empties a leftover value, so that later calls find nothing to
 * write.
 */
#include "calls/timed_switch.h"
#include "config/columns/trunks.h"
#include "config/pcap_mark.h"
#include "core/str.h"
#include "storage/table.h"

bool trunk_capture_is_on(int trunk) {
    str value = trunks::rows.get(trunk, trunks::pcap);
    if (timed_switch_is_on(value)) return true;
    if (!value.empty()) trunks::rows.set(trunk, trunks::pcap, str(), true, false);
    return false;
}
