// Prompts, music and SIP answers on the legs of a call: the expansion of the
// folder macros of a prompt reference, play and music commands, and the status,
// state and answer of a leg in one step. Names from tenant settings never
// reach a file outside the root: languages other than letters, digits, "-" and
// "_" read as "en", items with ".." or an absolute path are dropped.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "sip/call_port_interface.h"
#include <vector>

// What the call port is told when a leg is answered or refused.
struct call_port_answer {
    str port_key;
    str files;
    str conference;
    str reason;
    str early_media;     // "true", "false" or empty
    str capture_call;    // call object id when the port starts capturing
    str capture_base;
    bool loop = false;
    bool notify_end = false;
    bool caching = false;
    bool moderator = false;
    int code = 0;
    int max_duration = 0;   // seconds; 0: none
};

// ---- the call-leg commands (the call ports register them; without them the
// commands are dropped) ----
// The prompt to the ports of the keys (call_ports_play, set at start); a
// provider so that tests can watch what a leg is told to play.
extern provider<void(const play_request& play, const std::vector<str>& port_keys)> call_port_play_files;
extern provider<void(const str& port_key, const str& source, const str& seek, int gain_step, int target_gain)>
    call_port_set_music;
// The call port's background music (call_port_play_background) with the
// source, the seek text, the gain step and the target gain; no start gain.
void leg_port_set_music(const str& port_key, const str& source, const str& seek, int gain_step, int target_gain);
// The answer to the leg's port (call_port_set_code); a provider so that tests
// can watch what a leg is answered.
extern provider<void(const call_port_answer& answer)> call_port_respond;
void call_port_answer_send(const call_port_answer& answer);

// A flag as the media commands and log lines write it: "true" or "false".
const char* flag_text(bool b);

// A language code as a folder name: itself when it is letters, digits, "-"
// and "_" only and not empty, else "en".
str safe_language(const str& language);
str leg_expand_prompt(const str& port_key, const str& prompt);
// A prompt item that stays below the root: no ".." anywhere and not absolute.
bool path_item_safe(const str& item);
void port_play_files(const str& port_key, const str& prompt, bool caching, bool loop, const str& speed);
void ports_play_files(const std::vector<str>& port_keys, const str& prompt, bool caching, bool loop);
void port_play_music(const str& port_key, const str& source, const str& seek, int target_gain, int gain_step);
void leg_set_code_and_play(int leg, const str& port_key, const str& prompt, bool loop, bool notify_end, bool caching,
                           const str& conference, int code, const str& reason, bool moderator);
// A reason phrase from settings as it may go into a status line: CR, LF and
// other control characters dropped.
str safe_reason_phrase(const str& reason);
