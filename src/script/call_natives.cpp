#include "script/call_natives.h"
#include "calls/call_legs.h"
#include "calls/leg_events.h"
#include "config/account_hooks.h"
#include "calls/call_objects.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/call_port_media.h"
#include "media/media_protocol.h"
#include "media/media_streaming.h"
#include "script/call_contexts.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/script_file_reach.h"
#include "sip/call_ports.h"
#include "util/encoding.h"
#include "calls/call_records.h"
#include <duktape.h>
#include <vector>

namespace {

namespace cc = cobj_col;

int stash_int(duk_context* ctx, const char* key) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, key);
    int v = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
    duk_pop_2(ctx);
    return v;
}

// The function on top goes into the stash under key; it is popped.
void stash_put(duk_context* ctx, const char* key) {
    duk_push_global_stash(ctx);
    duk_swap_top(ctx, -2);
    duk_put_prop_string(ctx, -2, key);
    duk_pop(ctx);
}

void stash_delete(duk_context* ctx, const char* key) {
    duk_push_global_stash(ctx);
    duk_del_prop_string(ctx, -1, key);
    duk_pop(ctx);
}

call_port* call_media_port(int call) {
    int leg = cobj_primary_leg(call);
    if (leg <= 0) return nullptr;
    str index = legs.get(leg, leg_col::port_key);
    if (index.empty()) return nullptr;
    return call_port_find(index.to_int());
}

void not_found(const char* method) {
    LOG_AT(log_app, 3, 0, format_text("call.%s: Call not found", {format_arg_cstr(method)}));
}

void join_ref(str& refs, const str& ref) {
    if (!refs.empty()) refs += " ";
    refs += ref;
}

// The string elements of the array at idx; other elements are skipped.
void array_refs(duk_context* ctx, duk_idx_t idx, str& refs, int& count) {
    duk_size_t n = duk_get_length(ctx, idx);
    for (duk_size_t i = 0; i < n; i++) {
        duk_get_prop_index(ctx, idx, duk_uarridx_t(i));
        if (duk_is_string(ctx, -1)) {
            join_ref(refs, js_get_str(ctx, -1));
            count++;
        }
        duk_pop(ctx);
    }
}

bool prop_flag(duk_context* ctx, duk_idx_t idx, const char* name) {
    duk_get_prop_string(ctx, idx, name);
    bool v = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
    duk_pop(ctx);
    return v;
}

// A "callback" function of the options at idx goes into the stash entry
// "playalert" and asks for the end report; without one the entry goes.
bool take_play_callback(duk_context* ctx, duk_idx_t idx, int call) {
    if (duk_is_object(ctx, idx) && !duk_is_array(ctx, idx) && !duk_is_function(ctx, idx)) {
        duk_get_prop_string(ctx, idx, "callback");
        if (duk_is_function(ctx, -1)) {
            cobjs.set(call, cobj_col::script_playback_end, str("true"));
            stash_put(ctx, "playalert");
            return true;
        }
        duk_pop(ctx);
    }
    stash_delete(ctx, "playalert");
    return false;
}

void send_play(int call, const call_play_request& r) {
    str fields;
    if (!call_play_fields(r, fields)) {
        LOG_AT(log_app, 3, 0,
               format_text("call.play: Audio of %d bytes is too long to play", {format_arg_int(r.audio->length())}));
        return;
    }
    call_port* port = call_media_port(call);
    if (!port) return;
    // The end report of a playback counts only for the list last sent to
    // the port: this one replaces what the call had it play before.
    port_play_list_sent(str(port->index), r.with_refs && r.refs ? *r.refs : str());
    post_to_rtp(*port, media_command::play, fields);
}

duk_ret_t native_play(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!js_call_alive(call)) {
        not_found("play");
        return 0;
    }
    str refs, audio;
    int count = 0;
    call_play_request r;
    if (duk_is_array(ctx, 0)) {
        array_refs(ctx, 0, refs, count);
    } else if (duk_is_string(ctx, 0)) {
        refs = js_get_str(ctx, 0);
        count = 1;
    } else if (duk_is_object(ctx, 0)) {
        duk_get_prop_string(ctx, 0, "file");
        if (duk_is_string(ctx, -1)) {
            refs = js_get_str(ctx, -1);
            count = 1;
        }
        duk_pop(ctx);
        duk_get_prop_string(ctx, 0, "files");
        if (duk_is_array(ctx, -1)) array_refs(ctx, duk_get_top_index(ctx), refs, count);
        duk_pop(ctx);
        r.loop = prop_flag(ctx, 0, "loop");
        duk_get_prop_string(ctx, 0, "cache");
        if (!duk_is_undefined(ctx, -1)) r.cache = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
        duk_pop(ctx);
        str codec = js_get_prop_str(ctx, 0, "codec");
        if (codec == "pcm16") {
            r.codec = 1;
            r.rate = 24000;
        } else if (codec == "ulaw" || codec == "g711_ulaw") {
            r.codec = 7;
            r.rate = 8000;
        }
        duk_get_prop_string(ctx, 0, "audio");
        if (!duk_is_undefined(ctx, -1)) {
            duk_size_t n = 0;
            const char* bytes = static_cast<const char*>(duk_require_buffer_data(ctx, -1, &n));
            audio = str(bytes, int(n));
        }
        duk_pop(ctx);
    }
    // Before anything changes: a refused list plays nothing and keeps the
    // callback the call had.
    script_require_playable(ctx, "call.play", refs);
    r.report = take_play_callback(ctx, 0, call);
    r.refs = &refs;
    r.with_refs = count > 0;
    r.audio = &audio;
    send_play(call, r);
    return 0;
}

