// Automatic blocking: failed authentications per sender and bursts of accepted
// connections per address turn into black timed access-list entries whose
// duration climbs a ladder, recorded in the tables blocklist and connections.
#pragma once
#include "core/clock.h"
#include "core/registry.h"
#include "core/str.h"
#include "net/access_list_id.h"
#include <cstddef>
#include <cstdint>

class ip_port;

// Most failure counters and escalation records kept; the oldest counter (or a
// neighbouring record) makes room for a new one.
constexpr size_t access_list_failure_limit = 100000;
constexpr size_t block_escalation_limit = 100000;
// Rows of the connection history (table connections) kept at most, beside the
// age limit of blacklist_history.
constexpr int connection_history_limit = 20000;

// What automatic blocking reaches in the layers above the network layer,
// registered by those layers. Without them no notice is sent and a SIP
// attempt's comment is "SIP".
// The administrator notification: tenant id (0), setting index of the
// notification type, subject, body, extra text, SMS allowed, e-mail allowed.
extern provider<void(int tenant, int type_setting, const str& subject, const str& body, const str& detail, bool sms,
                     bool email)>
    admin_notification_send;
// "<method or status code> <user>@<host>" of a SIP packet text; empty when it
// does not parse.
extern provider<str(const str& packet)> describe_sip_packet;

// Counts one failed attempt (weight in sixteenths) of a sender at a
// scheduler-clock time, whatever its source port: an IPv4 sender by its
// address, an IPv6 one by its /64 (ipv6_sender_prefix_bits). Enough of them
// within blacklist_period block it.
void access_list_count_attempt(int64_t time_us, const ip_port& remote, const ip_port& local, int weight,
                               access_list_id list, const str& kind, bool domain_known, const str& detail);
// Counts failed credentials of a sender as one attempt (weight 16); kind names
// the way in for the block's comment ("SIP", whose comment then describes the
// packet of detail, or "LDAP"). Unlike other attempts it is counted, and
// blocks, also while the sender holds a timed white entry (the one its own
// registration earned); only a manual white entry exempts it.
void access_list_count_failed_credentials(int64_t time_us, const ip_port& remote, const ip_port& local,
                                          access_list_id list, const str& kind, bool domain_known, const str& detail);
// Counts one accepted connection of the remote's address on the SIP over TCP
// list, or the services' for any other list; a burst over blacklist_conthres
// blocks the address.
void access_list_count_connection(const ip_port& remote, access_list_id list, int weight, const ip_port& local);
// The accept path's bookkeeping for a sender without verdict: the connection
// burst, and one attempt of weight 2 of the kind "accept" counted for the
// address alone, since every connection arrives from a new source port.
void access_list_count_accept(const ip_port& remote, const ip_port& local, access_list_id list);
// Blocks the remote on the list for the next escalation step: its address (an
// IPv6 one with its /64), or only its address and port when the address alone
// holds a white entry. The duration.
int access_list_block_address(const ip_port& remote, access_list_id list, const str& comment);
// The next ladder step above duration, kept within min and max.
int block_escalation_next(int duration, int min, int max);
// Timer callback: forgets an escalation record.
void block_escalation_expires(const str& key);
// The current duration of an escalation record, 0 when there is none.
int block_escalation_duration(const str& key);

// ---- sign-in guessing ----
// Failed credentials of an address (an IPv6 one's /64) on every way in (web
// sign-in, REST Basic, provisioning Basic and Digest, SIP digest) make one
// count, kept over a window long enough that slow guessing counts too; the
// threshold starts a block of the next step of the address's ladder, during
// which every credential of the address is treated as wrong. Per address,
// never per account name: a block by name would let anyone lock the owner out.
constexpr int sign_in_failure_threshold = 10;
constexpr int sign_in_failure_window_seconds = 600;
// Counts one failed sign-in (what: the way in, for the log); a manual white
// entry exempts the address. True when this failure started a block.
bool sign_in_failure(const ip_port& remote, const char* what);
// Whether the address is within a sign-in block; logged once per second at most.
bool sign_in_blocked(const ip_port& remote);
// While one lives, the input being handled came through a relay's tunnel,
// under an outside address the relay names: sign-in failures count against
// the relay's own address too, and its block refuses them, so that a relay
// cannot spread guesses over addresses it makes up. Scopes nest; an empty
// address (no relay) leaves the one outside in force.
class sign_in_relay_scope {
public:
    explicit sign_in_relay_scope(const ip_port& relay);
    ~sign_in_relay_scope();
    sign_in_relay_scope(const sign_in_relay_scope&) = delete;
    sign_in_relay_scope& operator=(const sign_in_relay_scope&) = delete;

private:
    bool entered = false;
};

// Drops the failure counter of the sender (its address, an IPv6 one's /64).
void access_list_failure_drop(const ip_port& remote);
size_t access_list_failure_count();
size_t access_list_failure_list_count();

// Back to the state at start (tests).
void blocking_reset();
// Tests pin the wall clock of the history tables; nullptr restores it.
void blocking_set_wall_clock(usec_time (*now)());
