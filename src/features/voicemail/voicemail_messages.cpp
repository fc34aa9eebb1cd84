/*
 * Keeps the mailbox's view of the message rows: it counts, lists, copies, moves, expires and
 * deletes them. The "urgent" cell holds all flag words of a message, and "deleted" there hides a
 * message from counts and lists before its row is removed. After a change, the functions recompute
 * the message-waiting text, which is stored with the extension and compared with the new one. A
 * shared Call-ID ties copies together for hearing and deleting, and a shared file name keeps audio
 * in use until the last row naming it is gone. voicemail_messages_start hands the main functions
 * to the hooks through which other code calls them.
 */
#include "features/voicemail/voicemail_messages.h"
#include "features/voicemail/callback_delivery.h"
#include "features/voicemail/voicemail_delivery.h"
#include "features/voicemail/mailbox_engine.h"
#include "calls/call_control.h"
#include "calls/chat_history.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/messages.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/escape.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_event_handlers.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include <algorithm>
#include <vector>

namespace {


// A word of the blank-separated flag text, without splitting it.
bool has_word(const str& flags, const char* word) {
    // In "urgent private" the word "private" matches at offset 7: a blank stands before it and the
    // text ends right after it, at 14. The loop bound keeps the comparison inside the text, which
    // may be shorter than the word.
    int n = int(__builtin_strlen(word)), len = flags.length();
    const char* d = flags.data();
    for (int i = 0; i + n <= len; i++) {
        if ((i == 0 || d[i - 1] == ' ') && (i + n == len || d[i + n] == ' ') && __builtin_memcmp(d + i, word, size_t(n)) == 0)
            return true;
    }
    return false;
}

// The set drops duplicates and sorts, so a row read as "urgent deleted" is written back by
// flags_store as "deleted urgent".
std::set<str> flags_of(int message) { return str_split_set(messages::rows.get(message, messages::urgent), ' '); }

void flags_store(int message, const std::set<str>& flags) {
    str joined;
    for (const str& word : flags) {
        if (!joined.empty()) joined.append_char(' ');
        joined += word;
    }
    messages::rows.set(message, messages::urgent, joined, true, true);
}

int64_t start_seconds(int message) {
    return int64_t(usec_time::from_seconds_text(messages::rows.get(message, messages::start)).seconds());
}

str uri_user(const str& address) { return name_addr::from_text(address).uri.get_user(); }


}  // namespace

void check_references(int tenant, const str& file, const str& mp3) {
    // Call this after the row has been deleted or renamed; while it still names the file, the
    // search finds it and nothing is released. The MP3 has no search of its own and goes together
    // with its file.
    if (file.empty() || messages::rows.find(messages::filename, file) != 0) return;
    media_file_invalidate(tenant, file, true);
    if (!mp3.empty()) media_file_invalidate(tenant, mp3, true);
}

void message_flag_add(int message, const str& word) {
    // The whole set is read, changed and written back, so adding a word that is already there
    // leaves the flags as they were.
    std::set<str> flags = flags_of(message);
    flags.insert(word);
    flags_store(message, flags);
}

void message_flag_remove(int message, const str& word) {
    std::set<str> flags = flags_of(message);
    flags.erase(word);
    flags_store(message, flags);
}

bool message_has_flag(int message, const str& word) { return flags_of(message).count(word) > 0; }

// The message-waiting text is not recomputed here: messages flagged "deleted" are left out of the
// counts already, so removing their rows does not change it.
void voicemail_delete_marked(int account) {
    for (int message : messages::rows.find_all(messages::user, str(account)))
        if (message_has_flag(message, str("deleted"))) voicemail_message_delete_run(message);
}

