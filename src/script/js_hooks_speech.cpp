// The speech hooks: voicemail transcription, call analysis and text to
// speech, with the results the scripts hand back.
#include "script/js_hooks.h"
#include "script/js_hooks_internal.h"
#include "features/voicemail/voicemail_delivery.h"
#include "media/media_event_handlers.h"
#include "media/media_files.h"
#include "media/wav_format.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "script/js_engine.h"
#include "script/js_crypto_natives.h"
#include "storage/disk_table.h"
#include <duktape.h>

namespace {

// Points to the caller's strings, so it is valid only during js_transcribe. message identifies the
// voicemail and comes back as the first argument of js_transcribe_result.
struct transcribe_request {
    int message;
    const str* key;
    const str* audio;
    bool cut;
    const str* language;
    const str* country;
    bool called = false;
};

void transcribe_body(duk_context* ctx, void* udata) {
    transcribe_request& r = *static_cast<transcribe_request*>(udata);
    if (!push_system_function(ctx, "transcribe")) return;
    duk_push_int(ctx, r.message);
    js_push_str(ctx, *r.key);
    // The audio is binary, so it goes over as a byte array and not as a script string.
    js_push_str_uint8array(ctx, *r.audio);
    duk_push_boolean(ctx, r.cut);
    js_push_str(ctx, *r.language);
    js_push_str(ctx, *r.country);
    duk_push_c_function(ctx, js_transcribe_result, 2);
    // The seven arguments are message, key, audio, cut, language, country and the callback. The
    // count must change with the pushes above, or Duktape takes the wrong stack entry for the
    // function.
    if (duk_pcall(ctx, 7) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("systemTranscribe"));
        return;
    }
    r.called = true;
}

// Has two shapes, told apart by audio. With audio set, number and call_id must be valid too; with
// audio null they are null as well and only tenant, call and record are used.
struct analyze_request {
    int tenant;
    const str* call;
    const str* number;
    const str* call_id;
    double start_ms;
    const std::vector<str>* audio;
    int record;   // the end of the call when audio is null
};

void analyze_body(duk_context* ctx, void* udata) {
    const analyze_request& r = *static_cast<const analyze_request*>(udata);
    if (!push_system_function(ctx, "analyze")) return;
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "domain", r.tenant);
    js_set_prop_str(ctx, -1, "call", *r.call);
    if (r.audio) {
        js_set_prop_str(ctx, -1, "number", *r.number);
        js_set_prop_str(ctx, -1, "callid", *r.call_id);
        // Passed as a double because a 32-bit int of milliseconds overflows after about 24.8 days.
        duk_push_number(ctx, r.start_ms);
        duk_put_prop_string(ctx, -2, "start");
        js_push_chunk_array(ctx, *r.audio);
        duk_put_prop_string(ctx, -2, "audio");
    } else {
        js_set_prop_bool(ctx, -1, "finalize", true);
        // "callid" is a number here, the record, whereas the audio branch sends text under the
        // same name; "finalize" tells the script which one it has.
        js_set_prop_int(ctx, -1, "callid", r.record);
    }
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str("systemAnalyze"));
}

struct speech_request_args {
    const str* type;
    const str* name;
    const str* file;
    const str* text;
    const str* language;
    bool keep;
    bool called = false;
};

void speech_body(duk_context* ctx, void* udata) {
    speech_request_args& r = *static_cast<speech_request_args*>(udata);
    if (!push_system_function(ctx, "speech")) return;
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "type", *r.type);
    js_set_prop_str(ctx, -1, "name", *r.name);
    js_set_prop_bool(ctx, -1, "keep", r.keep);
    js_set_prop_str(ctx, -1, "file", *r.file);
    // Language and text are sent for the type "text" alone; for other types the script does not
    // find these members at all.
    if (*r.type == "text") {
        js_set_prop_str(ctx, -1, "lang", *r.language);
        js_set_prop_str(ctx, -1, "text", *r.text);
    }
    // The callback travels as a member of the request object, so the call below has a single
    // argument.
    duk_push_c_function(ctx, js_speech_result, 1);
    duk_put_prop_string(ctx, -2, "callback");
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS) {
        js_log_script_error(ctx, str("Speech"));
        return;
    }
    r.called = true;
}

// The file each named speech request asked for: a result may write only that.
std::map<str, str>& pending_speech() {
    // Holds one file per name. A later request under the same name replaces the entry, and a
    // result for the earlier file then no longer matches.
    static std::map<str, str> m;
    return m;
}

}  // namespace

