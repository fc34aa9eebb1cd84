/*
 * Carries out playback, music, recording, conference, mute and capture commands on the ports and
 * conference mixers they name. run_playout_command picks the work by type, and the handlers read
 * their settings from the command's fields. Where the named port or mixer is not there, nothing
 * happens, yet the command still counts as carried out. A port's deletion is the exception: its
 * streams are flushed here, but the result is false, as for a type that is not handled.
 */
#include "media/playout_commands.h"
#include "media/audio_cache.h"
#include "media/audio_streams.h"
#include "media/conference_mixer.h"
#include "media/media_fields.h"
#include "media/media_files.h"
#include "media/media_file_writer.h"
#include "media/media_port.h"
#include "media/media_protocol.h"

namespace {

using F = media_field;

// A command without a port index looks up -1; callers check the result for nullptr before using
// it.
rtp_port* port_of(const media_fields& f) { return media_port_at(f.number(F::port_index, -1)); }

// A field with empty text counts as not given, so play then leaves that setting alone.
bool given(const media_fields& f, F code) { return !f.text(code).empty(); }

// Codec 255, or no codec field, means prompts by reference; any other codec, 0 included, comes
// with its audio inline, at a sample rate of 8000 unless the command gives one.
void play(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    int codec = f.number(F::codec, 255);
    if (codec == 255) port->play_prompts(f.text(F::prompt_reference), f.flag(F::use_cache));
    else port->set_prompt_buffer(codec, f.number(F::sample_rate, 8000), f.text(F::inline_audio));
    if (given(f, F::loop)) port->prompt_loop = f.flag(F::loop);
    if (given(f, F::report_playback_end)) port->report_prompt_end = f.flag(F::report_playback_end);
    if (given(f, F::playback_speed)) port->playout().prompt.set_speed(f.number(F::playback_speed, 1));
}

// Unlike in play, a command without the speed field sets the speed to 1.
void playback_speed(const media_fields& f) {
    if (rtp_port* port = port_of(f)) port->playout().prompt.set_speed(f.number(F::playback_speed, 1));
}

// Music that is present but empty differs from music that is absent: the empty text goes to
// set_background and the gain becomes 0 unless one is given, while without the field only the gain
// values given change. Repeating the current text does not call set_background again, but its gain
// is still set. A gain step without a gain leaves music_gain untouched here.
void music_on_hold(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    bool music = f.has(F::music);
    str text = f.text(F::music);
    if (music && text != port->music_view().moh_text) port->set_background(text, f.text(F::music_start));
    if (!music && !f.has(F::gain) && !f.has(F::gain_step) && !f.has(F::gain_limit)) return;
    rtp_port::music_playout& m = port->music();
    if (f.has(F::gain)) m.music_gain = f.number(F::gain, 0);
    else if (music && text.empty()) m.music_gain = 0;
    // Without a gain and without a fade the music plays at full level, so a
    // started music is never silently inaudible.
    else if (music && !f.has(F::gain_step)) m.music_gain = 65536;
    if (f.has(F::gain_step)) m.gain_step = f.number(F::gain_step, 0);
    if (f.has(F::gain_limit)) m.gain_limit = f.number(F::gain_limit, 0);
}

void recording(const media_fields& f) {
    rtp_port* port = port_of(f);
    if (!port) return;
    str path = f.text(F::recording_file);
    add_record_file(*port, f.text(F::recording_key), path, recording_format_code(f.text(F::recording_format), path),
                    f.number(F::recording_limit, 0), f.flag(F::append_to_file));
}

// The recording is addressed by the same key field that the recording command hands to
// add_record_file.
void recording_second_name(const media_fields& f) {
    if (rtp_port* port = port_of(f))
        set_record_file_second_name(*port, f.text(F::recording_key), f.text(F::recording_second_name));
}

void conference_recording(const media_fields& f) {
    conference_mixer* m = conference_mixer_find(f.number(F::conference_id, 0));
    if (!m) return;
    str path = f.text(F::recording_file);
    // An empty path skips the check and goes on to set_recording; a path that is not allowed drops
    // the command.
    if (!path.empty() && !media_path_allowed(path)) return;
    m->set_recording(f.text(F::recording_key), path, recording_format_code(f.text(F::recording_format), path),
                     f.number(F::recording_limit, 0), f.flag(F::append_to_file));
}

}  // namespace

bool run_playout_command(int type, const media_fields& f) {
    switch (media_command(type)) {
    case media_command::play: play(f); return true;
    case media_command::playback_speed: playback_speed(f); return true;
    case media_command::music_on_hold: music_on_hold(f); return true;
    case media_command::recording: recording(f); return true;
    case media_command::recording_second_name: recording_second_name(f); return true;
    case media_command::recording_pause:
        if (rtp_port* port = port_of(f)) {
            // Not paused is what a port without recording state is already.
            bool pause = f.flag(F::pause);
            if (pause || port->recording_store) port->recording().paused = pause;
        }
        return true;
    case media_command::conference:
        if (rtp_port* port = port_of(f)) {
            int room = f.number(F::port_conference, 0);
            // set_conference comes before the lookup, so a membership it makes is found below.
            // Room 0 skips the lookup, and for a port that is not among the members the moderator
            // flag is dropped.
            port->set_conference(room);
            if (conference_mixer* m = room ? conference_mixer_find(room) : nullptr) {
                auto member = m->members.find(port->id);
                if (member != m->members.end()) member->second.moderator = f.flag(F::conference_accepted);
            }
        }
        return true;
    case media_command::conference_mute_all:
        // A room without members has no mixer: the flag then has no effect.
        if (conference_mixer* m = conference_mixer_find(f.number(F::conference_id, 0))) m->mute_all = f.flag(F::muted);
        return true;
    case media_command::conference_recording: conference_recording(f); return true;
    case media_command::conference_recordings_stop:
        if (conference_mixer* m = conference_mixer_find(f.number(F::conference_id, 0))) m->close_recordings();
        return true;
    case media_command::conference_announcement:
        if (conference_mixer* m = conference_mixer_find(f.number(F::conference_id, 0))) m->play(f.text(F::announcement));
        return true;
    case media_command::mute:
        if (rtp_port* port = port_of(f)) port->group_muted = f.flag(F::muted);
        return true;
    case media_command::capture_switches:
        if (rtp_port* port = port_of(f)) {
            port->capture_on = f.flag(F::capture_on);
            port->capture_payload = f.flag(F::capture_payload);
            // Records already batched go out now: capture_packet flushes only when a further
            // record does not fit, and with capture off none may follow.
            if (!port->capture_on) port->flush_capture_batch();
        }
        return true;
    case media_command::media_file_changed:
        audio_cache_invalidate(f.number(F::tenant, 0), f.text(F::cache_name), f.flag(F::quiet));
        return true;
    case media_command::media_stream:
        if (rtp_port* port = port_of(f)) media_stream_command(*port, f);
        return true;
    case media_command::delete_port:
        // The rest of every stream goes out before the port does; the
        // deletion itself runs on.
        if (rtp_port* port = port_of(f)) flush_audio_streams(*port);
        return false;
    default: return false;
    }
}
