// The dialog state of one account as the system publishes it to watchers (lamp
// buttons, CSTA monitors, scripts): plain value records of its dialogs, their
// parties and the rendered document. Made and used on the control thread only.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

// The states of a dialog, in the words of the dialog-info documents.
enum dialog_state_value : uint32_t {
    dialog_state_trying = 0,
    dialog_state_early = 1,       // ringing; a watcher may pick it up
    dialog_state_confirmed = 2,   // answered, or a feature state that is on
    dialog_state_terminated = 3,
};

struct dialog_participant {
    str display;    // display name, may be empty
    str identity;   // SIP URI of the party
    str target;     // where a watcher calls to pick up or retrieve; may be empty
    str tag;        // the party's SIP dialog tag; may be empty

    bool operator==(const dialog_participant&) const = default;
};

struct dialog_info_entry {
    str id;         // call object id in decimal, or a word for a feature pseudo-dialog
    str cid;        // Call-ID of the dialog's leg; empty for pseudo-dialogs
    str dir;        // "initiator", "recipient" or empty
    uint32_t state = dialog_state_terminated;
    int32_t user = 0;            // account whose call this is, 0 for none
    dialog_participant remote;
    dialog_participant local;
    bool rendering = true;       // false while the call is held
    bool resume = false;         // just came back from hold

    // A default entry (terminated, no Call-ID) stands for "no dialog found".
    bool is_blank() const;
    // The owner (user) is left out: a call changing hands alone is no change a
    // watcher sees.
    bool operator==(const dialog_info_entry& o) const;
};

struct dialog_info {
    std::vector<dialog_info_entry> dialogs;   // in publishing order
    uint32_t version = 0;
    str body;   // rendered dialog elements of the current dialogs; empty until rendered

    // Every change through these empties the rendered body; the version stays
    // or only grows, since watchers order documents by it.
    void clear();
    void bump_version();
};

bool dialog_info_equal(const dialog_info& a, const dialog_info& b);
// The successor of a stored state: the fresh dialogs, then each dialog of the
// stored state that was live and is gone, once, as terminated. Dialogs already
// shown as terminated are dropped, so an ended call is published exactly once.
void dialog_info_merge_ended(dialog_info& stored, const dialog_info& fresh);

// The current state of every account that has been calculated, by account id.
std::map<int, dialog_info>& dialog_states();
// Drops an account's stored state (a deleted account, a queue's lamp reset).
void dialog_state_forget(int account);
// The account's stored state, made when missing; a state made anew continues
// the version of the one forgotten before it.
dialog_info& dialog_state_new(int account);
