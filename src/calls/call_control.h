// The call control as the media side and the start-up reach it: the call
// object's own log, hang-ups, the end of a leg's port, playback ends, DTMF,
// fax progress, finished media files and the WebRTC clean-up signal; and the
// small services other areas call: the notice of a changed media file and
// the user of a dial plan. The call logic grows behind these entry points.
// The media engine and the call ports below reach them through the providers
// that calls_start registers.
#pragma once
#include "core/registry.h"

class str;

// The provider call_leg_port_closed: the leg of the port is removed.
void leg_port_closed(const str& port_index, const str& returned_text, const str& report);
// The provider call_playback_ended. Handed on to the leg events, which drop a
// late end of an earlier playback before the call logic acts on it.
void leg_playback_ended(int port_index, const str& file_name);
// The call ports' dtmf_process (their events row). Handed on to the call's DTMF handling, so
// in-call codes and the DTMF history see digits from the media side too.
void leg_dtmf_key(int port_index, char key);
// The provider dtlsclean_send: the DTLS sessions of the call's legs drop
// their handshake state once SRTP flows.
void call_dtlsclean_signal(int call_object);
// The notice that a media file of the tenant was written, replaced or deleted
// (the provider invalidate_media_file): command 40 to the RTP thread, which
// drops the file from its audio caches and, unless quiet, reports the drop
// back. It never removes the file: deleting is media_file_discard's. Nothing
// for an empty name. Systems sharing the tenant get the file through the root
// database.
void media_file_invalidate(int tenant, const str& file_name, bool quiet);
// media_file_invalidate with quiet set.
void media_file_invalidate_quiet(int tenant, const str& file_name);
// The first object that uses the dial plan, for the REST dial-plan resources
// ("domain %s", "rooms %s", "user %s", "acd %s" or "trunk %s" with its name),
// searched in that order; empty when none does.
str dialplan_in_use_by(int dial_plan);
// Sets or clears an extension's do-not-disturb from one source ("auto" for the
// automatic changes), with no reason, duration or forward: dnd_switch.
void account_set_dnd_simple(int account, const str& source, const str& value);
// The extension's do-not-disturb switch (account, source, value, reason,
// duration, forward). Registered by the extension features.
extern provider<void(int account, const str& source, const str& value, const str& reason, const str& duration,
                     const str& forward)>
    dnd_switch;
// The provider terminate_port_call: the call of the port's leg is hung up
// with 486 unless the leg is terminated already; nothing without a leg.
void port_call_terminate(int port_index);
