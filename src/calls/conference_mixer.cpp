/*
 * Turns conference requests into field lists and posts them as commands to the RTP thread, which
 * does the mixing and recording. Beside the commands, a map keyed by conference id remembers the
 * start time, format and file of a recording. Starting fills the entry, and stopping hands it back
 * and removes it; queries read the map alone and do not ask the RTP thread.
 */
#include "calls/conference_mixer.h"
#include "calls/call_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/str.h"
#include "media/media_engine.h"
#include "media/media_protocol.h"
#include <map>

namespace {

struct recording {
    usec_time start;
    str format, file;
};

// Control thread only; the RTP thread keeps its own view of what records.
std::map<int, recording>& recordings() {
    // Created on first use, so it does not depend on the order in which static objects are
    // initialised.
    static std::map<int, recording> m;
    return m;
}

void conference_record_start(int conference, const str& kind, const str& file, const str& format, bool flag,
                             int max_seconds) {
    // The mixer keys its recordings by the kind and writes them to the file.
    str fields = media_field_item(media_field::conference_id, conference);
    fields += media_field_item(media_field::recording_key, kind);
    fields += media_field_item(media_field::recording_file, file);
    fields += media_field_item(media_field::recording_format, format);
    fields += media_field_item(media_field::recording_limit, max_seconds);
    fields += media_field_item(media_field::append_to_file, str(flag_text(flag)));
    post_to_rtp_thread(media_command::conference_recording, fields);
}

// The command names the conference but no recording kind.
void conference_record_stop(int conference) {
    post_to_rtp_thread(media_command::conference_recordings_stop,
                       media_field_item(media_field::conference_id, conference));
}

}  // namespace

void conference_play_prompt(const str& port_key, int conference, const str& prompt) {
    // The prompt is expanded to its files here, before posting, because the port key is not part
    // of the command.
    str files = leg_expand_prompt(port_key, prompt);
    str fields = media_field_item(media_field::conference_id, conference);
    fields += media_field_item(media_field::announcement, files);
    post_to_rtp_thread(media_command::conference_announcement, fields);
}

void conference_start_recording(int conference, const str& kind, const str& file, const str& format, bool flag) {
    // An empty file name sends a limit of 0; otherwise the configured maximum duration applies.
    int max_seconds = file.empty() ? 0 : setting_value(setting_max_rec_duration).to_int();
    conference_record_start(conference, kind, file, format, flag, max_seconds);
    // The map holds one entry per conference, whatever the kind, and the start time is taken on
    // this thread after the command is posted.
    recordings()[conference] = recording{usec_time::now(), format, file};
}

bool conference_stop_recording(int conference, usec_time& start, str& format, str& file) {
    auto it = recordings().find(conference);
    if (it == recordings().end()) return false;
    // The values are copied out before the erase, which invalidates the iterator. With the entry
    // gone, a second stop returns false and posts nothing.
    start = it->second.start;
    format = it->second.format;
    file = it->second.file;
    recordings().erase(it);
    conference_record_stop(conference);
    return true;
}

bool conference_is_recording(int conference) { return recordings().count(conference) != 0; }

void conference_room_set_mute_all(int conference, bool on) {
    str fields = media_field_item(media_field::conference_id, conference);
    fields += media_field_item(media_field::muted, str(flag_text(on)));
    post_to_rtp_thread(media_command::conference_mute_all, fields);
}