namespace {

// A row whose file vanished more than an hour after it was made is dropped
// (the age is tested first: it costs no system call).
bool vanished_dropped(int tenant, int message, int64_t now) {
    int64_t age = now - start_seconds(message);
    // An age of exactly 3600 seconds still keeps the row. Within that hour a row whose file is
    // missing or still empty stays.
    if (age <= 3600) return false;
    str file = messages::rows.get(message, messages::filename);
    // A message that never had a file is kept at any age; a file of zero length counts as
    // vanished.
    if (file.empty() || file_not_empty(file)) return false;
    LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                       format_text("Message file %s was removed (age=%d), removing associated message",
                                   {format_arg_str(file), format_arg_int64(age)}));
    str mp3 = messages::rows.get(message, messages::mp3);
    if (!mp3.empty()) media_file_invalidate(tenant, mp3, true);
    messages::rows.delete_row(message);
    // The row no longer exists, so the caller must skip this id and read nothing more from it.
    return true;
}

}  // namespace

// Counting is not read-only: rows whose file has vanished are deleted on the way. The urgent
// counts are parts of the new and saved ones: one new urgent, one new ordinary and one heard
// ordinary message give 2, 1, 1 and 0.
void mailbox_message_counts(int account, int& new_count, int& saved_count, int& new_urgent, int& saved_urgent) {
    new_count = saved_count = new_urgent = saved_urgent = 0;
    int tenant = account_domain_id(account);
    int64_t now = int64_t(usec_time::now().seconds());
    for (int message : messages::rows.find_all(messages::user, str(account), messages::type, str("vmail"))) {
        if (vanished_dropped(tenant, message, now)) continue;
        str flags = messages::rows.get(message, messages::urgent);
        if (has_word(flags, "deleted")) continue;
        bool urgent = has_word(flags, "urgent");
        // Only the text "false" means heard; "true", "permanent" and an empty cell count as new.
        // voicemail_message_list uses the same test, and the two must agree.
        if (messages::rows.get(message, messages::new_) == "false") {
            saved_count++;
            saved_urgent += urgent;
        } else {
            new_count++;
            new_urgent += urgent;
        }
    }
}

str voicemail_message_list(int account, int& new_count, int& saved_count, int& new_urgent, int& saved_urgent,
                           int& new_private, int& saved_private) {
    new_count = saved_count = new_urgent = saved_urgent = 0;
    str fresh, saved;
    // Ordinals follow the order in which the rows are visited, across both lists. Visiting 10
    // (heard), 11 (new) and 12 (heard) returns "11:2 10:1 12:3". Vanished and deleted messages use
    // up no ordinal.
    int ordinal = 1;
    int tenant = account_domain_id(account);
    int64_t now = int64_t(usec_time::now().seconds());
    for (int message : messages::rows.find_all(messages::user, str(account), messages::type, str("vmail"))) {
        if (vanished_dropped(tenant, message, now)) continue;
        std::set<str> flags = flags_of(message);
        if (flags.count(str("deleted"))) continue;
        bool is_new = !(messages::rows.get(message, messages::new_) == "false");
        str& list = is_new ? fresh : saved;
        if (!list.empty()) list.append_char(' ');
        list += format_text("%d:%d", {format_arg_int(message), format_arg_int(ordinal++)});
        bool urgent = flags.count(str("urgent")) > 0, priv = flags.count(str("private")) > 0;
        if (is_new) {
            new_count++;
            if (urgent) new_urgent++;
            if (priv) new_private++;
        } else {
            saved_count++;
            if (urgent) saved_urgent++;
            if (priv) saved_private++;
        }
    }
    // The blank is needed only between two non-empty parts; otherwise the result would begin or
    // end with one.
    if (!fresh.empty() && !saved.empty()) fresh.append_char(' ');
    return fresh + saved;
}

