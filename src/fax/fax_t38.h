// A peer's T.38 on a call port that bridges no other leg: the fax engine takes
// the peer's T.38 offer (starting a reception) or its answer to ours, and tells
// the media port where the peer's T.38 packets go.
#pragma once

class sdp;
class str;
struct call_port;
class ip_port;

// The peer's T.38 address in the SDP: of the last "image" media over "udptl",
// its port with the session address or its own c= line; unset when none.
ip_port fax_t38_address(const sdp& description);
// The peer answered our T.38 offer: its address to the media port when new.
void fax_t38_answer(call_port& port, const sdp& answer);
// The peer offers T.38: a reception starts into the next "fax-%d.pdf" unless
// one runs, the offer is answered 200 with its image media, and the peer's
// address goes to the media port; true when that address is new.
// Least form: the system's own T.38 re-INVITE and the fax modem come with the
// fax sessions.
bool fax_t38_offer(call_port& port, const sdp& offer);
// The name the fax session identifies itself with: the local party's display
// name, else its user.
str fax_station_name(const call_port& port);
// Back to fax-1.pdf (tests).
void fax_file_counter_reset();
