// A peer's T.38 on a call port that bridges no other leg: the fax engine takes
// the peer's T.38 offer (starting a reception) or its answer to ours, and tells
// the media port where the peer's T.38 packets go.
#pragma once
#include <cstdint>

class sdp;
class str;
struct call_port;
struct call_port_offer;
class ip_port;
enum class sdp_taken : uint8_t;

// The peer's T.38 address in the SDP: of the last "image" media over "udptl",
// its port with the session address or its own c= line; unset when none.
ip_port fax_t38_address(const sdp& description);
// The peer answered our T.38 offer: its address to the media port when new;
// a switch that waited for the answer starts the T.38 fax.
void fax_t38_answer(const call_port& port, call_port_offer& offer, const sdp& answer);
// The peer refused our switch to T.38 (the code; 408 when it never answered):
// a fax to receive goes on in the call's audio, over the media it already
// has; one to send cannot (the audio modem only receives pages) and ends.
enum class fax_refusal { none, in_audio, not_sent };
fax_refusal fax_t38_refused(const call_port& port, call_port_offer& offer, int code);
// The peer offers T.38 to the leg: a reception starts into the next
// "fax-%d.pdf" unless one runs, the answer with its image media is made
// (the other media's t38_answer, which the SIP side sends in a 200), and
// the peer's address goes to the media port: fax_answer_new when that
// address is new, fax without an image medium over UDPTL to answer.
sdp_taken fax_t38_offer(const call_port& port, call_port_offer& offer, const sdp& offered);
// The name the fax session identifies itself with: the local party's display
// name, else its user.
str fax_station_name(const call_port& port);
// Back to fax-1.pdf (tests).
void fax_file_counter_reset();
// The port's local SDP becomes the T.38 offer (its only media).
void call_port_offer_t38(const call_port& port, call_port_offer& offer);
// The call goes into fax mode: over T.38 our re-INVITE offers T.38 (on the
// audio stream's UDP port unless t38_newport is "true"; true then, and the
// SIP side sends it) and the fax starts with the answer; over audio the
// media port's modem takes the fax. A second start only renames the file.
// With after_ack the peer's T.38 offer was taken: the fax starts at once
// and our re-INVITE waits for the ACK of the INVITE being answered.
bool start_fax(const call_port& port, call_port_offer& offer, const str& file, bool t38, bool after_ack);
// The fax_start provider.
enum class fax_direction;
bool call_port_fax_start(const call_port& port, call_port_offer& offer, const str& file, fax_direction direction,
                         bool t38);