// True means that the script accepted the job, not that a text exists; the text comes through
// js_transcribe_result, which hands it to transcription_done.
bool js_transcribe(int message, const str& key, const str& audio, bool cut, const str& language, const str& country) {
    transcribe_request r{message, &key, &audio, cut, &language, &country};
    run_global("transcribe.js", "Transcribe", str(), transcribe_body, &r, str("JavaScript threw error for transcription"));
    return r.called;
}

int js_transcribe_result(duk_context* ctx) {
    transcription_done(duk_get_int(ctx, 0), js_get_str(ctx, 1));
    return 0;
}

void js_analyze_audio(int tenant, const str& call, const str& number, const str& call_id, uint64_t start_us,
                      const str& wav) {
    // 44 bytes is the header alone, the sum of the parts 4 + 4 + 32 + 4 cut below, so a file of
    // that length or less has no samples to analyse.
    if (call.empty() || wav.length() <= 44) return;
    // The RIFF header in its four parts, then the samples.
    std::vector<str> audio{wav.substr(0, 4), wav.substr(4, 4), wav.substr(8, 32), wav.substr(40, 4), wav.substr(44)};
    // Adding 500 rounds microseconds to the nearest millisecond: 1499 becomes 1 and 1500 becomes
    // 2.
    analyze_request r{tenant, &call, &number, &call_id, double((start_us + 500) / 1000), &audio, 0};
    run_global("transcribe.js", "Transcribe", str(), analyze_body, &r, str("JavaScript threw error for analyze"));
}

void js_analyze_finalize(int tenant, const str& call, int record) {
    // The null audio is what makes analyze_body take its finalize branch, where the null number
    // and call_id are not touched.
    analyze_request r{tenant, &call, nullptr, nullptr, 0, nullptr, record};
    run_global("transcribe.js", "Transcribe", str(), analyze_body, &r, str("JavaScript threw error for analyze"));
}

bool js_load_speech(duk_context* ctx, const str& type, const str& name, const str& file, const str& text,
                    const str& language, bool keep) {
    // Without the global context the request is not taken: the media thread
    // hears at once that the file cannot be had.
    if (!ctx || !js_global_context) return false;
    js_load_file(js_global_context, str("transcribe.js"));
    // Tested again because the load has run since the first check.
    if (!js_global_context) return false;
    speech_request_args r{&type, &name, &file, &text, &language, keep};
    resource_scope scope("Load speech", name);
    if (!js_protected(ctx, speech_body, &r)) catch_text(str("JavaScript threw error for loading speech"));
    // Recorded only for a request the script took, since js_speech_result accepts nothing without
    // an entry here.
    if (r.called) pending_speech()[name] = file;
    return r.called;
}

int js_speech_result(duk_context* ctx) {
    if (!duk_is_object(ctx, 0)) return 0;
    str name = js_get_prop_str(ctx, 0, "name");
    str file = js_get_prop_str(ctx, 0, "file");
    str content = js_get_prop_str(ctx, 0, "content");
    bool keep = js_get_prop_bool(ctx, 0, "keep", false);
    if (file.empty()) return 0;
    auto it = pending_speech().find(name);
    // Name and file must both match. A result with the wrong file leaves the entry waiting, while
    // a match removes it, so a second result for the same request is refused.
    bool asked = it != pending_speech().end() && it->second == file;
    if (asked) pending_speech().erase(it);
    // A script result names its own file: only the one this name asked for,
    // below the root, is ever written.
    if (!asked || !media_path_allowed(file)) {
        LOG_AT(log_script, 2, 0, format_text("Speech result for %s: file %s was not asked for",
                                             {format_arg_str(name), format_arg_str(file)}));
        // The empty file name tells the receiver that there is no audio, instead of leaving it
        // without any answer.
        speech_audio_deliver(name, str(), keep);
        return 0;
    }
    // Acceptable WAV data is stored unchanged; anything else goes through the conversion, and an
    // empty outcome counts as failure below.
    str audio = wav_data_acceptable(content) ? content : wav_downsample_to_8k(content);
    // A failed write clears the audio, so the delivery below passes an empty name and not that of
    // a file that was not written properly.
    if (!audio.empty() && !write_file(audio, file)) audio = str();
    speech_audio_deliver(name, audio.empty() ? str() : file, keep);
    return 0;
}
