/*
 * Turns prompt references into file lists and hands them to the call ports as play commands, music
 * or part of a SIP answer. Prompts pass through leg_expand_prompt, which finds the call behind a
 * port key to choose the language folder and drops items that would leave the root.
 * leg_set_code_and_play does the most: it updates the leg's status, connect time and state, then
 * fills a call_port_answer and gives it to call_port_respond. The play functions report a list
 * with port_play_list_sent before the port receives it.
 */
#include "calls/call_prompts.h"
#include "sip/call_port_interface.h"
#include "sip/leg_control.h"
#include "calls/call_capture.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/leg_events.h"
#include "calls/call_queries.h"
#include "calls/call_transcription.h"
#include "config/account_settings.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "util/text.h"
#include "calls/call_records.h"

provider<void(const play_request&, const std::vector<str>&)> call_port_play_files("call_port_play_files",
                                                                                  provider_need::optional);
provider<void(const str&, const str&, const str&, int, int)> call_port_set_music("call_port_set_music",
                                                                                provider_need::optional);
provider<void(const call_port_answer&)> call_port_respond("call_port_respond", provider_need::required);

namespace {

int call_of_port_key(const str& port_key) {
    // An empty key is not looked up, so it cannot match a leg whose port key is empty. The result
    // is 0 when there is no leg.
    int leg = port_key.empty() ? 0 : legs.find(leg_col::port_key, port_key);
    return leg ? legs.get(leg, leg_col::call) : 0;
}

}  // namespace

bool path_item_safe(const str& item) { return !item.starts_with("/") && item.find(str("..")) < 0; }

const char* flag_text(bool b) { return b ? "true" : "false"; }

