// Dialog-info documents (RFC 4235) of an account's dialog state, as phones
// watching it receive them, and the changes made for one watcher's copy before
// it is rendered.
#pragma once

class str;
class name_addr;
struct dialog_info;

// The whole document, always state "full"; the dialog elements are taken from,
// or rendered into, the state's body cache.
str dialog_info_xml(dialog_info& info, const str& entity);
// One "local" or "remote" element; empty when the side has neither identity nor
// display. A local side that does not render media carries +sip.rendering "no".
str dialog_participant_xml(const str& name, const str& display, const str& identity, const str& target,
                           bool rendering);
// The quirks of phone families, applied to a watcher's own copy only.
void dialog_adjust_for_user_agent(int subscription, const name_addr& to, dialog_info& copy);
