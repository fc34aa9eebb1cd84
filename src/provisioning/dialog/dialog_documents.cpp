/*
 * Renders a dialog state as the XML document sent to a watcher, and reshapes a watcher's copy
 * before that for certain phones. dialog_info_xml wraps the joined dialog elements, each built
 * from a state word, optional attributes and up to two participant elements. The joined elements
 * stay in the state's body, so dialogs must be adjusted before the first rendering, or the body
 * emptied after a change. The version and entity lie outside that cache and are written anew on
 * each call.
 */
#include "provisioning/dialog/dialog_documents.h"
#include "config/columns/registrations.h"
#include "core/dialog_state.h"
#include "core/format.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

// Any value other than the three named, not just dialog_state_terminated, reads as "terminated".
const char* state_word(uint32_t state) {
    switch (state) {
    case dialog_state_trying: return "trying";
    case dialog_state_early: return "early";
    case dialog_state_confirmed: return "confirmed";
    default: return "terminated";
    }
}

// An empty value drops the whole attribute instead of leaving call-id="" in the element. The
// formats bring their own leading blank, so the results can be joined without separators.
str attribute(const char* format, const str& value) {
    return value.empty() ? str() : format_text(format, {format_arg_str(value)});
}

str dialog_element(const dialog_info_entry& e) {
    // An ended dialog loses both targets. Its local side is also passed as rendering, since
    // otherwise the +sip.rendering branch would still write a target made from the identity.
    bool ended = e.state == dialog_state_terminated;
    str local = dialog_participant_xml(str("local"), e.local.display, e.local.identity,
                                       ended ? str() : e.local.target, ended || e.rendering);
    str remote = dialog_participant_xml(str("remote"), e.remote.display, e.remote.identity,
                                        ended ? str() : e.remote.target, true);
    str body = format_text("    <state>%s</state>\r\n", {format_arg_cstr(state_word(e.state))});
    if (!local.empty()) body += format_text("    %s\r\n", {format_arg_str(local)});
    if (!remote.empty()) body += format_text("    %s\r\n", {format_arg_str(remote)});
    return format_text("  <dialog id=\"%m\"%s%s%s%s>\r\n%s  </dialog>\r\n",
                       {format_arg_str(e.id), format_arg_str(attribute(" call-id=\"%m\"", e.cid)),
                        format_arg_str(attribute(" local-tag=\"%m\"", e.local.tag)),
                        format_arg_str(attribute(" remote-tag=\"%m\"", e.remote.tag)),
                        format_arg_str(attribute(" direction=\"%m\"", e.dir)), format_arg_str(body)});
}

}  // namespace

str dialog_participant_xml(const str& name, const str& display, const str& identity, const str& target,
                           bool rendering) {
    if (identity.empty() && display.empty()) return str();
    str display_attribute = attribute(" display=\"%m\"", display);
    str target_part;
    // This case comes before the plain target and replaces it: the URI written is the identity, so
    // a local side that does not render gets a target element even when its target is empty.
    if (name == "local" && !rendering)
        target_part = format_text("<target uri=\"%m\"><param pname=\"+sip.rendering\" pval=\"no\"/></target>",
                                  {format_arg_str(identity)});
    else if (!target.empty())
        target_part = format_text("<target uri=\"%m\"/>", {format_arg_str(target)});
    return format_text("<%s><identity%s>%m</identity>%s</%s>",
                       {format_arg_str(name), format_arg_str(display_attribute), format_arg_str(identity),
                        format_arg_str(target_part), format_arg_str(name)});
}

str dialog_info_xml(dialog_info& info, const str& entity) {
    // An empty dialog list leaves the body empty, which gives a valid document without dialog
    // elements.
    if (info.body.empty()) {
        str joined;
        for (size_t i = 0; i < info.dialogs.size(); i++) {
            if (i > 0) joined += ' ';
            joined += dialog_element(info.dialogs[i]);
        }
        info.body = joined;
    }
    // Display names and URIs come from callers: a byte sequence that is not
    // UTF-8 would make the whole document unreadable for every watcher.
    return utf8_replace_invalid(format_text(
        "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"%s\" "
        "state=\"full\" entity=\"%m\">\r\n%s</dialog-info>\r\n",
        {format_arg_uint64(info.version), format_arg_str(entity), format_arg_str(info.body)}));
}

void dialog_adjust_for_user_agent(int subscription, const name_addr& to, dialog_info& copy) {
    if (copy.dialogs.empty()) return;
    str agent = registrations::rows.get(subscription, registrations::user_agent).to_lower();
    if (agent.starts_with("treq")) {
        if (copy.dialogs.size() <= 1) return;
        // This family gets a single dialog: the last early one, else the last confirmed one. With
        // confirmed, early, early the third is kept; a list with neither state stays whole.
        const dialog_info_entry* picked = nullptr;
        for (const dialog_info_entry& e : copy.dialogs)
            if (e.state == dialog_state_early) picked = &e;
        if (!picked)
            for (const dialog_info_entry& e : copy.dialogs)
                if (e.state == dialog_state_confirmed) picked = &e;
        if (picked) {
            // The entry is copied out first because picked points into the vector that assign
            // overwrites.
            dialog_info_entry only = *picked;
            copy.dialogs.assign(1, only);
        }
    } else if (agent.starts_with("avaya")) {
        for (dialog_info_entry& e : copy.dialogs) {
            // Only the pseudo dialog with id "dnd" is changed: user 40 and display "DND" give "40:
            // DND", and both sides then carry the same party.
            if (e.id != "dnd") continue;
            e.remote.display = format_text("%s: %s", {format_arg_str(to.uri.get_user()), format_arg_str(e.remote.display)});
            e.local = e.remote;
        }
    }
}