str safe_language(const str& language) {
    // One character outside the set replaces the whole code instead of being cut out: "de-CH"
    // stays, "de/x" becomes "en". The empty case needs its own test because the loop would let it
    // through.
    if (language.empty()) return str("en");
    for (int i = 0; i < language.length(); i++) {
        int c = language.at(i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return str("en");
    }
    return language;
}

// For a call with audio language "de", "$a/hello $m/1.wav 7" becomes "audio_de/hello
// audio_moh/1.wav 7". Items with an unknown letter after the "$" stay as they are, and repeated
// spaces vanish because empty items are skipped.
str leg_expand_prompt(const str& port_key, const str& prompt) {
    str audio_language;
    str out;
    for (const str& item : str_split(prompt, ' ', -1)) {
        if (item.empty()) continue;
        str expanded = item;
        if (item.length() >= 2 && item.at(0) == '$') {
            // The rest keeps its slash, so "$t/busy" leaves "/busy" to be joined to the folder
            // name.
            str rest = item.substr(2);
            switch (item.at(1)) {
            case 'a':
                // The language is kept for the following items, so a long prompt does not look it
                // up for each of them.
                if (audio_language.empty()) audio_language = cobj_audio_language(call_of_port_key(port_key));
                expanded = str("audio_") + safe_language(audio_language) + rest;
                break;
            case 't': {
                int call = call_of_port_key(port_key);
                expanded = str("audio_") + safe_language(domain_tones_language(call ? cobj_domain(call) : 0)) + rest;
                break;
            }
            case 'm':
                expanded = str("audio_moh") + rest;
                break;
            default:
                break;
            }
        }
        // The check runs on the expanded text, because the part after the macro comes from the
        // prompt: "$a/../x" is dropped here. Only the offending item goes; the others still play.
        if (!path_item_safe(expanded)) {
            LOG_AT(log_app, 3, 0, format_text("Prompt item %s dropped: outside the audio folders", {format_arg_str(expanded)}));
            continue;
        }
        if (!out.empty()) out += ' ';
        out += expanded;
    }
    return out;
}

namespace {

// The end of every list is reported, so the call hears when it has played.
play_request play_of(const str& files, const str& speed, bool loop, bool caching) {
    play_request play;
    play.prompt = files;
    // No speed text leaves the rate unset, which is different from a rate of 0.
    if (speed.empty()) play.rate.reset();
    else play.rate = speed.to_int();
    play.loop = loop;
    play.report_end = true;
    play.caching = caching;
    return play;
}

}  // namespace

void port_play_files(const str& port_key, const str& prompt, bool caching, bool loop, const str& speed) {
    str files = leg_expand_prompt(port_key, prompt);
    if (!files.empty())
        LOG_AT(log_app, 8, 0, format_text("Play %s, caching %s", {format_arg_str(files), format_arg_cstr(flag_text(caching))}));
    // An empty list skips only the log line; it is still recorded and sent to the port.
    port_play_list_sent(port_key, files);
    call_port_play_files(play_of(files, speed, loop, caching), std::vector<str>{port_key});
}

void ports_play_files(const std::vector<str>& port_keys, const str& prompt, bool caching, bool loop) {
    // The prompt is expanded once for all ports and without a port key, so "$a" and "$t" are
    // resolved with call 0 and not with the language of any one port's call.
    str files = leg_expand_prompt(str(), prompt);
    if (!files.empty())
        LOG_AT(log_app, 8, 0, format_text("Play %s, caching %s", {format_arg_str(files), format_arg_cstr(flag_text(caching))}));
    for (const str& key : port_keys) port_play_list_sent(key, files);
    call_port_play_files(play_of(files, str(), loop, caching), port_keys);
}

void port_play_music(const str& port_key, const str& source, const str& seek, int target_gain, int gain_step) {
    str name = source;
    int colon = source.find(':');
    // Only a "file:" source is rewritten. A bare name goes to the music folder: "file:jazz.wav"
    // becomes "$m/jazz.wav" and then "audio_moh/jazz.wav". A name with a folder, as in
    // "file:own/a.wav", or one that starts with "$" keeps its path.
    if (colon >= 0 && source.left(colon) == "file") {
        name = source.substr(colon + 1);
        int parts = 0;
        for (const str& p : str_split(name, '/', -1))
            if (!p.empty()) parts++;
        if (!name.starts_with("$") && parts < 2) name = str("$m/") + name;
    }
    // The two gains change places here: this function takes the target first, the provider takes
    // the step first. Both are int, so the compiler would not notice a mix-up.
    call_port_set_music(port_key, leg_expand_prompt(port_key, name), seek, gain_step, target_gain);
}

void leg_port_set_music(const str& port_key, const str& source, const str& seek, int gain_step, int target_gain) {
    background_sound sound;
    // The source is used as given; macros must already be expanded, as port_play_music does.
    sound.file = source;
    sound.step = gain_step;
    sound.target = target_gain;
    sound.text = seek;
    call_port_play_background(port_key, sound);
}

namespace {

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

str safe_reason_phrase(const str& reason) {
    // Nearly every phrase is clean and is handed back as it is; a call's
    // answers pass here several times.
    const unsigned char* p = reason.udata();
    int n = reason.length();
    int kept = 0;
    for (int i = 0; i < n; i++) kept += !is_control_byte(p[i]);
    if (kept == n) return reason;
    str out;
    // The first pass gives the exact size, and the second must use the same test or it would write
    // past the buffer. For "OK" followed by CR and LF, n is 4 and kept is 2.
    char* w = out.writable(kept);
    for (int i = 0; i < n; i++)
        if (!is_control_byte(p[i])) *w++ = char(p[i]);
    return out;
}

void leg_set_code_and_play(int leg, const str& port_key, const str& prompt, bool loop, bool notify_end, bool caching,
                           const str& conference, int code, const str& reason, bool moderator) {
    bool written = false, same = false;
    if (leg && legs.exists(leg)) {
        int old = legs.get(leg, leg_col::status_code);
        // A final status stays: 180 may become 200, but a later 486 does not replace the 200 in
        // the leg. The answer further down still carries the new code.
        if (old <= 199) {
            legs.set(leg, leg_col::status_code, code);
            written = true;
            same = old == code;
        }
        // Only the first 2xx sets the connect time, so a repeated answer does not move the start
        // of the conversation.
        if (code >= 200 && code <= 299 && !legs.has_value(leg, leg_col::connect_time)) {
            legs.set(leg, leg_col::connect_time, usec_time::now());
            leg_update_transcription(leg);
        }
    }
    int call = legs.get(leg, leg_col::call);
    int tenant = cobj_domain(call);
    // A repeat of the same provisional code is not logged again.
    if (!(written && same))
        call_object_log(call, log_app, 9, tenant, format_text("Set code to %d", {format_arg_int(code)}), str());
    if (leg && legs.exists(leg)) {
        str state = legs.get(leg, leg_col::state);
        // An answer of 180 puts an inbound leg in "ringback" and an outbound one in "alerting";
        // 100 changes no state. A 2xx connects only a leg that was not yet up, so one on hold
        // keeps its state when it is answered again.
        if (code >= 101 && code <= 199)
            leg_set_state(leg, str(legs.get(leg, leg_col::inbound) == "true" ? "ringback" : "alerting"));
        else if (code >= 200 && code <= 299 && (state.empty() || state == "alerting" || state == "ringback"))
            leg_set_state(leg, str("connected"));
    }
    call_port_answer a;
    a.port_key = port_key;
    a.files = leg_expand_prompt(port_key, prompt);
    if (!a.files.empty())
        LOG_AT(log_app, 8, tenant, format_text("Play %s, caching %s", {format_arg_str(a.files), format_arg_cstr(flag_text(caching))}));
    a.early_media = str(code == 180 ? "true" : code == 183 ? "false" : "");
    // Refusals and redirects are not captured. The base path and the call id are set together or
    // both stay empty.
    if (code <= 299 && leg && leg_capture_wanted(leg)) {
        a.capture_base = cobj_capture_base(call, port_key, false);
        a.capture_call = str(call);
    }
    a.max_duration = domain_max_call_duration(tenant);
    a.conference = conference;
    a.reason = safe_reason_phrase(reason);
    a.loop = loop;
    a.notify_end = notify_end;
    a.caching = caching;
    a.moderator = moderator;
    a.code = code;
    // The call port plays the files only with an answer below 300.
    if (code < 300) port_play_list_sent(port_key, a.files);
    call_port_respond(a);
}

void call_port_answer_send(const call_port_answer& a) {
    call_answer_record record;
    // The record's conference field takes the moderator flag; the name of the conference travels
    // as an argument of its own.
    record.pcap_path = a.capture_base;
    record.loop = a.loop;
    record.report_end = a.notify_end;
    record.caching = a.caching;
    record.conference = a.moderator;
    record.code = a.code;
    record.max_duration = a.max_duration;
    call_port_set_code(a.port_key, a.files, a.conference, a.reason, a.early_media, a.capture_call, record);
}
