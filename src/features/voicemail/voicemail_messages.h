// The rows of the table messages as the mailbox uses them: the flag words of a
// message, the mailbox's message list with its counters (rows whose file has
// vanished are dropped), copies into another mailbox, the retention policy,
// deletion with the release of the file, the message-waiting text and the
// voicemail entries of the chat histories.
#pragma once
#include "calls/chat_history.h"
#include "core/str.h"
#include <map>
#include <set>

// The words of the flag set are kept once each, sorted; the row is saved.
void message_flag_add(int message, const str& word);
void message_flag_remove(int message, const str& word);
bool message_has_flag(int message, const str& word);
// Every message of the account (any type) flagged "deleted".
void voicemail_delete_marked(int account);
// "id:ordinal" entries of the vmail messages, new ones first. The first four
// counters are set here; the private ones are only added to.
str voicemail_message_list(int account, int& new_count, int& saved_count, int& new_urgent, int& saved_urgent,
                           int& new_private, int& saved_private);
// The four counts of voicemail_message_list without the list.
void mailbox_message_counts(int account, int& new_count, int& saved_count, int& new_urgent, int& saved_urgent);
// The id of the copy made in the receiving mailbox.
int voicemail_message_copy(int account, int message, bool keep_call_id, const str& delcopy);
// Deletes by the account's (else tenant's) mb_policy: a number of days, or
// "room" for that many of the oldest messages.
void mailbox_apply_policy(int account, int room_for);
str voicemail_comment_path(int message);
// The row goes with its activity-feed entry; the file is invalidated in the
// media cache once no row names it (never for a "permanent" message).
void voicemail_message_delete_run(int message);
// Releases a message file (and its MP3) that no row names any more; the files
// stay on disk.
void check_references(int tenant, const str& file, const str& mp3);
// Recomputes "%d/%d (%d/%d)" into the extension's vm_indicator; true when it
// changed.
bool mwi_update_state_run(int account);
// Adds the voicemail to the owner's chat histories (history 0: every matching
// one) and tells the owner's clients once per party of the announced map.
void voicemail_chat_entry(int message, chat_notified_set& announced, int history);
// Every message of that Call-ID not yet heard becomes heard, with its owner's
// message-waiting state and activity-feed entry.
void messages_mark_heard(const str& call_id);
// The message is flagged "deleted"; its copies in other mailboxes go now.
void message_delete_with_copies(int message);
// A copy with a file of its own ("recordings/msg<id>.wav"), no Call-ID; the
// new id.
int message_copy_to_mailbox(int tenant, int message, int target, const str& note);
// One copy per extension reached by the target (an extension: the typed
// number; a queue: its agents; a hunt group: its stages); false when nobody.
bool message_send_to_account(int target, int sender, int message, const str& typed);
int message_forward(int message, int target, const str& note);
void message_move(int message, int new_owner, const str& note);
// Registers the providers of the message store.
void voicemail_messages_start();
