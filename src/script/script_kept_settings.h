// The values scripts keep with system.setting(name, text) beside the
// settings file: the languages of the IVR prompts ("languages_audio") and of
// the tone sets ("languages_tones"), and the client identifiers of the
// system's applications at the CRM services. In memory only, empty at start.
#pragma once

class str;

// Whether the name is one of the kept values (else it names a setting).
bool script_kept_setting_known(const str& name);
// The value a script kept; empty when none did.
str script_kept_setting(const str& name);
// Keeps the text for a known name; other names are not kept.
void script_kept_setting_set(const str& name, const str& text);
// Every kept value goes (tests).
void script_kept_settings_clear();
