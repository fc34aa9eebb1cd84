// An extension's recorded name, recorded ringback and personal greetings: the
// fixed file names below the tenant's files, and the members of the account's
// prompts object that turn each into a prompt item (a recording, a text taken
// as prompt items, or speech of the display name).
#pragma once
#include "core/str.h"

class json_value;

str mailbox_name_recording_path(int account);
str mailbox_ringback_recording_path(int account);
// "recordings/personal<account>-<n>.wav".
str personal_greeting_path(int account, const str& n);
// The account's prompts setting as an object; what is not one complete JSON
// object reads as an empty object.
json_value account_prompts_object(int account);
// name as a string: the display name spoken in that language; true: the
// recorded file; else empty.
str mailbox_name_prompt(int account, const json_value& prompts);
str mailbox_ringback_prompt(int account, const json_value& prompts);
// "personal<n>" as a string: that text unchanged; true: the greeting's file.
str personal_greeting_prompt(int account, const json_value& prompts, const str& n);
// "personal<integer>", "name" or "ringback" of an extension; empty for any
// other item or account type.
str account_prompt_item(int account, const str& item);