void say_text(str& refs, const str& lang, const str& text) {
    join_ref(refs, format_text("$s/%s/%s", {format_arg_str(lang), format_arg_str(base64_encode(text, -1))}));
}

void say_texts(duk_context* ctx, duk_idx_t idx, str& refs, const str& lang) {
    if (duk_is_string(ctx, idx)) {
        say_text(refs, lang, js_get_str(ctx, idx));
        return;
    }
    if (!duk_is_array(ctx, idx)) return;
    duk_size_t n = duk_get_length(ctx, idx);
    for (duk_size_t i = 0; i < n; i++) {
        duk_get_prop_index(ctx, idx, duk_uarridx_t(i));
        if (duk_is_string(ctx, -1)) say_text(refs, lang, js_get_str(ctx, -1));
        duk_pop(ctx);
    }
}

duk_ret_t native_say(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!js_call_alive(call)) {
        not_found("say");
        return 0;
    }
    duk_get_global_string(ctx, "call");
    str lang = duk_is_object(ctx, -1) ? js_get_prop_str(ctx, -1, "lang") : str();
    duk_pop(ctx);
    str refs;
    call_play_request r;
    if (duk_is_string(ctx, 0) || duk_is_array(ctx, 0)) {
        say_texts(ctx, 0, refs, lang);
    } else if (duk_is_object(ctx, 0)) {
        duk_get_prop_string(ctx, 0, "lang");
        if (duk_is_string(ctx, -1)) lang = js_get_str(ctx, -1);
        duk_pop(ctx);
        duk_get_prop_string(ctx, 0, "text");
        say_texts(ctx, duk_get_top_index(ctx), refs, lang);
        duk_pop(ctx);
        r.loop = prop_flag(ctx, 0, "loop");
        duk_get_prop_string(ctx, 0, "cache");
        if (!duk_is_undefined(ctx, -1)) r.cache = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
        duk_pop(ctx);
    }
    r.report = take_play_callback(ctx, 0, call);
    r.refs = &refs;
    r.with_refs = true;
    send_play(call, r);
    return 0;
}

duk_ret_t native_mute(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!js_call_alive(call)) return 0;
    str none;
    call_play_request r;
    r.refs = &none;
    r.with_refs = true;
    send_play(call, r);
    return 0;
}

duk_ret_t native_hangup(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (js_call_alive(call)) cobj_hangup(call, 486, str("Busy Here"), false);
    return 0;
}

duk_ret_t native_dtmf(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!duk_is_function(ctx, 0) || !js_call_alive(call)) return 0;
    cobjs.set(call, cobj_col::script_dtmf, str("true"));
    duk_dup(ctx, 0);
    stash_put(ctx, "ondtmf");
    return 0;
}

duk_ret_t native_log(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!duk_is_string(ctx, 0) || !js_call_alive(call)) return 0;
    cobj_log(call, log_script, 7, stash_int(ctx, "domain"), js_get_str(ctx, 0), str());
    return 0;
}

duk_ret_t native_transcription(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!duk_is_string(ctx, 0) || !duk_is_string(ctx, 1) || !js_call_alive(call)) return 0;
    str entry = format_text("{\"p\":%s,\"t\":%j}",
                            {format_arg_str(call_transcript_who(js_get_str(ctx, 0))), format_arg_str(js_get_str(ctx, 1))});
    str old = cobjs.get(call, cobj_col::transcription);
    cobjs.set(call, cobj_col::transcription, old.empty() ? entry : format_text("%s,%s", {format_arg_str(old), format_arg_str(entry)}));
    return 0;
}

void stop_script_stream(int call) {
    if (call_port* port = call_media_port(call)) start_media_stream(*port, str("js"), str(), 0, false);
}

duk_ret_t native_transfer(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!duk_is_string(ctx, 0) || !js_call_alive(call)) return 0;
    str number = js_get_str(ctx, 0);
    if (number.empty()) return 0;
    int tenant = stash_int(ctx, "domain");
    cobjs.set(call, cobj_col::js_transfer_user, str(long(stash_int(ctx, "user"))));
    cobjs.set(call, cobj_col::js_transfer_number, account_normalize_phone_number(tenant, number));
    // The removal closes the script's WebSocket clients of the call as well.
    js_call_context_remove(call);
    stop_script_stream(call);
    return 0;
}