int voicemail_message_copy(int account, int message, bool keep_call_id, const str& delcopy) {
    int copy = messages::rows.new_row(false);
    messages::rows.set(copy, messages::user, str(account), false, true);
    // The file names are copied, not the files, so both rows share the audio. check_references
    // finds the remaining row when one of them is deleted and leaves the file alone.
    for (column c : {messages::dest, messages::from, messages::to, messages::start, messages::duration, messages::filename, messages::mp3,
                     messages::new_, messages::urgent, messages::type, messages::text, messages::meta, messages::comment, messages::avail})
        messages::rows.set(copy, c, messages::rows.get(message, c), false, true);
    messages::rows.set(copy, messages::delcopy, delcopy, false, true);
    str type = messages::rows.get(copy, messages::type);
    // Only an unheard voicemail or fax is announced in the activity feed; a copy marked
    // "permanent" or already heard is made silently.
    if (messages::rows.get(copy, messages::new_) == "true" && (type == "vmail" || type == "fax")) {
        int tenant = account_domain_id(account);
        std::set<str> flags = flags_of(copy);
        auto mark = [&](const char* w) { return flags.count(str(w)) > 0; };
        str json = format_text(
            "{\"id\":%d,\"duration\":%j,\"from\":%j,\"to\":%j,\"text\":%j,\"urgent\":%s,\"private\":%s,\"callback\":%s}",
            {format_arg_int(copy), format_arg_str(messages::rows.get(copy, messages::duration)),
             format_arg_str(messages::rows.get(copy, messages::from)), format_arg_str(messages::rows.get(copy, messages::to)),
             format_arg_str(messages::rows.get(copy, messages::text)), format_arg_cstr(mark("urgent") ? "true" : "false"),
             format_arg_cstr(mark("private") ? "true" : "false"),
             format_arg_cstr(mark("callback") ? "true" : "false")});
        str from = uri_user(messages::rows.get(copy, messages::from));
        activity_feed_add(tenant, account, str("voicemail"), phone_number_forms::domain_global_number(tenant, from), json);
    }
    str call_id = messages::rows.get(message, messages::callid);
    // With the Call-ID kept, messages_mark_heard and message_delete_with_copies reach this copy
    // along with the original. Otherwise "abc" becomes "abc#42" for account 42, and a search for
    // "abc" passes the copy by.
    if (!keep_call_id) call_id = format_text("%s#%d", {format_arg_str(call_id), format_arg_int(account)});
    // The sets before this one pass false as fourth argument and only the last passes true; a
    // column added to the copy belongs above this line.
    messages::rows.set(copy, messages::callid, call_id, true, true);
    return copy;
}

void mailbox_apply_policy(int account, int room_for) {
    int tenant = account_domain_id(account);
    str policy = account_setting(account, extensions::mb_policy);
    if (policy.empty() && tenant > 0) policy = domains::rows.get(tenant, domains::mb_policy);
    // All message types are taken, not just voicemail, so recordings and faxes expire by the same
    // policy.
    int_set rows = messages::rows.find_all(messages::user, str(account));
    int deleted = 0;
    if (policy.is_integer()) {
        // A policy of "30" puts the limit 30 * 86400 = 2592000 seconds before now, and messages
        // that started earlier go. "0" removes everything that started before the current second.
        // room_for plays no part here.
        int64_t limit = int64_t(usec_time::now().seconds()) - policy.to_long() * 86400;
        for (int message : rows)
            if (start_seconds(message) < limit) {
                voicemail_message_delete_run(message);
                deleted++;
            }
    } else if (policy == "room" && room_for > 0) {
        // Pairs of start time and id sort oldest first, with the lower id first on a tie. With
        // room_for 2 and starts 100, 300 and 200, the messages from 100 and 200 go. When there are
        // fewer messages than asked for, all of them go.
        std::vector<std::pair<uint64_t, int>> order;
        for (int message : rows)
            order.emplace_back(usec_time::from_seconds_text(messages::rows.get(message, messages::start)).v, message);
        std::sort(order.begin(), order.end());
        for (size_t i = 0; i < order.size() && int(i) < room_for; i++) {
            voicemail_message_delete_run(order[i].second);
            deleted++;
        }
    }
    // The state is recomputed once after the whole run, not per message. Any other policy text
    // deletes nothing and ends here without an update.
    if (deleted > 0) mwi_update_state_run(account);
}

