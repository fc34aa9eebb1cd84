// The time service of the phones: a stateless NTP server that answers client
// requests (mode 3) with a stratum-2 server reply carrying the wall clock.
#pragma once

class str;
class usec_time;

// The 48-byte server reply to a request received at the wall-clock time, or the
// empty text when the request is not answered (shorter than 48 bytes, or not
// in client mode). reference_id is the system's own raw address towards the
// client; anything but 4 bytes gives "IPv6". The request's transmit time comes
// back as the originate time: clients (RFC 5905) drop a reply that does not
// echo it.
str ntp_reply(const str& request, usec_time wall, const str& reference_id);
// The 64-bit NTP form of a wall-clock time: seconds since 1900 modulo 2^32,
// then the millisecond part times 4294967.
str ntp_timestamp(usec_time wall);

// Closes both sockets (tests, stop).
void ntp_close_sockets();
