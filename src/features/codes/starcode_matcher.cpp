// The tenant's code columns tested in their fixed order: the first code that
// matches runs its family's feature.
#include "calls/call_star_codes.h"
#include "config/columns/domains.h"
#include "core/str.h"
#include "features/codes/code_families.h"
#include "features/codes/starcode_call.h"
#include "storage/table.h"

namespace {

enum class test_kind { exact, prefix, exact_then_prefix, dnd, cell };
enum class family { account_switch, hotdesk, agent, contact, mailbox, handoff, supervision, hotel };

struct code_test {
    const char* column;
    test_kind kind;
    family fam;
};

const code_test code_tests[] = {
    {"code_trace", test_kind::exact, family::contact},
    {"code_white", test_kind::prefix, family::contact},
    {"code_black", test_kind::prefix, family::contact},
    {"code_dnc", test_kind::prefix, family::contact},
    {"code_cat", test_kind::prefix, family::contact},
    {"code_bcide", test_kind::exact, family::account_switch},
    {"code_bcidd", test_kind::exact, family::account_switch},
    {"code_cfr", test_kind::prefix, family::hotdesk},
    {"code_sa", test_kind::prefix, family::hotdesk},
    {"code_cfat", test_kind::prefix, family::account_switch},
    {"code_cfad", test_kind::exact, family::account_switch},
    {"code_cfbd", test_kind::exact, family::account_switch},
    {"code_cfnd", test_kind::exact, family::account_switch},
    {"code_dndd", test_kind::dnd, family::account_switch},
    {"code_roomcleaned", test_kind::prefix, family::hotel},
    {"code_agent_toggle", test_kind::exact_then_prefix, family::agent},
    {"code_agent_login", test_kind::exact_then_prefix, family::agent},
    {"code_agent_logout", test_kind::exact_then_prefix, family::agent},
    {"code_agent_jump_toggle", test_kind::prefix, family::agent},
    {"code_agent_jump_in", test_kind::prefix, family::agent},
    {"code_agent_jump_out", test_kind::prefix, family::agent},
    {"code_play_recs", test_kind::exact_then_prefix, family::mailbox},
    {"code_intercom", test_kind::exact_then_prefix, family::handoff},
    {"code_clrvm", test_kind::exact_then_prefix, family::account_switch},
    {"code_govm", test_kind::prefix, family::mailbox},
    {"code_readvm", test_kind::prefix, family::mailbox},
    {"code_rec", test_kind::prefix, family::mailbox},
    {"code_banoe", test_kind::exact, family::account_switch},
    {"code_banod", test_kind::exact, family::account_switch},
    {"code_vme", test_kind::exact, family::account_switch},
    {"code_vmd", test_kind::exact, family::account_switch},
    {"code_cfaa", test_kind::prefix, family::account_switch},
    {"code_cfae", test_kind::prefix, family::account_switch},
    {"code_cfbe", test_kind::prefix, family::account_switch},
    {"code_cfne", test_kind::prefix, family::account_switch},
    {"code_park", test_kind::prefix, family::handoff},
    {"code_retrieve", test_kind::exact, family::handoff},
    {"code_conf", test_kind::prefix, family::handoff},
    {"code_transfer", test_kind::prefix, family::handoff},
    {"code_c2", test_kind::cell, family::handoff},
    {"code_barge", test_kind::prefix, family::supervision},
    {"code_teach", test_kind::prefix, family::supervision},
    {"code_mixin", test_kind::prefix, family::supervision},
    {"code_listen", test_kind::prefix, family::supervision},
    {"code_wakeup", test_kind::prefix, family::hotel},
    {"code_credit", test_kind::exact, family::handoff},
    {"code_cleanup", test_kind::prefix, family::hotel},
    {"code_cm", test_kind::prefix, family::handoff},
    {"code_ob", test_kind::prefix, family::handoff},
    {"code_echo", test_kind::exact, family::handoff},
};

bool starts_with(const str& dial, const str& code) {
    return !code.empty() && dial.length() >= code.length() && dial.substr(0, code.length()) == code;
}

starcode_phase run_family(family f, starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on) {
    switch (f) {
    case family::account_switch: return account_switch_code(view, column, dial, argument, go_on);
    case family::hotdesk: return hotdesk_code(view, column, dial, argument, go_on);
    case family::agent: return agent_code(view, column, dial, argument, go_on);
    case family::contact: return contact_code(view, column, dial, argument, go_on);
    case family::mailbox: return mailbox_code(view, column, dial, argument, go_on);
    case family::handoff: return handoff_code(view, column, dial, argument, go_on);
    case family::supervision: return supervision_code(view, column, dial, argument, go_on);
    case family::hotel: return hotel_code(view, column, dial, argument, go_on);
    }
    return starcode_phase::unavail;
}

}  // namespace

starcode_phase starcode_call::match_code(const str& dialled, bool pin_done) {
    pin_given = pin_done;
    str dial = dialled;
    if (dial.empty()) return starcode_phase::unavail;
    for (const code_test& t : code_tests) {
        str column(t.column);
        str argument;
        bool matched = false;
        if (t.kind == test_kind::exact) {
            matched = dial == domains::rows.get(domain, column_named(domains::rows, column));
        } else if (t.kind == test_kind::prefix || t.kind == test_kind::exact_then_prefix) {
            str code = domains::rows.get(domain, column_named(domains::rows, column));
            if (t.kind == test_kind::exact_then_prefix && !code.empty() && dial == code) {
                matched = true;
            } else if (starts_with(dial, code)) {
                matched = true;
                argument = dial.substr(code.length());
            }
        } else if (t.kind == test_kind::dnd) {
            // The three do-not-disturb codes are tested together; the first
            // that matches names the step.
            for (const char* c : {"code_dndd", "code_dnde", "code_dndt"}) {
                str code = domains::rows.get(domain, column_named(domains::rows, str(c)));
                if (!matched && starts_with(dial, code)) {
                    matched = true;
                    column = str(c);
                    argument = dial.substr(code.length());
                }
            }
        } else {
            str c2 = domains::rows.get(domain, domains::code_c2);
            str c3 = domains::rows.get(domain, domains::code_c3);
            if (!c2.empty() && dial == c2) {
                matched = true;
            } else if (!c3.empty() && dial == c3 && !account_has_trunk_leg(account)) {
                matched = true;
                column = str("code_c3");
            }
        }
        if (!matched) continue;
        bool go_on = false;
        starcode_phase result = run_family(t.fam, *this, column, dial, argument, go_on);
        if (!go_on) return result;
    }
    return starcode_phase::unavail;
}
