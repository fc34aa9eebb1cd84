/*
 * Carries out the codes that switch an account's features: caller-ID and anonymous-call blocking,
 * forwarding, do-not-disturb, e-mailed voicemail and the message light. account_switch_code gets
 * the matched column, tries the table of fixed switches first and then passes the rest to a
 * function for that kind of code. These check rights, write the setting and return the phase the
 * call moves to. Results leave in three ways: the returned phase, go_on with a possibly rewritten
 * dial for the matcher, and view.keyed or view.item for whatever follows.
 */
#include "features/codes/code_families.h"
#include "calls/call_queries.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "features/codes/code_support.h"
#include "features/codes/starcode_call.h"
#include "features/auto_callback.h"
#include "features/do_not_disturb.h"
#include "features/voicemail/mwi_notify.h"
#include "storage/table.h"

namespace {

// One row describes a code that takes no argument. When the matched column equals code, value goes
// into setting, a second pair may follow, and result is returned. The %s in activity takes the
// dial; status says whether code_status runs after the writes.
struct simple_switch {
    column code;
    column setting;
    const char* value;
    column second_setting;  // empty text: one setting
    const char* second_value;
    const char* activity;
    bool status;
    starcode_phase result;
};

// The second setting of a switch that writes one.
constexpr column no_second{"", 0, -1};

// The forwarding rows write empty text, which the toggle in account_switch_code reads as "not
// forwarded". Rows are found by column name and the first hit wins, so a column should appear
// once.
const simple_switch simple_switches[] = {
    {domains::code_bcide, extensions::block_cid, "true", no_second, nullptr, "Block caller-ID (%s) is on", true,
     starcode_phase::bcide},
    {domains::code_bcidd, extensions::block_cid, "false", no_second, nullptr, "Block caller-ID (%s) is off", true,
     starcode_phase::bcidd},
    {domains::code_cfad, extensions::cfa, "", no_second, nullptr, "Call forward off (%s)", true, starcode_phase::cfad},
    {domains::code_cfbd, extensions::cfb, "", no_second, nullptr, "Call forward on busy off (%s)", true,
     starcode_phase::cfbd},
    {domains::code_cfnd, extensions::cfn, "", no_second, nullptr, "Call forward on no answer off (%s)", true,
     starcode_phase::cfnd},
    {domains::code_banoe, extensions::anonymous, "true", no_second, nullptr, "Block anonymous calls on (%s)", true,
     starcode_phase::banoe},
    {domains::code_banod, extensions::anonymous, "false", no_second, nullptr, "Block anonymous calls off (%s)", true,
     starcode_phase::banod},
    {domains::code_vme, extensions::vmail_option, "read", extensions::email_vmail, "attach", "Activate voicemail (%s)",
     false, starcode_phase::vme},
    {domains::code_vmd, extensions::vmail_option, "keep", extensions::email_vmail, "none", "Deactivate voicemail (%s)",
     false, starcode_phase::vmd},
};

starcode_phase run_simple(starcode_call& view, const simple_switch& s, const str& dial) {
    // Mailing voicemail needs an address, so this one switch is refused while email_address is
    // empty. The test stands before the writes, so a refusal changes nothing. With an address, the
    // vme row sets vmail_option to "read" and email_vmail to "attach", skips code_status and
    // returns vme.
    if (s.code.number == domains::code_vme.number && account_setting(view.account, extensions::email_address).empty())
        return starcode_phase::unavail;
    code_activity(view, view.account, code_text(s.activity, dial));
    account_set_setting(view.account, s.setting, str(s.value));
    // Rows ending in no_second carry a null second_value; the length test keeps it from being
    // turned into a str.
    if (s.second_setting.length > 0) account_set_setting(view.account, s.second_setting, str(s.second_value));
    if (s.status) code_status(view.account);
    return s.result;
}

// Callers return this before they write, so a refused destination leaves the present forwarding as
// it was.
starcode_phase refuse_destination(starcode_call& view, const str& destination) {
    code_call_log(view, format_text("%s can not set call forward destination %s",
                                    {format_arg_str(account_name(view.account)), format_arg_str(destination)}));
    return starcode_phase::not_allowed;
}

// A bare code writes nothing and returns cfae, while a stored destination returns cfae2. Once
// there is an argument, view.keyed holds the destination, even when it is refused.
starcode_phase forward_all_on(starcode_call& view, const str& dial, const str& argument) {
    if (argument.empty()) return starcode_phase::cfae;
    view.keyed = argument;
    // One leading dash is dropped before the lookup, the permission test and the store, so "-310"
    // is handled as "310".
    if (view.keyed.substr(0, 1) == "-") view.keyed = view.keyed.substr(1);
    // A destination that resolves to the caller's own account clears the forwarding instead of
    // pointing the account at itself. The accounts are compared, not the texts, and this comes
    // before the permission test, so clearing this way needs no right to forward.
    if (code_lookup(view, view.keyed) == view.account) {
        code_activity(view, view.account, code_text("Call redirection (%s)", dial));
        account_set_setting(view.account, extensions::cfa, str());
        code_status(view.account);
        return starcode_phase::cfad;
    }
    if (!call_forward_permitted(view.domain, view.account, view.keyed)) return refuse_destination(view, view.keyed);
    code_activity(view, view.account, code_text("Set call redirection (%s)", dial));
    account_set_setting(view.account, extensions::cfa, view.keyed);
    code_status(view.account);
    return starcode_phase::cfae2;
}

// Shared by the busy and no-answer codes, which differ in setting name, activity text and the two
// phases: bare for a code without a destination, done after a store. Unlike forward_all_on it
// keeps the argument exactly as dialled, has no own-account case, and fills view.keyed only once
// the destination is permitted.
starcode_phase forward_on(starcode_call& view, const str& dial, const str& argument, const char* setting,
                          const char* activity, starcode_phase bare, starcode_phase done) {
    if (argument.empty()) return bare;
    if (!call_forward_permitted(view.domain, view.account, argument)) return refuse_destination(view, argument);
    view.keyed = argument;
    code_activity(view, view.account, code_text(activity, dial));
    account_set_setting(view.account, str(setting), argument);
    code_status(view.account);
    return done;
}

// Writes no setting: it checks the right and the target, leaves the argument in view.item and
// returns cfaa. A refusal sets the state itself and returns other with go_on true, so the returned
// phase alone does not tell that the code was refused.
starcode_phase forward_to_application(starcode_call& view, const str& dial, const str& argument, bool& go_on) {
    if (!group_permission_for_anyone(view.domain, view.account, str("redir"))) {
        code_call_log(view, code_text("%s requires group permission \"redir\"", dial));
        view.set_state(starcode_phase::not_allowed);
        go_on = true;
        return starcode_phase::other;
    }
    view.item = argument;
    // A bare code is accepted too, and cfaa is then entered with an empty view.item.
    if (argument.empty()) return starcode_phase::cfaa;
    int target = code_lookup(view, argument);
    if (target == 0) {
        view.set_state(starcode_phase::not_exist);
        go_on = true;
        return starcode_phase::other;
    }
    str type = users::rows.get(target, users::type);
    // An account's type is compared with table names; a target of any type but these three falls
    // through to the refusal below.
    if (type == attendants_table_name || type == acds_table_name || type == hunts_table_name) return starcode_phase::cfaa;
    code_call_log(view, code_text("%s is only possible for auto attendants, call queues or ring groups", dial));
    view.set_state(starcode_phase::not_allowed);
    go_on = true;
    return starcode_phase::other;
}

// Whether the dial begins with the (non-empty) code; the rest is its argument.
bool begins(const str& dial, const str& code, str& argument) {
    // An unset code is empty and would be a prefix of every dial, hence the first test. With code
    // "*78" and dial "*7842" the argument becomes "42"; when the result is false, argument is left
    // alone.
    if (code.empty() || dial.length() < code.length() || !(dial.substr(0, code.length()) == code)) return false;
    argument = dial.substr(code.length());
    return true;
}

// Compares the dial with all three codes itself instead of relying on the matched column, so it
// notices when the on and off codes are the same text. If none fits, go_on lets the matcher carry
// on.
starcode_phase do_not_disturb(starcode_call& view, const str& dial, bool& go_on) {
    str off_arg, on_arg, toggle_arg;
    bool off_m = begins(dial, domains::rows.get(view.domain, domains::code_dndd), off_arg);
    bool on_m = begins(dial, domains::rows.get(view.domain, domains::code_dnde), on_arg);
    bool toggle_m = begins(dial, domains::rows.get(view.domain, domains::code_dndt), toggle_arg);
    if (!off_m && !on_m && !toggle_m) {
        go_on = true;
        return starcode_phase::other;
    }
    bool switch_on = !off_m;
    // Off alone gives false and on alone gives true. A toggle, or a dial that fits both the on and
    // the off code, negates the caller's stored value: "true" gives off, and anything else, empty
    // text included, gives on.
    if (toggle_m || (off_m && on_m)) switch_on = !(account_setting(view.account, extensions::dnd) == "true");
    int target = view.account;
    str origin;
    // A caller who holds "mwi" toward nobody has any argument ignored, and the code acts on the
    // caller's own account.
    if (group_permission_for_anyone(view.domain, view.account, str("mwi"))) {
        // If several codes fit, the argument is what follows the toggle code, else the on code,
        // else the off code.
        const str& argument = toggle_m ? toggle_arg : (on_m ? on_arg : off_arg);
        if (!argument.empty()) {
            int named = code_lookup(view, argument);
            // The permission holds toward some accounts only: another target
            // is taken when it covers that one, else the code acts for the caller.
            if (named == 0 || group_permission_for(view.domain, view.account, named, str("mwi"))) {
                target = named;
                origin = format_text("user:%s", {format_arg_str(account_name(view.account))});
            }
        }
    }
    // An argument that resolved to nothing has made target 0, so it ends here with unavail instead
    // of quietly switching the caller's own DND.
    if (target == 0 || !account_is_extension(target)) {
        code_call_log(view, code_text("DND failed for %s", dial));
        return starcode_phase::unavail;
    }
    // Empty text stands for the caller's own account; a name appears only when somebody else's DND
    // was switched.
    view.keyed = target == view.account ? str() : account_name(target);
    str name = account_name(target);
    if (!switch_on) {
        code_call_log(view, code_text("Turn DND off for %s", name));
        code_activity(view, target, code_text("DND off (%s)", dial));
        account_set_dnd(target, origin, str("false"), str(), str(), str());
        // Automatic callbacks are checked after the setting is off, and only if the account has no
        // call leg; one still in a call is passed over.
        if (account_leg_count(target) == 0) autocallback_check(target);
        return starcode_phase::dndd;
    }
    code_call_log(view, code_text("Turn DND on for %s", name));
    code_activity(view, target, code_text("DND on (%s)", dial));
    account_set_dnd(target, origin, str("true"), str(), str(), str());
    return starcode_phase::dnde;
}

// Without an argument the caller's own indicator is cleared and no permission is asked. In both
// branches the stored indicator is emptied before mwi_notify runs.
starcode_phase clear_indicator(starcode_call& view, const str& dial, const str& argument) {
    if (argument.empty()) {
        code_activity(view, view.account, code_text("Clear VM indicator (%s)", dial));
        account_set_setting(view.account, extensions::vm_indicator, str());
        mwi_notify(view.account, 0);
        return starcode_phase::clrvm;
    }
    int target = code_lookup(view, argument);
    // The order matters: an unresolved target is caught before its kind or the permission toward
    // it is looked up. All three failures give the same log line and not_allowed.
    if (target == 0 || !account_is_extension(target) ||
        !group_permission_for(view.domain, view.account, target, str("mwi"))) {
        code_call_log(view, code_text("%s requires group permission \"mwi\"", dial));
        return starcode_phase::not_allowed;
    }
    code_activity(view, target, code_text("Clear VM indicator (%s)", dial));
    account_set_setting(target, extensions::vm_indicator, str());
    mwi_notify(target, 0);
    return starcode_phase::clrvm;
}

}  // namespace

