/*
 * Decides from the trunk's failover rule and the response code whether the next route may be
 * tried, and mails the administrators when it may. A refused failover sends nothing. The mail's
 * wording comes from the dictionary in the tenant's web language, with English text for entries
 * that are missing.
 */
#include "calls/trunk_failover.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/trunks.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/str.h"
#include "net/blocking.h"
#include "storage/table.h"
#include "util/text.h"
#include "util/timezone.h"

namespace {

// A pattern list decides by its first match: except lists refuse then,
// codes lists allow.
bool any_pattern_matches(const str& list, int code) {
    // Doubled blanks give empty pieces, which match nothing because a pattern must have three
    // characters.
    for (const str& piece : str_split(list, ' ', -1))
        if (response_code_matches(piece, code)) return true;
    return false;
}

bool failover_rule_allows(const str& rule, int code) {
    if (rule == "always") return true;
    if (rule == "only_408") return code == 408;
    // Takes in 408 as well, and has no upper limit: 603 is allowed like 503.
    if (rule == "only_5xx") return code == 408 || code >= 500;
    if (rule == "except_busy") return code != 486 && code != 487;
    // With "except:404 5xx" a 503 is refused and a 486 allowed. An empty list after "except:"
    // allows each code, while an empty one after "codes:" allows none. The substr offsets are the
    // lengths of the two prefixes.
    if (rule.starts_with("except:")) return !any_pattern_matches(rule.substr(7), code);
    if (rule.starts_with("codes:")) return any_pattern_matches(rule.substr(6), code);
    return false;
}

// Without a dictionary the notice still says what happened.
str dictionary_text(const char* key, const str& language, const char* fallback) {
    str text = dict_translate(str("g"), str(key), language);
    return text.empty() ? str(fallback) : text;
}

}  // namespace

bool response_code_matches(const str& pattern, int code) {
    if (pattern.length() != 3) return false;
    if (pattern.ends_with("xx")) {
        int digit = pattern.at(0) - '0';
        // The first character may be anything, so "xxx" is turned away here.
        if (digit < 0 || digit > 9) return false;
        // "4xx" covers 400 to 499.
        return code >= digit * 100 && code <= digit * 100 + 99;
    }
    return pattern.is_digits() && pattern.to_int() == code;
}

void send_trunk_failure_email(int trunk, int code, const str& number, const str& detail) {
    int tenant = trunks::rows.get(trunk, trunks::domain).to_int();
    str language = domain_web_language(tenant);
    str subject = format_text("%s %s@%s %s %d",
                              {format_arg_str(dictionary_text("trunk_fail_subj1", language, "Trunk")),
                               format_arg_str(trunks::rows.get(trunk, trunks::name)), format_arg_str(domain_name(tenant)),
                               format_arg_str(dictionary_text("trunk_fail_subj2", language, "failed with")),
                               format_arg_int(code)});
    str body = format_text("%s %s %s",
                           {format_arg_str(dictionary_text("trunk_fail_body1", language, "The call to")),
                            format_arg_str(number),
                            format_arg_str(dictionary_text("trunk_fail_body2", language,
                                                           "failed on this trunk; the next route was tried."))});
    // Only the sentence is wrapped; the detail is added afterwards so that its own line breaks and
    // long lines stay as they came.
    body = text_wrap_lines(body, 72);
    if (!detail.empty()) body += "\r\n" + detail;
    admin_notification_send(tenant, setting_email_trunk_failover, subject, body, str(), true, true);
}

bool trunk_failover_allowed_run(int trunk, int code, const str& number, const str& detail) {
    // The rule comes first, so the notice goes out only for a failure that really moves on to the
    // next route.
    if (!failover_rule_allows(trunks::rows.get(trunk, trunks::failover), code)) return false;
    send_trunk_failure_email(trunk, code, number, detail);
    return true;
}
