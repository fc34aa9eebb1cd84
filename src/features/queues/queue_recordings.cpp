/*
 * Maps a queue number and a stored reference to the path of a recording, checks that it has
 * content, and builds the player and delete link for the web list; each step returns empty text
 * when the one before it does.
 */
#include "features/queues/queue_recordings.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"

str acd_recording_path(int queue, const str& number) {
    return format_text("recordings/acd%s_%d.wav", {format_arg_str(number), format_arg_int(queue)});
}

str acd_recording_for_reference(int queue, const str& reference) {
    // Seven letters plus at least one more character, so "wavfile3" passes and a bare "wavfile"
    // gives an empty path.
    if (reference.length() < 8 || !(reference.left(7) == "wavfile")) return str();
    str number = reference.substr(7);
    if (!number.trim(str(" ")).is_integer()) return str();
    return acd_recording_path(queue, number);
}

str acd_recording_if_present(int queue, const str& reference) {
    str path = acd_recording_for_reference(queue, reference);
    // A file of zero length counts as absent.
    return !path.empty() && file_size(path) > 0 ? path : str();
}

str acd_recording_web_cell(int queue, const str& reference, const str& page) {
    if (acd_recording_if_present(queue, reference).empty()) return str();
    str encoded = url_encode(reference);
    return format_text("<audio controls preload=\"none\"><source src=\"playback.wav?file=%s\" type=\"audio/wav\"></audio> "
                       "<a href=\"%s?deletewav=true&file=%s\" onclick=\"return confirm_delete();\"><img "
                       "src=\"img/delete.gif\" /></a>",
                       {format_arg_str(encoded), format_arg_str(page), format_arg_str(encoded)});
}