starcode_phase account_switch_code(starcode_call& view, const str& column, str& dial, const str& argument, bool& go_on) {
    // The functions below only ever set go_on to true, so it has to start as false here.
    go_on = false;
    for (const simple_switch& s : simple_switches)
        if (column == s.code.text) return run_simple(view, s, dial);
    if (column == "code_cfat") {
        // The toggle changes nothing itself but rewrites the dial into the matching on or off code
        // and has the matcher go on with it. If forwarding is set, the dial becomes the off code
        // and the argument is dropped. If not, an on code "*71" with argument "31" gives "*7131".
        bool off = !account_setting(view.account, extensions::cfa).empty();
        dial = off ? domains::rows.get(view.domain, domains::code_cfad) : domains::rows.get(view.domain, domains::code_cfae) + argument;
        go_on = true;
        return starcode_phase::other;
    }
    // The three columns share one function because it works out from the dial which of them
    // applies.
    if (column == "code_dndd" || column == "code_dnde" || column == "code_dndt") return do_not_disturb(view, dial, go_on);
    if (column == "code_clrvm") return clear_indicator(view, dial, argument);
    if (column == "code_cfaa") return forward_to_application(view, dial, argument, go_on);
    if (column == "code_cfae") return forward_all_on(view, dial, argument);
    if (column == "code_cfbe")
        return forward_on(view, dial, argument, "cfb", "Call forward on busy (%s)", starcode_phase::cfbe,
                          starcode_phase::cfbe2);
    if (column == "code_cfne")
        return forward_on(view, dial, argument, "cfn", "Call forward on no answer (%s)", starcode_phase::cfne,
                          starcode_phase::cfne2);
    // A column that no branch knows ends the matching with unavail, since go_on is still false.
    return starcode_phase::unavail;
}