str voicemail_comment_path(int message) {
    return format_text("recordings/comment%d.wav", {format_arg_int(message)});
}

void voicemail_message_delete_run(int message) {
    if (!messages::rows.exists(message)) return;
    // Everything needed later is read now, because the cells are gone once the row is deleted. The
    // message-waiting state is left to the caller, which lets mailbox_apply_policy delete many
    // messages and update once.
    str file = messages::rows.get(message, messages::filename), mp3 = messages::rows.get(message, messages::mp3);
    bool permanent = messages::rows.get(message, messages::new_) == "permanent";
    int owner = messages::rows.get(message, messages::user).to_int();
    int tenant = account_domain_id(owner);
    activity_feed_remove(tenant, owner, str("voicemail"), str(message));
    messages::rows.delete_row(message);
    // This must follow delete_row, as the row would otherwise count as a user of its own file.
    if (!file.empty() && !permanent) check_references(tenant, file, mp3);
}

bool mwi_update_state_run(int account) {
    // Accounts other than extensions have no indicator to keep, so nothing is counted for them.
    if (!account_is_extension(account)) return false;
    int n = 0, s = 0, nu = 0, su = 0;
    mailbox_message_counts(account, n, s, nu, su);
    str text = format_text("%d/%d (%d/%d)", {format_arg_int(n), format_arg_int(s), format_arg_int(nu),
                                             format_arg_int(su)});
    int tenant = account_domain_id(account);
    // The stored text is the memory of the last state: with "2/1 (1/0)" stored and the same counts
    // found again, nothing is written and the result is false.
    if (account_setting(account, extensions::vm_indicator) == text) {
        LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                           format_text("Nothing changed in the MWI state %s on user %s",
                                       {format_arg_str(text), format_arg_str(account_address(account))}));
        return false;
    }
    LOG_AT_WITH_DOMAIN(log_app, 5, tenant,
                       format_text("MWI state %s on user %s changed",
                                   {format_arg_str(text), format_arg_str(account_address(account))}));
    account_set_setting(account, extensions::vm_indicator, text);
    return true;
}

