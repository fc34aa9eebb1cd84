// The address access lists: manual prefix entries from the table accesslist and
// timed white and black entries per list (SIP over UDP, SIP over TCP, every
// other service), giving a verdict of 1 allowed, -1 blocked or 0 none for a
// sender.
#pragma once
#include "core/str.h"
#include "net/access_list_id.h"
#include <cstddef>
#include <cstdint>

class ip_port;

// The list of a number as the REST interface's entries give it (1 to 3);
// false for a number that names none.
bool access_list_of_number(int number, access_list_id& list);
// The list as the listings, the log lines and the blocks' keys name it:
// "udp", "tcp" or "http".
const char* access_list_word(access_list_id list);

// Most timed entries of one list; further new entries are refused.
constexpr size_t access_list_timed_limit = 200000;
// The part of an IPv6 address that one site holds whole: automatic blocking
// counts and blocks an IPv6 sender by it, and its timed entries give a verdict.
constexpr int ipv6_sender_prefix_bits = 64;

// Address (16 bytes, IPv4 in the first 4), port and significant bits; the key of
// every entry map, and as 20 raw bytes the argument of the expiry timers.
class access_list_key {
public:
    access_list_key();
    static access_list_key from_ip_port(const ip_port& value);
    // The first n address bits, port 0, bit length n.
    access_list_key masked(int n) const;
    // Port 0, bit length 128 above 63 bits, else 32.
    access_list_key address_only() const;
    str to_bytes() const;
    // False (with a log line) for a text that is not exactly 20 bytes.
    static bool from_bytes(const str& bytes, access_list_key& out);
    // The address masked to the bit length: 4 raw bytes below 64 bits, else 16.
    str prefix_bytes() const;
    str prefix_text() const;
    int port() const { return port_number; }
    int bit_length() const { return bits; }
    bool operator<(const access_list_key& o) const;
    bool operator==(const access_list_key& o) const;

private:
    unsigned char address[16];
    uint16_t port_number;
    uint16_t bits;
};

// Verdict for a sender on a list: 1 allowed, -1 blocked, 0 no entry applies.
// Timed entries: the address and port first, then the address, then (IPv6)
// its /64.
int access_list_state(const ip_port& remote, access_list_id list);
// The verdict of the manual entries alone (the table accesslist), which come
// before every timed entry: 1 allowed, -1 blocked, 0 none.
int access_list_manual_state(const ip_port& remote);
// True unless the verdict is -1.
bool access_list_allowed(const ip_port& remote, access_list_id list);

// Adds or updates a timed entry (bits 48/144 keep the port, others mask the
// address); duration 0 makes it permanent, an armed one is only ever extended.
// A black entry ends the sender's failure count; a white one leaves it, since
// one caller proving itself from an address says nothing of the guesses of
// the address's other ports.
void access_list_add_entry(const ip_port& remote, int bits, bool white, access_list_id list, int duration,
                           const str& comment);
// Stores a manual entry (row id, allowing or blocking) for a prefix length
// within the family's range.
void access_list_manual_set(const ip_port& remote, int bits, bool enabled, unsigned id);
// Type 0 removes a manual entry, 1 to 3 a timed entry of the list of that
// number (the REST interface's types).
void access_list_remove(const ip_port& remote, int bits, int type);
// Drops every manual entry.
void access_list_manual_clear();
// (Re)loads the manual entries from the table accesslist, dropping the
// previous ones first so that deleted rows stop applying.
void access_list_load_manual();
// Removes the accept counter of a raw address: the SIP over TCP list's, or
// for any other list the services' one.
void access_list_clear_accept(const str& adr, access_list_id list);

// ---- listings ----
str access_list_counts_json();
str access_list_entries_json();
str access_list_statistics_json();

// Gives the timer callbacks of the access lists and automatic blocking their names.
void access_list_register_callbacks();
// Back to the state at start (tests): every map empty, timers cancelled.
void access_list_reset();

// ---- used by automatic blocking ----
// The white-port count of an address on a list (0 when none).
int access_list_white_port_count(const str& adr, access_list_id list);
// Whether the list's timed map holds the key as a white entry.
bool access_list_has_white(const access_list_key& key, access_list_id list);
// Counts one connection on the accept counter of the list (the SIP over TCP
// list's, or the services' for any other) and (re)starts its clearing timer;
// the new count.
unsigned access_list_accept_add(const str& adr, access_list_id list, int weight, int clear_after_seconds);
size_t access_list_accept_count(access_list_id list);
// Timer callbacks.
void bw_sip_udp_expires(const str& key_bytes);
void bw_sip_tcp_expires(const str& key_bytes);
void bw_http_expires(const str& key_bytes);
void clear_sip_tcp(const str& adr);
void clear_http(const str& adr);
