// The resolution steps that read the DNS records of one name: "srv" turns an
// SRV name into its targets in priority order (with the rule for trunks that
// register to several SRV targets), "a" and "aaaa" turn a host into the
// transport step that sends, and "discover" collects every address of a
// trunk's hosts. Each answers, like every step, stop (true) or go on (false).
#pragma once
#include <cstdint>

class str;

bool resolve_srv_step(uint32_t id, const str& step);
bool resolve_a_step(uint32_t id, const str& step);
bool resolve_aaaa_step(uint32_t id, const str& step);
bool resolve_discover_step(uint32_t id, const str& step);

// Every byte a hexadecimal digit or ":", with at least one ":".
bool looks_like_ipv6(const str& text);
// Every byte a digit or ".", with exactly three dots.
bool looks_like_ipv4(const str& text);
