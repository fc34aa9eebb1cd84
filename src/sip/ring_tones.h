// The ring tone table as the SIP side reads it: phone provisioning loads the
// table and fills these providers.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <vector>

// One way a ring tone is signalled to devices whose User-Agent the pattern
// finds (empty: any): kind 1 Call-Info, 2 Answer-Mode, else Alert-Info, with
// the value template ({from-uri}, {to-uri}, {domain}, {http-adr}, {https-adr},
// {http-https-adr}).
struct ring_tone_entry {
    str pattern;
    int kind = 0;
    str value;
};
// The ring tone table's entries of a name, in order; empty for an unknown name.
// Provided by phone provisioning, which loads the table.
// Filled by the ring tones of phone provisioning.
extern provider<std::vector<ring_tone_entry>(const str& name)> ring_tone_entries;
// The ring melodies a user may choose, in name order: every tone of the table
// but the intercom ones. Filled by the ring tones of phone provisioning.
extern provider<std::vector<str>()> ring_melody_names;
