// Trunk header scripts: a trunk whose code column is set runs "trunks.js" and
// "trunk-<code>.js" in a heap of its own, which decides the headers of calls
// going out over it (header) and the numbers of calls coming in (number).
#pragma once
#include <map>

class str;

bool js_trunk_headers(int trunk, int account, int call, bool clip, const str& uri, const str& ani, const str& cnam,
                      const str& number, std::map<str, str>& headers);
bool js_trunk_caller_id(int trunk, const str& uri_user, const str& to_user, const str& from_user,
                        const str& pai_user, const str& ppi_user, const str& rpi_user, str& did, str& ani);
// Trunks that have a heap (the statistics' "trunkContexts").
int js_trunk_heap_count();
