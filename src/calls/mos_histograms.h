// Call minutes by mean opinion score over the last day, in 6-minute slots, for
// the whole system and per trunk, extension and tenant: the score of a leg's
// voice-quality report, the counting of an ended leg, and the histograms as
// Prometheus text, as a PNG heat map and as the JSON the statistics file keeps.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>

class json_value;

struct mos_slot {
    uint64_t start = 0;
    uint16_t counters[41] = {};
};

int mos_slot_max_count(const mos_slot& slot);

struct mos_histogram {
    std::map<uint32_t, mos_slot> slots;

    // Every started minute of the call counts once, in the slot it starts in.
    // Minutes more than a day before the end are not counted: they would be
    // pruned at the next call anyway.
    void add_call(int mos, uint64_t start, uint64_t end);
    mos_slot& slot(uint64_t t);
    void prune(uint64_t t);
    int max_count() const;
    str to_prometheus(const str& name, const str& help, uint64_t t);
    str to_png(uint64_t now) const;
    str to_json(uint64_t now) const;
    void from_json(uint64_t base, uint64_t now, const json_value& value);
};

// The MOS times ten (10 to 50) of an RTCP-XR report, or 127.
int voice_quality_mos(const str& report);

mos_histogram& mos_system_histogram();
std::map<int, mos_histogram>& mos_trunk_histograms();
std::map<int, mos_histogram>& mos_extension_histograms();
std::map<int, mos_histogram>& mos_domain_histograms();

str mos_prometheus_system(const str& name, const str& help, uint64_t t);
// Empty when the id has no histogram; none is made.
str mos_prometheus_domain(int domain, const str& name, const str& help, uint64_t t);
str mos_prometheus_extension(int account, const str& name, const str& help, uint64_t t);
str mos_prometheus_trunk(int trunk, const str& name, const str& help, uint64_t t);
str mos_image_system();
// An id without histogram gets an empty one.
str mos_image_trunk(int trunk);
str mos_image_extension(int account);
str mos_image_domain(int domain);
str mos_system_to_json(uint64_t now);
void mos_system_from_json(uint64_t base, uint64_t now, const json_value& value);
// The counts of the area-code tables and of the keyed histograms.
str extcall_object_counts();
