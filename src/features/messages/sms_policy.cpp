/*
 * Applies a policy's keyword rules to one inbound SMS, answering it and recording opt-outs.
 * Control enters at sms_policy_apply, which walks two rule tables in order and hands each rule to
 * sms_policy_keyword_match. That reads the keyword cell, checks the optional service flag, tests
 * the text with sms_keyword_matches and lets sms_policy_respond send the answer. The first rule
 * that matches ends the walk, so table order decides which answer is sent. Only a match in the
 * opt-out table goes on to write an smsopting row.
 */
#include "features/messages/sms_policy.h"
#include "clients/sms_hook.h"
#include "config/account_hooks.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/regex_match.h"

namespace {

const str blanks(" \t\r\n");

// A policy id without a row reads as empty cells, so its keywords never match and nothing is sent.
str policy_cell(int policy, column field) { return smspolicy::rows.exists(policy) ? smspolicy::rows.get(policy, field) : str(); }

// Its empty name fails the length > 0 test in sms_policy_keyword_match, so the rule works without
// a service flag.
constexpr column no_flag{"", 0, -1};

// The policy's keyword rules in the order they are tried: the opt-out
// keywords (keywords, keywordr) first, then the ten with a service flag.
struct keyword_rule {
    column keyword, flag, response;
};
const keyword_rule opt_out_rules[] = {
    {smspolicy::keywords, no_flag, smspolicy::responses},
    {smspolicy::keywordr, no_flag, smspolicy::responser},
};
const keyword_rule flagged_rules[] = {
    {smspolicy::keyword1, smspolicy::srvflag1, smspolicy::response1},
    {smspolicy::keyword2, smspolicy::srvflag2, smspolicy::response2},
    {smspolicy::keyword3, smspolicy::srvflag3, smspolicy::response3},
    {smspolicy::keyword4, smspolicy::srvflag4, smspolicy::response4},
    {smspolicy::keyword5, smspolicy::srvflag5, smspolicy::response5},
    {smspolicy::keyword6, smspolicy::srvflag6, smspolicy::response6},
    {smspolicy::keyword7, smspolicy::srvflag7, smspolicy::response7},
    {smspolicy::keyword8, smspolicy::srvflag8, smspolicy::response8},
    {smspolicy::keyword9, smspolicy::srvflag9, smspolicy::response9},
    {smspolicy::keyword10, smspolicy::srvflag10, smspolicy::response10},
};

// The minimum length keeps a bare "/i" out: it also starts with "/", and the pattern length taken
// from it would be -1.
bool ends_with_insensitive_marker(const str& k) { return k.length() >= 3 && k.ends_with("/i"); }

}  // namespace

bool sms_keyword_matches(const str& kw, const str& text) {
    if (kw.empty()) return false;
    // The regex forms are recognised on the untrimmed keyword and run on the text as received. A
    // single "/" is too short and is compared as plain text.
    if (kw.length() >= 2 && kw.starts_with("/") && kw.ends_with("/"))
        return !regex_find_match(text, kw.substr(1, kw.length() - 2), false).empty();
    if (kw.starts_with("/") && ends_with_insensitive_marker(kw))
        return !regex_find_match(text, kw.substr(1, kw.length() - 3), true).empty();
    // The other forms ignore case and surrounding blanks on both sides. A keyword made only of
    // blanks becomes empty here and matches only a blank text.
    str k = kw.to_lower().trim(blanks), t = text.to_lower().trim(blanks);
    if (k.starts_with("*")) {
        if (k.length() >= 2 && k.ends_with("*")) return t.find(k.substr(1, k.length() - 2)) >= 0;
        // For "*stop" the word is "stop", and the text "Please STOP " passes as "please stop". A
        // lone "*" leaves an empty word and matches any text.
        str word = k.substr(1);
        return t.length() >= word.length() && t.substr(t.length() - word.length()) == word;
    }
    if (k.ends_with("*")) return t.starts_with(k.substr(0, k.length() - 1));
    return t == k;
}

bool sms_policy_keyword_match(int tenant, int policy, const str& text, column keyword_column, column flag_column,
                              column response_column, const str& outside, const str& local, const str& name) {
    str kw = policy_cell(policy, keyword_column);
    if (kw.empty()) return false;
    if (flag_column.length > 0) {
        str flag = policy_cell(policy, flag_column);
        if (!flag.empty()) {
            int account = account_find_by_alias(tenant, flag);
            // Only an alias that resolves to a service flag can switch the keyword off. An empty
            // cell, an unknown alias or another kind of account leaves it active.
            if (account && account_is_service_flag(account) && account_service_flag_state_text(account) != "true")
                return false;
        }
    }
    return sms_policy_respond(sms_keyword_matches(kw, text), tenant, policy, response_column, outside, local, name);
}

bool sms_policy_respond(bool matched, int tenant, int policy, column response_column, const str& outside,
                        const str& local, const str& name) {
    if (!matched) return false;
    str answer = policy_cell(policy, response_column);
    // The answer goes the opposite way to the inbound text: local is the sender and outside the
    // recipient.
    if (!answer.empty()) js_send_sms(tenant, local, name, outside, answer);
    // An empty answer still counts as a match, so the caller stops trying further rules.
    return true;
}

void sms_opting_set(int tenant, int policy, const str& outside, const str& status) {
    str p(policy);
    // There is one row per outside number and policy; a repeated opt-out updates its status and
    // time and adds no second row.
    int row = smsopting::rows.find(smsopting::r, outside, smsopting::p, p);
    const char* verb = "Update";
    if (!row) {
        row = smsopting::rows.new_row(false);
        smsopting::rows.set(row, smsopting::p, p, false);
        smsopting::rows.set(row, smsopting::d, str(tenant), false);
        smsopting::rows.set(row, smsopting::r, outside, false);
        verb = "Set";
    }
    smsopting::rows.set(row, smsopting::s, status, false);
    smsopting::rows.set(row, smsopting::e, usec_time::now().to_text(), true);
    LOG_AT_WITH_DOMAIN(log_general, 5, tenant,
                       format_text("%s status to %s for %s in policy %s",
                                   {format_arg_cstr(verb), format_arg_str(status), format_arg_str(outside),
                                    format_arg_str(policy_cell(policy, smspolicy::name))}));
}

void sms_policy_apply(int tenant, int policy, const str& outside, const str& local, const str& name, const str& text) {
    if (policy == 0) return;
    for (const keyword_rule& rule : opt_out_rules) {
        if (sms_policy_keyword_match(tenant, policy, text, rule.keyword, rule.flag, rule.response, outside, local, name)) {
            // The answer has already been sent by the match above when the status is stored.
            sms_opting_set(tenant, policy, outside, str("out"));
            return;
        }
    }
    for (const keyword_rule& rule : flagged_rules) {
        if (sms_policy_keyword_match(tenant, policy, text, rule.keyword, rule.flag, rule.response, outside, local, name))
            return;
    }
}
