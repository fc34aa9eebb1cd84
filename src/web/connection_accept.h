// The accept path of the shared listening TCP ports: the connection limit
// (an idle HTTP connection makes room), the hold of blocked senders, the
// connection's TLS session and certificate choice, and the first idle time per
// protocol; and the small services around it: the system's own web and LDAP
// ports and the provisioning notice.
#pragma once

class http_request;
class str;
struct descriptor_ready;
struct listen_port_entry;

// Forgets the count of connections refused by the per-address cap: the next
// refusal is logged as the first (tests).
void connection_accept_clear();
// Accepts one pending connection of the entry into a new server-side connection.
void accept_pending_connection(listen_port_entry& entry);
// A connection from an address that is black-listed since it was accepted:
// it is served no more and closed once the hold of a blocked sender has
// passed from now (max_tcp_keep, shorter as the table fills), at once when
// that is under 10 ms, instead of waiting unanswered for its idle time.
// False when it went at once.
bool close_unserved(http_request& c);
// The server loop's handler of a listening socket: accepts one pending
// connection and counts it ("tcp_syn"); not counted as a handled item.
int listen_port_ready(int fd, int key, const descriptor_ready& ready);
// The port of the first web entry (kind 0 or 1) whose bound address has as many
// bytes as the given one and whose TLS flag fits (1 TLS, 0 plain, other any);
// 0 when none.
int get_http_port(int want_tls, const str& address);
// The same for LDAP entries, as decimal text; empty when none.
str get_ldap_port(int want_tls, const str& address);
