// PlayMessage: prompts played into the call waiting at an IVR node, or to
// the other parties of an extension's call; the client's message identifier
// waits in the device's monitors for the StopEvent, and a digit may stop the
// playback.
#pragma once

class int_set;
class str;

void csta_play_message(int tenant, const int_set& accounts, const str& header, const str& content, str& reply);
// The prompt list without the references that could leave the audio
// folders (absolute, or with a ".." segment), each of them logged.
str csta_safe_prompts(int tenant, const str& prompts);
