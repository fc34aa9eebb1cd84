// Which codec preference list a call leg offers: the extension's own, the
// system's, or a built-in preset when an administrator cleared both, with
// separate lists for mobile apps and trunks. Each choice is written into the
// call's own log, so the call log tells why a leg offered what it offered.
#pragma once
#include "config/codec_list_rule.h"
#include "core/registry.h"

class str;


// The list for a leg of the call towards the account's device, or its mobile
// app when mobile; the extension columns count only for extensions.
str account_codec_preference(int call_object, int account, bool mobile);
// The list for a leg towards the trunk, with comfort noise for a Teams trunk.
str trunk_codec_preference(int call_object, int trunk);
// How the leg reads the list these give: as_listed when it is the
// extension's own cell (codecs, or codecf for the mobile app) or the trunk's
// codecs cell, completed when it comes from a setting or a preset.
codec_list_rule account_codec_rule(int account, bool mobile);
codec_list_rule trunk_codec_rule(int trunk);
// The list with " 13" appended when add is set and no entry is exactly "13".
str codecs_add_comfort_noise(const str& list, bool add);
