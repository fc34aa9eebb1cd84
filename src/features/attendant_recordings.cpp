/*
 * Maps an account, with or without a number, to a relative WAV path.
 */
#include "features/attendant_recordings.h"
#include "core/format.h"

str attendant_recording_path(int account, const str& number) {
    return format_text("recordings/att%s_%d.wav", {format_arg_str(number), format_arg_int(account)});
}

str attendant_greeting_path(int account) { return format_text("recordings/att%d.wav", {format_arg_int(account)}); }

str attendant_recording_for_key(int account, const str& key) {
    if (key.starts_with("wf")) {
        str number = key.substr(2);
        // For account 7, wf12 gives recordings/att12_7.wav. Text that is no integer never gets
        // into the path.
        if (number.is_integer()) return attendant_recording_path(account, number);
    }
    if (key == "wavfile") return attendant_greeting_path(account);
    return str();
}
