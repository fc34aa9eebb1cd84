// Lamps of phone keys subscribed to a feature code of their tenant (DND,
// forward-all, agent login, voicemail, trunk, intercom): one confirmed pseudo
// dialog while the feature is on, none while off. The pickup code is answered
// with the watcher's pickup state instead.
#pragma once
#include "core/dialog_state.h"
#include "core/str.h"
#include <map>

struct star_code_state {
    unsigned lamp = 0;   // 0 off, 2 on
    dialog_info info;
};

std::map<int, std::map<str, star_code_state>>& star_code_states();
void star_code_dialog_set_now(int account, const str& key, bool on);
void star_code_dialog_notify_now(int account, const str& key, int subscription);
void star_code_lamps_start();
