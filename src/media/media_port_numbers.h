// The UDP ports of a call's media: pools of even port numbers handed out in a
// shuffled round, and the opening of a call port's media sockets on the
// control thread, whose descriptors go to the media port of the same index.
#pragma once

class sdp;
class str;
struct call_port;
struct call_port_offer;

// An even port of the range (0 means the setting; an unusable range falls back
// to 49152..57344). Control thread.
int next_media_port_number(int first, int end);
// Opens the sockets of the medium ("audio", "video", "image") once per call
// port and hands them to the RTP thread; nothing when already done.
void call_port_allocate_media_ports(const call_port& port, call_port_offer& offer, const str& medium);
// The media row's media_ports_unavailable: the ports of each medium the SDP
// names by placeholder opened now; a stream besides the audio whose ports
// cannot be had is declined in the SDP (port 0). True when the audio's
// cannot be had, or no stream is left (the line naming the range is written
// then).
bool call_port_media_ports_unavailable(const call_port& port, call_port_offer& offer, sdp& body);
// The media row's audio_ports_unavailable: the audio's ports opened ahead of
// any SDP; true when they cannot be had.
bool call_port_audio_ports_unavailable(const call_port& port, call_port_offer& offer);
// The provider call_port_media_local_port: the medium's port, allocated first
// when missing; 0 when the allocation failed.
int call_port_media_local_port_number(const call_port& port, call_port_offer& offer, const str& medium);
// The pools start afresh (tests).
void media_port_pools_clear();