duk_ret_t native_stream(duk_context* ctx) {
    int call = stash_int(ctx, "call");
    if (!js_call_alive(call)) {
        not_found("stream");
        return 0;
    }
    str codec;
    int interval = 500;
    bool vad = false, callback = false;
    if (duk_is_object(ctx, 0)) {
        codec = js_get_prop_str(ctx, 0, "codec");
        duk_get_prop_string(ctx, 0, "interval");
        if (duk_is_number(ctx, -1)) interval = int(duk_get_number(ctx, -1) * 1000);
        duk_pop(ctx);
        vad = prop_flag(ctx, 0, "vad");
        duk_get_prop_string(ctx, 0, "callback");
        if (duk_is_function(ctx, -1)) {
            stash_put(ctx, "onaudio");
            callback = true;
        } else {
            duk_pop(ctx);
        }
    }
    if (!callback) stash_delete(ctx, "onaudio");
    if (call_port* port = call_media_port(call)) start_media_stream(*port, str("js"), codec, interval, vad);
    return 0;
}

struct call_native {
    const char* name;
    duk_c_function fn;
    int args;
};
const call_native call_natives[] = {
    {"hangup", native_hangup, 0}, {"transfer", native_transfer, 1},
    {"mute", native_mute, 0},     {"play", native_play, 1},
    {"say", native_say, 1},       {"dtmf", native_dtmf, 1},
    {"log", native_log, 1},       {"transcription", native_transcription, 2},
    {"stream", native_stream, 1},
};

bool json_number(const str& t) {
    const char* p = t.data();
    const char* end = p + t.length();
    auto digits = [&]() {
        const char* s = p;
        while (p < end && *p >= '0' && *p <= '9') p++;
        return p > s;
    };
    if (p < end && *p == '-') p++;
    if (p < end && *p == '0') p++;
    else if (!digits()) return false;
    if (p < end && *p == '.') {
        p++;
        if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-')) p++;
        if (!digits()) return false;
    }
    return p == end;
}

struct event_args {
    const char* key;
    const char* label;
    const str* argument;
    bool audio;
    bool delete_after;
    bool found;
};

void event_body(duk_context* ctx, void* udata) {
    event_args* a = static_cast<event_args*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, a->key);
    a->found = duk_is_function(ctx, -1);
    // Taken out before the call: a function that plays again from inside
    // keeps the callback it passed for that next playback.
    if (a->delete_after) duk_del_prop_string(ctx, -2, a->key);
    if (!a->found) return;
    int n = 0;
    if (a->argument) {
        if (a->audio) js_push_str_uint8array(ctx, *a->argument);
        else js_push_str(ctx, *a->argument);
        n = 1;
    }
    if (duk_pcall(ctx, n) != DUK_EXEC_SUCCESS) js_log_script_error(ctx, str(a->label));
}

bool call_event(int call, event_args& a) {
    a.found = false;
    if (!js_call_alive(call)) return false;
    duk_context* ctx = js_call_context(call);
    if (!ctx) return false;
    js_call_script_outcome(ctx, js_protected_run(ctx, event_body, &a), str(a.label));
    return true;
}

}  // namespace

void js_put_call_natives(duk_context* ctx) {
    for (const call_native& n : call_natives) {
        duk_push_c_function(ctx, n.fn, n.args);
        duk_put_prop_string(ctx, -2, n.name);
    }
}

bool call_play_fields(const call_play_request& r, str& fields) {
    str tail;
    tail += media_field_item(media_field::use_cache, str(r.cache ? "true" : "false"));
    tail += media_field_item(media_field::loop, str(r.loop ? "true" : "false"));
    tail += media_field_item(media_field::report_playback_end, str(r.report ? "true" : "false"));
    tail += media_field_item(media_field::playback_speed, 1);
    str head;
    if (r.with_refs && r.refs) head += media_field_item(media_field::prompt_reference, *r.refs);
    fields = str();
    if (r.codec > 0 && r.audio) {
        // Four header bytes for each field and room for the port index the
        // command gets in front: what is left is all the audio may take.
        long room = long(tlv_max_value_length) - head.length() - tail.length() - 4 - 64 - tlv_int_item_room;
        if (long(r.audio->length()) > room) return false;
        head += media_field_item(media_field::inline_audio, *r.audio);
        head += media_field_item(media_field::sample_rate, r.rate);
        head += media_field_item(media_field::codec, r.codec);
    }
    fields = head;
    fields += tail;
    return true;
}

str call_transcript_who(const str& who) {
    if (who == "true" || who == "false" || who == "null" || json_number(who)) return who;
    return format_text("%j", {format_arg_str(who)});
}

void js_call_on_play_end(int call, int) {
    event_args a{"playalert", "PlayAlert", nullptr, false, true, false};
    call_event(call, a);
}

void js_call_on_dtmf(int call, int, const str& digits) {
    event_args a{"ondtmf", "OnDtmf", &digits, false, false, false};
    if (!call_event(call, a)) return;
    if (!a.found) {
        int tenant = cobjs.get(call, cc::domain);
        LOG_AT_WITH_DOMAIN(log_script, 3, tenant, str("No DTMF function available"));
    }
}

void js_call_on_audio(int call, int, const str& audio) {
    event_args a{"onaudio", "OnAudio", &audio, true, false, false};
    call_event(call, a);
}
