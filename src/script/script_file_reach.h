// Which stored files a script may hand to the media engine by name. A system
// script names any file below the root directory; a tenant's script names
// the prompts and music every tenant plays, the files of its tenant's folder
// and the recordings and music its tenant owns (messages, greetings and
// recorded names, call recordings, uploaded audio, music rows), as the tables
// that name them record the owner, never another tenant's nor one that
// belongs to nobody.
#pragma once

class str;

struct duk_hthread;
typedef struct duk_hthread duk_context;

// Empty when the script may play the prompt item (pauses and key tones name
// no file, spoken text is made by the system); else why not.
str script_play_item_refusal(duk_context* ctx, const str& item);
// Every blank-separated item of a prompt reference; refuses the native with
// the script error "<native>: <why>" and a line in the tenant's log at the
// first item it may not play.
void script_require_playable(duk_context* ctx, const char* native, const str& reference);