void voicemail_chat_entry(int message, chat_notified_set& announced, int history) {
    int owner = messages::rows.get(message, messages::user).to_int();
    int tenant = account_domain_id(owner);
    name_addr from = name_addr::from_text(messages::rows.get(message, messages::from));
    name_addr to = name_addr::from_text(messages::rows.get(message, messages::to));
    // The form of the key decides the search below: "+" starts a global number, "@" another
    // account. An empty key has no chat to go to.
    str key = chat_peer_key(tenant, from.uri.get_user());
    if (key.empty()) return;
    int_set histories;
    str own = format_text("@%d", {format_arg_int(owner)});
    if (history != 0) {
        // A history named by the caller replaces the search, but still has to pass the owner check
        // in the loop below.
        histories.insert(history);
    } else if (key.starts_with("+")) {
        histories = chist::rows.find_all(chist::n, key, chist::u, str(owner));
    } else if (key.starts_with("@")) {
        // A chat between two accounts can be stored from either side, with the peer in one column
        // and "@" plus the owner's id in the other. Both arrangements are searched, and the set
        // keeps a history found twice from getting two entries.
        histories = chist::rows.find_all(chist::n, key, chist::e, own);
        for (int h : chist::rows.find_all(chist::e, key, chist::n, own)) histories.insert(h);
    }
    if (histories.empty()) return;
    std::set<str> flags = flags_of(message);
    auto mark = [&](const char* w) { return flags.count(str(w)) > 0 ? "true" : "false"; };
    str from_number = phone_number_forms::domain_global_number(tenant, from.uri.get_user());
    str to_number = phone_number_forms::domain_global_number(tenant, to.uri.get_user());
    str entry = format_text(
        "{\"type\":\"voicemail\",\"id\":%d,\"date\":%s000,\"duration\":%d,\"from-number\":%j,\"from-name\":%j,"
        "\"to-number\":%j,\"to-name\":%j,\"text\":%j,\"private\":%s,\"urgent\":%s,\"callback\":%s}",
        {format_arg_int(message), format_arg_int64(start_seconds(message)),
         format_arg_int(messages::rows.get(message, messages::duration).to_int()), format_arg_str(from_number),
         format_arg_str(from.display_name), format_arg_str(to_number), format_arg_str(to.display_name),
         format_arg_str(messages::rows.get(message, messages::text)), format_arg_cstr(mark("private")),
         format_arg_cstr(mark("urgent")), format_arg_cstr(mark("callback"))});
    // The date is whole seconds, so "%s000" above reads as milliseconds.
    for (int h : histories) {
        // The search for an "@" key does not filter by user, so the histories it finds may belong
        // to the other party; those are skipped here.
        if (chist::rows.get(h, chist::u).to_int() != owner) continue;
        chist::rows.set(h, chist::l, str(owner), true);
        disk_cell cells[] = {{"r", str(h)}, {"i", str("in")}, {"m", entry}};
        chat::rows.add_row(cells, 3);
        // The insert succeeds only the first time for this owner and number. Since the caller owns
        // the set, a run over several messages or histories sends one notice per party.
        if (announced[owner].insert(from_number).second)
            account_websocket_send(owner, format_text("{\"action\":\"chat\",\"dest\":%j,\"add\":\"true\"}",
                                                      {format_arg_str(from_number)}));
    }
}

void messages_mark_heard(const str& call_id) {
    if (call_id.empty()) return;
    for (int message : messages::rows.find_all(messages::callid, call_id)) {
        // Messages already heard are passed over, which spares their owners a recount and a feed
        // removal.
        if (messages::rows.get(message, messages::new_) == "false") continue;
        messages::rows.set(message, messages::new_, str("false"), true, true);
        int owner = messages::rows.get(message, messages::user).to_int();
        // The row must hold "false" before this call, since the counts are read back from the
        // rows.
        mwi_update_state_run(owner);
        activity_feed_remove(account_domain_id(owner), owner, str("voicemail"), str(message));
    }
}

void message_delete_with_copies(int message) {
    if (!message || !messages::rows.exists(message)) return;
    // The message itself keeps its row for now; voicemail_delete_marked removes it later.
    message_flag_add(message, str("deleted"));
    str call_id = messages::rows.get(message, messages::callid);
    // Without this return the search would collect every message that has no Call-ID, such as
    // those made by message_copy_to_mailbox, and delete them as copies.
    if (call_id.empty()) return;
    for (int other : messages::rows.find_all(messages::callid, call_id)) {
        if (other == message) continue;
        // Read before the deletion, which takes the cell with it.
        int owner = messages::rows.get(other, messages::user).to_int();
        voicemail_message_delete_run(other);
        mwi_update_state_run(owner);
    }
}

