// Recording control of an account's current call from a web request: turn
// the recording on or off, abort what was recorded so far, mute or unmute it.
#pragma once

class str;

// The action of the request argument "rec": "on", "off", "abort", "mute" or
// "unmute" (compared exactly); any other text, or an account without a
// connected leg, changes nothing.
void account_recording_control(int account, const str& action);
