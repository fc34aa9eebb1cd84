// The media side of the call-leg control interface: each operation takes a
// leg key (port index in decimal, else the SIP Call-ID), finds the port and
// posts one command for its media port. A key that names no port does nothing.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <optional>
#include <vector>

struct call_port;
struct call_port_offer;
struct held_port_settings;

// The settings to the port's media port; while it has none they wait as
// values, merged into the ones held last when no command came in between
// (the media port applies each field on its own, so the state is the same).
void call_port_post_settings(const call_port& port, call_port_offer& offer, const held_port_settings& values);
// The fields of the settings, each group's in the order it is always sent.
str held_port_settings_fields(const held_port_settings& values);

// Detection of the fax calling tone, reported as the in-band key "F".
void call_port_detect_fax_tone(const str& key, bool on);
// The leg's audio is not passed on to the legs it is connected with.
void call_port_mute(const str& key, bool on);
// The leg's audio is not mixed into its conference.
void call_port_conference_mute(const str& key, bool on);
// The leg sends its media to no other leg.
void call_port_stop_media(const str& key);
// Legs (by key) that start or stop receiving this leg's media.
void call_port_set_destinations(const str& key, const std::vector<str>& add, const std::vector<str>& remove);
// Monitoring listeners (port indexes as text) of the leg.
void call_port_set_listeners(const str& key, const std::vector<str>& add, const std::vector<str>& remove);
// Plays the prompt on every leg of the list that still has a port.
struct play_request {
    str prompt;
    std::optional<int> rate = 1; // as for call_port_set_play_rate; none: the speed stays
    bool loop = false;
    bool report_end = false;     // the media thread reports the end of playback
    bool caching = false;        // the decoded file stays in the audio cache
};
void call_ports_play(const play_request& play, const std::vector<str>& keys);
// 1 normal, 0 paused, negative plays backwards faster.
void call_port_set_play_rate(const str& key, int rate);
// A background sound: gain 65536 is unity, moving by the step toward the target.
struct background_sound {
    std::optional<str> file;
    std::optional<int> gain, step, target;
    str text;                    // empty, "begin" or "last"
};
void call_port_play_background(const str& key, const background_sound& sound);
// A new file for the leg's named recording stream ("tape" for call control).
void call_port_set_tape(const str& key, const str& stream, const str& file);
void call_port_send_fax_data(const str& key, const str& data, int count);
// A leg's codec preference followed by a second list, as one blank-separated
// preference (the call port's port_set_codecs takes it).
str codec_preference_text(const str& codecs, const str& second);
// The media state of the source port goes to the target port (transfers); both
// are port indexes as text.
void call_port_copy_media_state(const str& source, const str& target);
// Starts the leg's packet capture into the path for the account (0 ends it).
void call_port_start_pcap(const str& key, const str& path, int account);
// Starts a fax session on the leg: sending the file, or receiving into it.
enum class fax_direction { receive, send };
void call_port_fax(const str& key, const str& file, fax_direction direction, bool t38);
// Records the leg: a "sip:", "sips:" or "trunk:" target gets a recording leg
// that listens to this one; any other target is a local recording stream of
// the name; an empty target ends the stream. The announcement plays to the
// leg and its linked legs first.
struct recording_request {
    str target;
    str stream;
    str announcement;
    str format;                  // empty or "false": "ulaw"; "true": "gsm"
    bool append = false;
    int max_seconds = 0;
};
// "ulaw" for an empty text or "false", "gsm" for "true", else the text.
str recording_format(const str& format);
// False when the key names no live port or a local file lacks room.
bool call_port_start_recording(const str& key, const recording_request& recording);

// ---- what the areas above register ----
// The fax session of a leg (registered when fax support is built): true
// when the leg's switch to T.38 is to go out as our re-INVITE, which the
// SIP side sends. Filled by fax.
extern provider<bool(const call_port& port, call_port_offer& offer, const str& file, fax_direction direction,
                     bool t38)>
    fax_start;
