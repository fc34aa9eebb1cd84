// The prompt of every mailbox state: the caller's announcement with its
// options, the owner's menus, the message counts, envelopes and marks, and the
// call-back confirmation.
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/spoken_numbers.h"
#include "calls/spoken_prompts.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/cdre.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "calls/extension_calls.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "features/call_handler.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_greetings.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/json_check.h"
#include "util/text.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <set>

namespace {

// One table row. The items text is a string literal, so rows own nothing and a prompt is copied
// out of the table when it is used.
struct fixed_prompt {
    mailbox_phase state;
    const char* items;
};

// The states whose prompt never changes; an empty text records or waits.
const fixed_prompt fixed_prompts[] = {
    {mailbox_phase::announcement2, "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
    {mailbox_phase::announcement3, "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
    {mailbox_phase::annfax, "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav"},
    {mailbox_phase::full, "$a/mb_full.wav"},
    {mailbox_phase::record, ""},
    {mailbox_phase::thanks, "$a/mb_thank_you_for_message.wav"},
    {mailbox_phase::thanks2, "$a/mb_message_deleted.wav"},
    {mailbox_phase::fax, "space5 $m/bi_ced.wav space5"},
    {mailbox_phase::ask_pin, "$a/ex_enter_access_code.wav"},
    {mailbox_phase::wait_pin, ""},
    {mailbox_phase::wrong_pin, "$a/mb_wrong_pin.wav space20"},
    {mailbox_phase::message_deleted, "$a/mb_message_deleted.wav"},
    {mailbox_phase::name_greet, "$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20"},
    {mailbox_phase::name_prerec, "$a/mb_record_name_start.wav $m/mb_beep.wav"},
    {mailbox_phase::name_rec, ""},
    {mailbox_phase::name_postrec, "$a/mb_record_name_verify.wav space20"},
    {mailbox_phase::greet_postrec, "$a/mb_record_name_verify.wav space20"},
    {mailbox_phase::greet_prerec, "$a/mb_record_greet_start.wav $m/mb_beep.wav"},
    {mailbox_phase::greet_rec, ""},
    {mailbox_phase::pin_greet, "$a/mb_pin_greet.wav space20"},
    {mailbox_phase::pin_enter, ""},
    {mailbox_phase::move_mailbox, "$a/mb_move_mailbox.wav space20"},
    {mailbox_phase::move_rec1, "$a/code_record_start.wav $m/mb_beep.wav"},
    {mailbox_phase::move_rec2, ""},
    {mailbox_phase::mm1, "$a/code_speeda.wav space20"},
    {mailbox_phase::cc1, "$a/mb_sendmessagerecipalm.wav space20"},
    {mailbox_phase::mm2, "$a/aa_not_existing.wav space20"},
    {mailbox_phase::cc2, "$a/aa_not_existing.wav space20"},
    {mailbox_phase::mm3, "space10"},
    {mailbox_phase::rec1, "$a/mb_recordmessage.wav $m/mb_beep.wav"},
    {mailbox_phase::rec2, ""},
    {mailbox_phase::starcode, "space20"},
};

// Returns nullptr when the prompt has to be computed. A state listed with an empty text is still
// found, so callers must test the pointer and not the text; otherwise a silent state such as
// record would end up in the illegal-state log of prompt().
const fixed_prompt* fixed_prompt_of(mailbox_phase state) {
    for (const fixed_prompt& p : fixed_prompts)
        if (state == p.state) return &p;
    return nullptr;
}

// Keeps the list separated by single spaces. Empty items are skipped, so callers can pass the
// result of a helper that found nothing to say: adding "a", "" and "b" gives "a b".
void add(str& out, const str& item) {
    if (item.empty()) return;
    if (!out.empty()) out.append_char(' ');
    out += item;
}
void add(str& out, const char* item) { add(out, str(item)); }

str press(int n) { return announce_prompt_by_index(n); }

// The text is base64-encoded because spaces separate the items of a prompt list; a raw sentence
// would fall apart into several items.
str speech(const str& language, const str& text) {
    return format_text("$s/%s/%s", {format_arg_str(language), format_arg_str(base64_encode(text, 32768))});
}

str uri_user(const str& address) { return name_addr::from_text(address).uri.get_user(); }

// Missing or malformed settings become an empty object, so the lookups that follow find no members
// and need no error path.
json_value object_or_empty(const str& text) {
    return json_value::from_text(json_text_is_object(text) ? text : str("{}"));
}

// Message id and ordinal of the current (first) entry of the list.
void current_message(const str& list, int& id, int& ordinal) {
    // Entries are separated by spaces and hold id:ordinal, so "17:3 18:4" gives id 17 and ordinal
    // 3. The callers treat id 0 as no current message.
    str entry = list.field(0, ' ');
    id = entry.field(0, ':').to_int();
    ordinal = entry.field(1, ':').to_int();
}

// Despite its name the urgent column holds several words: "urgent private" sets two marks at once.
std::set<str> flag_words(int message) { return str_split_set(messages::rows.get(message, messages::urgent), ' '); }

// A greeting number, as text, whose personal greeting the prompts enable.
bool greeting_enabled(const json_value& prompts, const str& n) {
    // For greeting 2 the key is "personal2". Either a string value or a boolean true enables it; a
    // missing key or a false does not.
    str key = str("personal") + n;
    return prompts.has_string(key) || prompts.get_bool(key, false);
}

}  // namespace

// The owner's value wins over the domain's. A "-" switches the escape off and must be tested
// first, because an empty value means inherit. Without a tenant there is nothing to inherit and
// the result is empty, which callers read as no operator option.
str mailbox_escape_target(int tenant, int owner) {
    str own = account_setting(owner, extensions::mailbox_escape);
    if (own == "-") return str();
    if (!own.empty()) return own;
    return tenant ? domains::rows.get(tenant, domains::mailbox_escape) : str();
}

// The first two tests are hard conditions that no setting can override: a cells row for the owner,
// the precheck for this caller and an enabled cell phone. After them the owner's "true" or "false"
// decides. With neither, the domain decides, and only an explicit "false" there forbids the offer,
// so an unset value allows it.
bool mailbox_offer_cell_phone(int tenant, int owner, const str& caller_number) {
    if (cells::rows.find(cells::user, str(owner)) == 0) return false;
    if (!extension_call_precheck(owner, caller_number) || !extension_cell_phone_enabled(owner, false)) return false;
    str own = account_setting(owner, extensions::mb_offer_cell);
    if (own == "false") return false;
    if (own == "true") return true;
    return !(tenant && domains::rows.get(tenant, domains::mb_offer_cell) == "false");
}

// Walks the rows with the call's id and lets later matches overwrite earlier ones, so the last row
// with a non-empty c in the order of find_all supplies the result. 0 means no such row, or a call
// without an id.
int call_previous_party(int call_object) {
    str id = cobjs.get(call_object, cobj_col::call_id);
    if (id.empty()) return 0;
    int party = 0;
    for (int row : cdre::rows.find_all(cdre::cid, id))
        if (!cdre::rows.get(row, cdre::c).empty()) party = cdre::rows.get(row, cdre::u).to_int();
    return party;
}

// Limited to owners whose euse is "hotel" or "class", and to callers whose leg belongs to an
// extension. The permission is looked up for the caller, not for the owner.
bool mailbox_call_anyway_allowed(int tenant, int owner, int call_object, int leg) {
    (void)call_object;
    str euse = account_setting(owner, extensions::euse);
    if (euse != "hotel" && euse != "class") return false;
    int caller = legs.get(leg, leg_col::account);
    if (!account_is_extension(caller)) return false;
    return group_permission(tenant, caller, str("mwi"));
}

// The default is the reverse of the cell phone offer: here the domain has to say "true", and an
// unset value leaves the envelope out.
bool mailbox_play_envelope(int tenant, int owner) {
    str own = account_setting(owner, extensions::mb_play_env);
    if (own == "true") return true;
    if (own == "false") return false;
    return tenant && domains::rows.get(tenant, domains::play_envelope) == "true";
}

// Brings the user part of the From address into the global form of the tenant's domain, the form
// that the cell phone lookup and the extension precheck receive.
str mailbox_call::caller_number() {
    str user = uri_user(record.from);
    return phone_number_forms::domain_global_number(tenant(), user);
}

// The empty number is ruled out before the lookup, so a call without a caller number never counts
// as the owner's.
bool mailbox_call::call_from_owner() {
    str number = caller_number();
    return !number.empty() && account_by_cell_number(tenant(), number) == owner;
}

// Falls back from the recorded name to the spelled account number. An account that is not a
// number, such as an alias of letters, gives an empty text, so callers must cope with a missing
// name.
str mailbox_call::owner_name_or_number(const json_value& prompts) {
    str name = mailbox_name_prompt(owner, prompts);
    if (!name.empty()) return name;
    str account = account_name(owner);
    if (is_number_text(account)) return text_spelling_prompts_in(account, cobj_audio_language(cobj));
    return str();
}

// Adds nothing when the domain says "false", when no party is known, or when the party is the
// owner or the caller's own account, since connecting to either would be pointless. The result is
// not reported, so this offer alone does not set the offered flag of the standard greeting.
void mailbox_call::previous_party_offer(str& out) {
    int t = tenant();
    if (t && domains::rows.get(t, domains::mb_offer_return) == "false") return;
    int p = call_previous_party(cobj);
    if (p == 0 || p == owner || p == legs.get(leg, leg_col::account)) return;
    add(out, "$a/mb_connect_previous.wav");
    add(out, press(1));
}

// Speaks who was reached, then the hint to leave a message, then the options. The offered flag is
// only ever raised here, so the caller must pass it in as false.
str mailbox_call::standard_greeting(const json_value& prompts, bool& offered) {
    str out;
    str language = cobj_audio_language(cobj);
    int t = tenant();
    if (account_setting(owner, extensions::euse) == "hotel") {
        str room_name = account_domain_system_setting(t, owner, extensions::room_name, domains::room_name, setting_room_name);
        str room = users::rows.get(owner, users::room);
        // The room is spoken only when both the word for it and the room value exist; "none" as
        // the word suppresses it. Otherwise the neutral sentence reveals nothing about the room.
        if (room_name.empty() || room_name == "none" || room.empty()) {
            add(out, "$a/mb_you_have_reached.wav");
        } else {
            str words = dict_translate(str("usr_core_settings"), room_name, language);
            // A word without a translation is spoken as it stands in the setting, so a custom room
            // name needs no dictionary entry.
            if (words.empty()) words = room_name;
            add(out, "$a/mb_this_is_the_mailbox_of.wav");
            add(out, speech(language, format_text("%s %s", {format_arg_str(words), format_arg_str(room)})));
        }
    } else {
        str mbname = prompts.get_string(str("mbname"));
        str name = mailbox_name_prompt(owner, prompts);
        str account = account_name(owner);
        // The mbname value picks the form. "none" always leads to the neutral sentence, and
        // "number" skips a recorded name. With "number", account 40 is spelled as digits even if a
        // name was recorded; an alias that is not a number ends in the neutral sentence.
        if (!name.empty() && mbname != "none" && mbname != "number") {
            add(out, "$a/mb_this_is_the_mailbox_of.wav");
            add(out, name);
        } else if (mbname != "none" && is_number_text(account)) {
            add(out, "$a/mb_this_is_the_mailbox_of.wav");
            add(out, text_spelling_prompts_in(account, language));
        } else {
            add(out, "$a/mb_you_have_reached.wav");
        }
    }
    // In the anorec state nothing is recorded, so the hint is dropped here and announcement()
    // drops the beep for the same reason.
    if (state() != mailbox_phase::anorec) add(out, "$a/mb_leave_msg_after_tone.wav");
    str escape = mailbox_escape_target(t, owner);
    if (!escape.empty()) {
        add(out, "$a/mb_connect_operator.wav");
        add(out, press(0));
        offered = true;
    }
    previous_party_offer(out);
    // The two offers exclude each other: calling anyway is considered only when the cell phone is
    // not on offer.
    if (mailbox_offer_cell_phone(t, owner, caller_number())) {
        add(out, "$a/aa_offer_cellphone.wav");
        offered = true;
    } else if (mailbox_call_anyway_allowed(t, owner, cobj, leg)) {
        add(out, "$a/aa_call_anyway.wav");
        offered = true;
    }
    return out;
}

// Picks a personal greeting number into t, or leaves it empty for the standard greeting. It is not
// a pure query: it can switch the mailbox to anorec on the way.
str mailbox_call::announcement(int greeting) {
    if (account_setting(owner, extensions::mb_enable) == "fax")
        return str("space50 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav");
    json_value prompts = account_prompts_object(owner);
    str t;
    // A greeting asked for by number counts only while it is enabled; otherwise the automatic
    // choice below takes over.
    if (greeting != 0 && greeting_enabled(prompts, str(greeting))) t = str(greeting);
    // The member holds the number of a greeting, not the greeting itself. A missing or disabled
    // number leaves t empty, so the next condition gets its turn: with do-not-disturb on and "dnd"
    // naming the disabled greeting 2, the choice moves on to "hours", "call" and "greeting".
    auto candidate = [&](const char* member) {
        str c = prompts.get_string(str(member));
        if (!c.empty() && greeting_enabled(prompts, c)) t = c;
    };
    // The order sets the priority: do-not-disturb, then a cell phone that is not enabled, then an
    // owner with open call legs, and last the general greeting. The empty test in front keeps a
    // later condition from replacing an earlier hit.
    if (t.empty() && account_in_dnd(owner, 0)) candidate("dnd");
    if (t.empty() && !extension_cell_phone_enabled(owner, false)) candidate("hours");
    if (t.empty() && account_leg_count(owner) > 0) candidate("call");
    if (t.empty()) candidate("greeting");
    str out;
    int tn = tenant();
    // An empty choice or "0" goes to the standard greeting in the other branch.
    if (!t.empty() && t >= str("1") && t <= str("5")) {
        add(out, personal_greeting_prompt(owner, prompts, t));
        str record = account_domain_system_setting(tn, owner, extensions::record_annoucement, domains::record_annoucement,
                                                   setting_record_annoucement);
        // With "false" the personal greeting stands alone, without hint or options. The state is
        // then left as it was, so the beep still follows.
        if (record != "false") {
            if (state() != mailbox_phase::anorec) {
                // A member such as "novm2" marks greeting 2 as announcement only. The state must
                // change before the beep test at the end, which reads it again and then leaves the
                // beep out.
                if (prompts.get_bool(str("novm") + t, false)) put_state(mailbox_phase::anorec);
                else add(out, "$a/mb_leave_msg_after_tone.wav");
            }
            str escape = mailbox_escape_target(tn, owner);
            if (!escape.empty()) {
                add(out, "$a/mb_connect_operator.wav");
                add(out, press(0));
            }
            previous_party_offer(out);
            bool cell = mailbox_offer_cell_phone(tn, owner, caller_number());
            if (cell) add(out, "$a/aa_offer_cellphone.wav");
            // The space20 at the end is added only if the operator or the cell phone was offered.
            if (!escape.empty() || cell) add(out, "space20");
        }
    } else {
        bool offered = false;
        out = standard_greeting(prompts, offered);
        if (offered) add(out, "space20");
    }
    // Reads the state afresh instead of using an earlier copy, because the branch above may just
    // have set anorec.
    if (state() != mailbox_phase::anorec) add(out, "$m/mb_beep.wav");
    return out;
}

// Hotel mailboxes get a menu built from JSON, the others the fixed one. Options that depend on a
// recording or a setting are announced only when they can be used.
str mailbox_call::main_menu() {
    str out("$a/mb_main_menu.wav");
    int t = tenant();
    if (account_setting(owner, extensions::euse) == "hotel") {
        str menu_text = account_setting(owner, extensions::room_menu);
        // The owner's menu replaces the domain's as a whole; the two are not merged key by key.
        if (menu_text.empty() && t) menu_text = domains::rows.get(t, domains::room_menu);
        json_value menu = object_or_empty(menu_text);
        for (int i = 1; i <= 10; i++) {
            // Running from 1 to 10 with the remainder gives the keys 1 to 9 and then 0, so key 0
            // is announced last, as on a telephone keypad.
            str key(i % 10);
            const json_value& entry = menu.get_object(key);
            // An entry counts only with a string "prompt". Of the keys without one, only key 1
            // falls back to its standard announcement; the others stay unannounced.
            if (menu.has_object(key) && entry.has_string(str("prompt"))) {
                add(out, format_text("$a/%s.wav %s", {format_arg_str(entry.get_string(str("prompt"))),
                                                      format_arg_str(text_spelling_prompts(key))}));
            } else if (key == "1") {
                add(out, "$a/mb_main_menu1.wav");
            }
        }
        add(out, "space50");
        return out;
    }
    add(out, "$a/mb_main_menu1.wav $a/mb_main_menu2.wav $a/mb_main_menu3.wav $a/mb_main_menu4.wav");
    // The option is left out for languages that lack its recording, rather than announcing a bare
    // digit.
    if (prompt_available(str("$a/mb_enter_choice2.wav"), cobj_audio_language(cobj))) {
        add(out, "$a/mb_enter_choice2.wav");
        add(out, press(5));
    }
    // Needs both a code in the domain and a call from the owner's own cell phone, so other callers
    // who reach this menu do not hear the option.
    if (t && !domains::rows.get(t, domains::code_cm).empty() && call_from_owner()) {
        add(out, "$a/ex_call_vpa.wav");
        add(out, press(8));
    }
    add(out, "$a/mb_main_menu9.wav space50");
    return out;
}

// Offers the enabled and recorded greetings by playing them. Each keeps its own number as the key,
// so with only 1 and 4 present the listener hears keys 1 and 4, not 1 and 2. Key 0 stands for the
// name, 9 for the neutral sentence.
str mailbox_call::greeting_list() {
    json_value prompts = account_prompts_object(owner);
    str out;
    for (int n = 1; n <= 5; n++) {
        str greeting = personal_greeting_prompt(owner, prompts, str(n));
        if (greeting.empty()) continue;
        add(out, "$a/aa_for.wav");
        add(out, greeting);
        add(out, press(n));
        add(out, "space10");
    }
    str name = owner_name_or_number(prompts);
    // Without this test a mailbox with neither name nor number would offer key 0 after half a
    // sentence.
    if (!name.empty()) {
        add(out, "$a/aa_for.wav $a/mb_this_is_the_mailbox_of.wav");
        add(out, name);
        add(out, press(0));
        add(out, "space10");
    }
    add(out, "$a/aa_for.wav $a/mb_you_have_reached.wav");
    add(out, press(9));
    add(out, "space50");
    return out;
}

str mailbox_call::after_recording() {
    str out("$a/mb_after_recording.wav");
    if (!mailbox_escape_target(tenant(), owner).empty()) {
        add(out, "$a/mb_connect_operator.wav");
        add(out, press(0));
    }
    add(out, "space10 $a/mb_to_send.wav");
    // An empty name is skipped by add(), which leaves the sentence without a recipient but with
    // its key.
    add(out, owner_name_or_number(account_prompts_object(owner)));
    add(out, press(9));
    add(out, "space20");
    return out;
}

str mailbox_call::forward_choices() {
    str out("$a/mb_move.wav");
    add(out, press(1));
    add(out, "$a/mb_copy.wav");
    add(out, press(2));
    // Messages of type "msg" get no offer to add a comment.
    if (messages::rows.get(message, messages::type) != "msg") {
        add(out, "$a/mb_to_comment.wav");
        add(out, press(3));
    }
    str language = cobj_audio_language(cobj);
    // The marks keep fixed keys: if the urgent recording is missing, private is still announced as
    // 5. Renumbering would part the prompt from the key handling.
    if (prompt_available(str("$a/mb_to_mark_urgent.wav"), language)) {
        add(out, "$a/mb_to_mark_urgent.wav");
        add(out, press(4));
    }
    if (prompt_available(str("$a/mb_to_mark_private.wav"), language)) {
        add(out, "$a/mb_to_mark_private.wav");
        add(out, press(5));
    }
    add(out, "space20");
    return out;
}

// Serves the six states that prompt() sends here. There is no test for the last one: whatever
// matches no branch is treated as call_back, so a new state needs its own branch above the end.
str mailbox_call::playback_prompt() {
    int t = tenant();
    str l0 = record.language;
    str out;
    const mailbox_phase s = state();
    if (s == mailbox_phase::read_messages) {
        int fresh = new_count(), saved = saved_count();
        add(out, "$a/mb_you_have.wav");
        if (fresh > 0) {
            // A count of one has its own recording instead of the number prompt. The closing noun
            // follows the sum: 1 new and 3 saved makes 4, so the plural "messages" ends the
            // sentence.
            add(out, fresh == 1 ? str("$a/bi_1f.wav") : integer_prompts(fresh, l0));
            add(out, "$a/mb_new.wav");
        }
        if (fresh > 0 && saved > 0) add(out, "$a/mb_and.wav");
        if (saved > 0) {
            add(out, saved == 1 ? str("$a/bi_1f.wav") : integer_prompts(saved, l0));
            add(out, "$a/mb_saved.wav");
        }
        // Both parts above stayed silent, so a spoken zero takes their place and the mailbox is
        // not left with "you have messages".
        if (fresh + saved == 0) {
            add(out, integer_prompts(0, l0));
            add(out, "$a/mb_messages.wav space20");
        } else {
            add(out, fresh + saved == 1 ? "$a/mb_message.wav" : "$a/mb_messages.wav");
        }
        return out;
    }
    int id = 0, ordinal = 0;
    current_message(message_list, id, ordinal);
    str sender = uri_user(messages::rows.get(id, messages::from));
    str receiver = uri_user(messages::rows.get(id, messages::to));
    if (s == mailbox_phase::read_env || s == mailbox_phase::read_short) {
        // An empty list has no message to describe, and silence is the answer.
        if (id == 0) return str();
        str language = setting_value(setting_language_audio);
        int64_t when = int64_t(usec_time::from_seconds_text(messages::rows.get(id, messages::start)).seconds());
        int64_t now = int64_t(usec_time::now().seconds());
        str time = date_time_prompts(when, now, language, timezone_of_account(owner));
        // read_env speaks the envelope whatever the settings say; read_short adds it only if
        // mailbox_play_envelope allows it, after the message's number.
        if (s == mailbox_phase::read_env) {
            add(out, "$a/bi_received.wav");
            add(out, time);
            add(out, "space5");
            // Only numbers can be spoken digit by digit; a sender given as a name or left
            // anonymous is passed over. The receiver is tested in the same way.
            if (is_number_text(sender)) {
                add(out, "$a/bi_from.wav space5");
                add(out, phone_number_prompts(cobj, t, sender));
                add(out, "space5");
            }
            if (is_number_text(receiver)) {
                add(out, "space5 $a/bi_to.wav space5");
                add(out, phone_number_prompts(cobj, t, receiver));
                add(out, "space5");
            }
        } else {
            if (ordinal > 0) {
                add(out, "$a/mb_number.wav");
                add(out, integer_prompts(ordinal, l0));
                add(out, "space5");
            }
            if (mailbox_play_envelope(t, owner)) {
                add(out, "$a/bi_received.wav");
                add(out, time);
                add(out, "space5");
                if (is_number_text(sender)) {
                    add(out, "$a/bi_from.wav");
                    add(out, phone_number_prompts(cobj, t, sender));
                    add(out, "space5");
                }
                int listener = legs.get(leg, leg_col::account);
                int dest = messages::rows.get(id, messages::dest).to_int();
                // The receiver is worth naming only if an extension listens to a message that was
                // meant for another account. Owners hearing their own messages are spared it, and
                // so are messages without a known destination.
                if (is_number_text(receiver) && account_is_extension(listener) && listener != dest && dest != 0) {
                    add(out, "$a/bi_to.wav");
                    add(out, phone_number_prompts(cobj, t, receiver));
                    add(out, "space5");
                }
            }
        }
        std::set<str> flags = flag_words(id);
        // The order of this table is the spoken order, whatever the order in the column: "private
        // urgent" is still announced as urgent first.
        const char* marks[][2] = {{"urgent", "$a/mb_marked_urgent.wav"},
                                  {"private", "$a/mb_marked_private.wav"},
                                  {"deleted", "$a/mb_marked_deleted.wav"},
                                  {"callback", "$a/mb_marked_callback.wav"}};
        for (auto& m : marks)
            if (flags.count(str(m[0]))) add(out, m[1]);
        str note = messages::rows.get(id, messages::note);
        // The note is stored as text, so it goes through speech() in the owner's web language, not
        // in the language of the call.
        if (!note.empty()) {
            add(out, "$a/mb_note.wav");
            add(out, speech(account_web_language(owner), note));
        }
        return out;
    }
    if (s == mailbox_phase::read_content) {
        if (id == 0) return str();
        // A recorded file takes precedence. Without one, the "speech" member of the metadata is
        // played, and if that is absent too, the result should be treated as nothing to play.
        str file = messages::rows.get(id, messages::filename);
        if (!file.empty()) return file;
        return object_or_empty(messages::rows.get(id, messages::meta)).get_string(str("speech"));
    }
    if (s == mailbox_phase::next_message) {
        out = str("$a/mb_end_of_message.wav $a/mb_to_repeat.wav");
        add(out, press(4));
        add(out, "space5 $a/mb_to_delete.wav");
        add(out, press(7));
        add(out, "space5");
        // Calling back needs a message that still exists, since it may have been deleted during
        // playback, a sender that is a number, and permission to call it.
        if (id != 0 && messages::rows.exists(id) && is_number_text(sender) && callback_allowed(sender)) {
            add(out, "$a/mb_to_callback.wav");
            add(out, press(8));
            add(out, "space5");
        }
        if (mailbox_play_envelope(t, owner)) {
            add(out, "$a/mb_to_envelope.wav");
            add(out, press(5));
            add(out, "space5");
        }
        add(out, "$a/mb_to_help.wav");
        add(out, press(0));
        add(out, "space20");
        return out;
    }
    // call_back
    if (id != 0 && flag_words(id).count(str("callback"))) add(out, "$a/mb_marked_callback.wav");
    // Spells the digits back before the call is placed, so that the caller can confirm with 1 or
    // cancel with star.
    add(out, "$a/mb_callback_number.wav");
    add(out, text_spelling_prompts_in(digits, l0));
    add(out, "$a/mb_confirm.wav $a/bi_press_1.wav $a/mb_cancel.wav $a/bi_press_star.wav space20");
    return out;
}

// The fixed table is asked first and wins over the computed prompts, so a state must not be listed
// there once it has a branch here. Because the announcement can move the mailbox to anorec, the
// state may differ after this call.
str mailbox_call::prompt(int greeting) {
    const mailbox_phase s = state();
    if (const fixed_prompt* p = fixed_prompt_of(s)) return str(p->items);
    if (s == mailbox_phase::announcement || s == mailbox_phase::anorec) return announcement(greeting);
    if (s == mailbox_phase::after_recording) return after_recording();
    if (s == mailbox_phase::menu) return main_menu();
    if (s == mailbox_phase::greet_list) return greeting_list();
    if (s == mailbox_phase::name_play) return mailbox_name_recording_path(owner);
    // Plays back greeting 1 whatever greeting number was passed in; the parameter matters only to
    // the announcement.
    if (s == mailbox_phase::greet_play) return personal_greeting_path(owner, str("1"));
    if (s == mailbox_phase::pin_verify) {
        str out("$a/mb_pin_verify1.wav");
        add(out, text_spelling_prompts_in(digits, record.language));
        add(out, "$a/mb_pin_verify2.wav space20");
        return out;
    }
    if (s == mailbox_phase::move_mb2) return forward_choices();
    if (s == mailbox_phase::move_confirm) {
        str out("$a/mb_to_send.wav");
        add(out, text_spelling_prompts_in(digits, record.language));
        add(out, press(1));
        add(out, "space10 $a/mb_to_comment.wav space10 $a/mb_to_copy.wav space20");
        return out;
    }
    if (s == mailbox_phase::multiple) {
        // This message is synthesized from the dictionary text in the language of the call, not
        // played from a recording.
        str l0 = record.language;
        return speech(l0, dict_translate(str("email_voicemail"), str("mailbox_inuse"), l0));
    }
    if (s == mailbox_phase::read_messages || s == mailbox_phase::read_short || s == mailbox_phase::read_env ||
        s == mailbox_phase::read_content || s == mailbox_phase::next_message || s == mailbox_phase::call_back)
        return playback_prompt();
    // A state without a prompt is logged and answered with silence instead of ending the call, so
    // a forgotten branch shows up in the log.
    cobj_log(cobj, log_app, 7, tenant(), format_text("Mailbox: Illegal state %s", {format_arg_str(state_text())}),
             str());
    return str();
}