// In contrast to voicemail_message_copy, the audio is written again under the new id, so deleting
// one message never affects the other's file. With no Call-ID set, hearing or deleting the
// original does not reach this copy either.
int message_copy_to_mailbox(int tenant, int message, int target, const str& note) {
    str file = messages::rows.get(message, messages::filename), mp3 = messages::rows.get(message, messages::mp3);
    str audio = file.empty() ? str() : load_file(file, true);
    str mp3_audio = mp3.empty() ? str() : load_file(mp3, true);
    int copy = messages::rows.new_row(false);
    messages::rows.set(copy, messages::user, str(target), false, true);
    for (column c : {messages::dest, messages::from, messages::start, messages::duration, messages::meta, messages::urgent, messages::avail, messages::delcopy})
        messages::rows.set(copy, c, messages::rows.get(message, c), false, true);
    messages::rows.set(copy, messages::note, note, false, true);
    messages::rows.set(copy, messages::new_, str("true"), false, true);
    if (!file.empty()) {
        str name = format_text("recordings/msg%d.wav", {format_arg_int(copy)});
        str mp3_name = mp3.empty() ? str() : format_text("recordings/msg%d.mp3", {format_arg_int(copy)});
        messages::rows.set(copy, messages::filename, name, false, true);
        messages::rows.set(copy, messages::mp3, mp3_name, false, true);
        // The directory has to exist before the first write; the MP3 lies in the same one.
        make_parent_directories(name);
        write_file(audio, name);
        if (!mp3_name.empty() && !mp3_audio.empty()) write_file(mp3_audio, mp3_name);
    }
    // The type is set last, after the audio is written. Searches for "vmail" rows do not match
    // this one until then, so no count or list meets it half filled.
    messages::rows.set(copy, messages::type, str("vmail"), true, true);
    (void)tenant;
    voicemail_check_and_send(copy);
    mwi_update_state_run(target);
    return copy;
}

bool message_send_to_account(int target, int sender, int message, const str& typed) {
    str recipients;
    if (account_is_extension(target)) {
        recipients = typed;
    } else if (account_is_acd(target)) {
        recipients = account_setting(target, acds::all_agents);
    } else if (account_is_hunt_group(target)) {
        // The extensions of the three stages are joined into one blank-separated list in stage
        // order, and empty stages add no stray blank.
        for (column stage : {hunts::st1_ext, hunts::st2_ext, hunts::st3_ext}) {
            str list = account_setting(target, stage);
            if (list.empty()) continue;
            if (!recipients.empty()) recipients.append_char(' ');
            recipients += list;
        }
    }
    // This also catches a target that is neither an extension, a queue nor a hunt group, as its
    // list was never filled.
    if (recipients.empty()) return false;
    int tenant = account_domain_id(sender);
    std::set<int> done;
    str note = messages::rows.get(message, messages::note);
    for (const str& name : str_split(recipients, ' ', -1)) {
        if (name.empty()) continue;
        // Names are resolved in the sender's tenant, not the target's.
        int account = account_find_by_alias(tenant, name);
        // The insert is tested last, so only existing extensions enter the set. "40 41 40" makes
        // two copies, and an extension listed in two stages or under two aliases gets just one.
        if (!account || !account_is_extension(account) || !done.insert(account).second) continue;
        message_copy_to_mailbox(account_domain_id(account), message, account, note);
        callback_delivery_start(account);
    }
    return true;
}

int message_forward(int message, int target, const str& note) {
    return message_copy_to_mailbox(account_domain_id(target), message, target, note);
}

void message_move(int message, int new_owner, const str& note) {
    // The previous owner must be read before the next line overwrites the cell, or the final
    // update would miss the mailbox that lost the message.
    int previous = messages::rows.get(message, messages::user).to_int();
    messages::rows.set(message, messages::user, str(new_owner), false, true);
    messages::rows.set(message, messages::note, note, false, true);
    // The message counts as unheard again for its new owner. Row, id, file and Call-ID stay the
    // same, so nothing is copied.
    messages::rows.set(message, messages::new_, str("true"), false, true);
    messages::rows.set(message, messages::type, str("vmail"), true, true);
    message_release(message);
    mwi_update_state_run(previous);
}

void voicemail_messages_start() {
    // Callers that test provided(), such as voicemail_message_email, skip their message-waiting
    // update until this has run, so it belongs in the start-up before messages are handled.
    voicemail_message_delete.provide(voicemail_message_delete_run);
    mwi_update_state.provide(mwi_update_state_run);
    voicemail_to_chat_history.provide(voicemail_chat_entry);
    voicemail_apply_policy.provide(mailbox_apply_policy);
}
