/*
 * Copies the message first and deletes the original only once the copy exists, so a failed copy
 * leaves it in place.
 */
#include "features/voicemail/message_move.h"
#include "config/account_delete.h"
#include "config/columns/messages.h"
#include "features/voicemail/voicemail_messages.h"
#include "storage/table.h"

int voicemail_message_move(int target, int message, const str& note) {
    if (!messages::rows.exists(message)) return 0;
    // Read before the deletion, because the old mailbox's state is refreshed afterwards.
    int owner = messages::rows.get(message, messages::user).to_int();
    int copy = voicemail_message_copy(target, message, true, messages::rows.get(message, messages::delcopy));
    if (copy <= 0) return 0;
    messages::rows.set(copy, messages::note, note, true, true);
    voicemail_message_delete(message);
    mwi_update_state(owner);
    mwi_update_state(target);
    return copy;
}
