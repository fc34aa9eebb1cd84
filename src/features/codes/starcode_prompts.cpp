// The prompt list of each star-code state: fixed lists, and lists composed
// from the state's argument, the account and its calls.
#include "calls/call_port_glue.h"
#include "calls/spoken_numbers.h"
#include "config/accounts.h"
#include "calls/spoken_prompts.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/columns/orbits.h"
#include "config/columns/recs.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "features/call_handler.h"
#include "features/codes/starcode_call.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/timezone.h"
#include "calls/call_records.h"

namespace {

using phase = starcode_phase;

struct fixed_prompt {
    starcode_phase key;
    const char* list;
};

const fixed_prompt fixed_prompts[] = {
    {phase::trace, "$a/code_trace.wav"},
    {phase::bcidd, "$a/code_bcidd.wav"},
    {phase::bcide, "$a/code_bcide.wav"},
    {phase::cfad, "$a/code_cfad.wav"},
    {phase::cfbd, "$a/code_cfbd.wav"},
    {phase::cfnd, "$a/code_cfnd.wav"},
    {phase::clrvm, "$a/code_clrvm.wav"},
    {phase::banoe, "$a/code_banoe.wav"},
    {phase::banod, "$a/code_banod.wav"},
    {phase::vme, "$a/code_vme.wav"},
    {phase::vmd, "$a/code_vmd.wav"},
    {phase::speed1, "$a/code_speed1.wav"},
    {phase::speed2, "$a/code_speed2.wav"},
    {phase::cfr1, "$a/ex_enter_extension_number.wav space50"},
    {phase::ie, "$a/aa_enter_extension_number.wav space50"},
    {phase::pe, "$a/aa_enter_extension_number.wav space50"},
    {phase::re, "$a/aa_enter_extension_number.wav space50"},
    {phase::cfr2, "$a/ex_enter_access_code.wav space50"},
    {phase::cfr3, "$a/bi_active.wav"},
    {phase::cfr4, "$a/bi_inactive.wav"},
    {phase::cfr6, "$a/ex_wrong_pin_try_again.wav space20"},
    {phase::numnotfound, "$a/ex_connection_error.wav"},
    {phase::cfae, "$a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {phase::cfbe, "$a/code_cfbe.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {phase::cfne, "$a/code_cfne.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav"},
    {phase::cfaa, "$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav "
                  "$a/bi_press_star.wav"},
    {phase::cfae1, "$m/noise.wav"},
    {phase::cfbe1, "$m/noise.wav"},
    {phase::cfne1, "$m/noise.wav"},
    {phase::cfaa1, "$m/noise.wav"},
    {phase::park_failed, "$a/code_park_failed.wav"},
    {phase::retrieve_failed, "$a/code_pickup_failed.wav"},
    {phase::not_exist, "$a/aa_not_existing.wav"},
    {phase::not_allowed, "$a/ex_permission.wav"},
    {phase::cleanup, "$a/code_pound_confirm.wav space20"},
    {phase::prerec, "$a/mb_record_greet_start.wav $m/mb_beep.wav"},
    {phase::record, ""},
    {phase::tap, ""},
    {phase::deleted, "$a/mb_message_deleted.wav"},
    {phase::trans, "$a/code_transfered.wav"},
    {phase::catprompt, "space10 $a/ex_enter_access_code.wav space50"},
    {phase::wkw, "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav space50"},
    {phase::wko, "$a/wk_off.wav"},
    {phase::pin, "$a/ex_enter_access_code.wav space20"},
    {phase::wrongpin, "$a/mb_wrong_pin.wav space10"},
    {phase::review_rec1, "$a/mb_record_name_verify.wav space20"},
    {phase::rec_fin, "$a/bi_thank_you.wav"},
    {phase::cmd, "$a/aa_redirect_dest.wav"},
    {phase::cmt, "$a/aa_redirect_dest.wav"},
    {phase::cmbs, "$a/aa_bridge_success.wav"},
    {phase::cmbf, "$a/aa_bridge_failure.wav"},
};

const char* const room_status_prompts[] = {
    "$a/code_room_cleaning_required.wav",   "$a/code_room_cleaning_in_progress.wav",
    "$a/code_room_inspection_required.wav", "$a/code_room_maintenance_required.wav",
    "$a/code_room_out_of_order.wav",        "$a/code_room_pick_up.wav",
    "$a/code_room_passed_inspection.wav",   "$a/code_room_failed_inspection.wav",
    "$a/code_room_cleaning_skipped.wav"};

void add(str& list, const str& items) {
    if (items.empty()) return;
    if (!list.empty()) list += ' ';
    list += items;
}

str digits(const str& text) { return digit_prompts(text); }

str press(const char* file, int n) { return format_text("%s $a/bi_press_%d.wav", {format_arg_cstr(file), format_arg_int(n)}); }

bool tenant_has_type(int tenant, const char* type) {
    for (int u : users::rows.find_all(users::domain, str(tenant)))
        if (users::rows.get(u, users::type) == type) return true;
    return false;
}

str call_language(const starcode_call& v) {
    str lang = cobjs.get(v.call, cobj_col::language);
    return lang.empty() ? str("en") : lang;
}

str call_management_menu(const starcode_call& v) {
    int n = account_parked_calls(v.account);
    str list("$m/bi_gong1.wav space10");
    if (n == 1) add(list, str("$a/aa_resume_call.wav"));
    else if (n > 1) add(list, str("$a/aa_pickup_parked_call.wav"));
    add(list, press("$a/aa_outbound.wav", 1));
    if (n == 0) {
        if (tenant_has_type(v.domain, "callingcards")) add(list, press("$a/aa_recv_cb.wav", 2));
        if (account_has_voice_mailbox(v.account))
            add(list, press("$a/aa_goto_mailbox.wav", 3));
        if (tenant_has_type(v.domain, "attendants")) add(list, press("$a/aa_goto_attendant.wav", 4));
        if (!account_callback_word(v.account, 0).empty()) {
            add(list, str("$a/aa_start_callback_list.wav"));
            add(list, digits(str("5")));
        }
        if (!users::rows.get(v.account, users::credit).empty()) add(list, press("$a/aa_check_credit.wav", 6));
    }
    if (n == 1) add(list, str("$a/aa_call_transfer.wav"));
    else if (n > 1) add(list, str("$a/aa_call_conference.wav"));
    if (n == 2) add(list, str("$a/aa_call_bridge.wav"));
    add(list, str("space50"));
    return list;
}

str credit_prompt(const starcode_call& v) {
    str credit = users::rows.get(v.account, users::credit);
    int dot = credit.find('.');
    str list("$a/ex_your_credit.wav");
    if (dot < 0) {
        add(list, integer_prompts(credit.to_int(), str()));
    } else {
        add(list, integer_prompts(credit.substr(0, dot).to_int(), str()));
        add(list, digits(str(".")));
        add(list, integer_prompts(credit.substr(dot + 1).to_int(), str()));
    }
    add(list, str("$a/aa_for.wav $a/aa_extension.wav"));
    add(list, digits(account_name(v.account)));
    return list;
}

str number(const starcode_call& v, const str& x) { return x.empty() ? str() : phone_number_prompts(v.call, v.domain, x); }

}  // namespace

str starcode_press_prompt(const str& file, const str& key) {
    return format_text("%s $a/bi_press_%s.wav space10", {format_arg_str(file), format_arg_str(key)});
}

str starcode_call::prompt() {
    starcode_phase key = state();
    for (const fixed_prompt& p : fixed_prompts)
        if (key == p.key) return str(p.list);
    str list;
    if (key == phase::dnde || key == phase::dndd) {
        list = str(key == phase::dnde ? "$a/code_dnde.wav" : "$a/code_dndd.wav");
        if (!keyed.empty()) {
            add(list, str("$a/aa_for.wav"));
            add(list, digits(keyed));
        }
        return list;
    }
    if (key == phase::roomcleaned) {
        int status = keyed.is_digits() && !keyed.empty() && keyed.length() <= 2 ? keyed.to_int() : 0;
        if (status >= 2 && status <= 10) return str(room_status_prompts[status - 2]);
        return str("$a/code_roomcleaned.wav");
    }
    if (key == phase::agent_login || key == phase::agent_logout) {
        list = str(key == phase::agent_login ? "$a/code_agent_login.wav" : "$a/code_agent_logout.wav");
        if (!keyed.empty()) {
            add(list, str(key == phase::agent_login ? "$a/bi_to.wav" : "$a/bi_from.wav"));
            add(list, number(*this, keyed));
        }
        return list;
    }
    if (key == phase::agent_jump_in || key == phase::agent_jump_out) {
        list = str(key == phase::agent_jump_in ? "$a/code_agent_jump_in.wav" : "$a/code_agent_jump_out.wav");
        add(list, number(*this, keyed));
        return list;
    }
    if (key == phase::thanks) {
        add(list, number(*this, keyed));
        add(list, str("$a/bi_thank_you.wav"));
        return list;
    }
    if (key == phase::catthanks) {
        str lang = call_language(*this);
        return format_text("$s/%s/%s", {format_arg_str(lang), format_arg_str(base64_encode(keyed, -1))});
    }
    if (key == phase::black || key == phase::white || key == phase::dnc) {
        add(list, number(*this, keyed));
        add(list, str(key == phase::black ? "$a/code_blacklist.wav" : key == phase::white ? "$a/code_whitelist.wav"
                                                                                 : "$a/code_do_not_call.wav"));
        return list;
    }
    if (key == phase::setcat) {
        list = str("$a/code_set_category.wav");
        add(list, digits(keyed));
        return list;
    }
    if (key == phase::park) {
        int orbit = account_find_by_alias(domain, keyed);
        if (users::rows.get(orbit, users::type) == "orbits" &&
            orbits::rows.get(users::rows.get(orbit, users::id).to_int(), orbits::msg) == "short")
            return str("$m/bi_gong1.wav");
        list = str("$a/code_park.wav");
        add(list, digits(keyed));
        return list;
    }
    if (key == phase::cfae2 || key == phase::cfbe2 || key == phase::cfne2) {
        list = str(key == phase::cfae2 ? "$a/code_cf2.wav" : key == phase::cfbe2 ? "$a/code_cf3.wav" : "$a/code_cf4.wav");
        add(list, digits(keyed));
        return list;
    }
    if (key == phase::wkc) {
        list = str("$a/wk_on.wav");
        add(list, integer_prompts(keyed.field(0, ':').to_int(), str()));
        int minutes = keyed.field(1, ':').to_int();
        if (minutes > 0) add(list, integer_prompts(minutes, str()));
        return list;
    }
    if (key == phase::review_rec2) {
        add(list, keyed.field(2, ' '));
        add(list, str("space10"));
        return list;
    }
    if (key == phase::rb) {
        list = str("$a/ex_your_credit.wav");
        add(list, announce_amount(users::rows.get(account, users::credit), str()));
        return list;
    }
    if (key == phase::credit) return credit_prompt(*this);
    if (key == phase::ob) {
        list = str("$a/aa_start_callback_list.wav");
        add(list, digits(str("1")));
        add(list, str("space50"));
        return list;
    }
    if (key == phase::echo) {
        str lang = call_language(*this);
        str text = dict_translate.provided() ? dict_translate(str("ivr"), str("startecho"), lang) : str();
        str port = legs.get(leg, leg_col::port_key);
        port_link_media(port, port);
        return format_text("space5 $s/%s/%s", {format_arg_str(lang), format_arg_str(base64_encode(text, -1))});
    }
    if (key == phase::cm) return call_management_menu(*this);
    if (key == phase::cblist) {
        str first = account_callback_word(account, 0);
        if (!first.empty()) {
            list = str("$a/aa_call_next.wav");
            add(list, number(*this, first));
            add(list, str("space10 $a/aa_move_number.wav $a/aa_delete_number.wav"));
        }
        add(list, str("$a/aa_call_number.wav space20 space10"));
        return list;
    }
    if (key == phase::rec_play1) return starcode_press_prompt(str("$a/aa_play_mark.wav"), str("6"));
    if (key == phase::rec_play2) {
        // The details and the access log of a recording come with the recording player.
        if (item.empty() || item.to_int() == 0) return str("$a/mb_end_of_message.wav space50");
        list = recs::rows.get(item.to_int(), recs::f);
        add(list, str("$m/bi_gong1.wav"));
        return list;
    }
    if (key == phase::rec_play3) {
        static const char* const keys[][2] = {
            {"$a/aa_play_reverse.wav", "1"}, {"$a/aa_play_stop.wav", "2"},   {"$a/aa_play_fastforward.wav", "3"},
            {"$a/aa_play_again.wav", "4"},   {"$a/aa_play_toggle.wav", "5"}, {"$a/aa_play_mark.wav", "6"},
            {"$a/aa_play_prev10.wav", "7"},  {"$a/aa_play_unread.wav", "8"}, {"$a/aa_play_next10.wav", "9"},
            {"$a/aa_play_prev.wav", "star"}, {"$a/aa_play_next.wav", "pound"}};
        for (const auto& k : keys) add(list, starcode_press_prompt(str(k[0]), str(k[1])));
        return list;
    }
    return str("$a/code_unavailable.wav");
}
