#include "calls/caller_screening.h"
#include "calls/call_log.h"
#include "calls/number_rewriting.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

// Leading decimal digits after optional blanks and a sign; 0 without digits.
long leading_number(const str& text) {
    int i = 0, n = text.length();
    while (i < n && text.at(i) == ' ') i++;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    long v = 0;
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9' && v < 1000000000L; i++) v = v * 10 + (text.at(i) - '0');
    return negative ? -v : v;
}

void trunk_log(int level, const str& text) { LOG_AT(log_trunk, level, 0, text); }

}  // namespace

name_addr caller_with_address_book_name(int tenant, int account, const name_addr& caller) {
    if (!account_is_extension(account)) return caller;
    str user = caller.uri.get_user();
    if (user.empty()) return caller;
    name_addr copy = caller;
    copy.uri.set_user(phone_number_forms::domain_local_number(tenant, user));
    str name = address_book_lookup(tenant, account, user);
    if (name.empty()) name = address_book_lookup(tenant, 0, user);
    if (!name.empty()) copy.display_name = name;
    return copy;
}

bool call_is_spam(int call_object, int account, int tenant) {
    str score = cobjs.get(call_object, cobj_col::spam_score);
    if (score == "black") return true;
    if (score == "white" || score == "adrbook") return false;
    str anonymous_source;
    if (score == "anonymous") {
        str v;
        if (account) v = users::rows.get(account, users::anonymous_spam_score);
        if (!v.empty()) anonymous_source = str(" (from user setting for anonymous)");
        if (v.empty() && !(v = domains::rows.get(tenant, domains::anonymous_spam_score)).empty())
            anonymous_source = str(" (from domain setting for anonymous)");
        if (v.empty() && !(v = setting_value(setting_anonymous_spam_score)).empty())
            anonymous_source = str(" (from system setting for anonymous)");
        if (v.empty()) {
            v = str("50");
            anonymous_source = str(" (from default setting for anonymous)");
        }
        score = v;
    }
    str threshold, source;
    if (account && !(threshold = users::rows.get(account, users::spam_threshold)).empty()) source = str("user");
    else if (!(threshold = domains::rows.get(tenant, domains::spam_threshold)).empty()) source = str("domain");
    else if (!(threshold = setting_value(setting_spam_threshold)).empty()) source = str("system");
    else {
        threshold = str("75");
        source = str("default");
    }
    if (leading_number(score) < leading_number(threshold)) return false;
    call_object_log(call_object, log_trunk, 5, tenant,
                    format_text("Considered SPAM because score %s%s is higher than %s threshold %s",
                                {format_arg_str(score), format_arg_str(anonymous_source), format_arg_str(source),
                                 format_arg_str(threshold)}),
                    str());
    return true;
}

str caller_stir_shaken(int trunk, const str& user_part, str& score) {
    str stir = trunks::rows.get(trunk, trunks::stir);
    if (stir.empty()) {
        if (user_part.contains(';'))
            trunk_log(7, format_text("Consider using STIK/SHAKEN to process number %s from trunk %s",
                                     {format_arg_str(user_part), format_arg_str(trunks::rows.get(trunk, trunks::name))}));
        return user_part;
    }
    std::vector<str> fields = str_split(user_part, ';', -1);
    if (score != "black" && score != "white" && score != "adrbook") {
        trunk_log(9, format_text("Checking %s for STIR/SHAKEN", {format_arg_str(user_part)}));
        json_value policy = json_value::from_text(stir);
        if (policy.has_number(str("default"))) {
            score = str(long(policy.get_int64(str("default"))));
            trunk_log(8, format_text("Set default SPAM score to %s because of STIR/SHAKEN", {format_arg_str(score)}));
        } else {
            trunk_log(7, str("No default SPAM score for STIR/SHAKEN available"));
        }
        const json_value& mapping = policy.get_object(str("mapping"));
        for (size_t i = 1; i < fields.size(); i++) {
            std::vector<str> pair = str_split(fields[i].to_lower(), '=', 2);
            if (pair.size() < 2 || pair[0] != "verstat") continue;
            if (mapping.has_number(pair[1])) {
                score = str(long(mapping.get_int64(pair[1])));
                trunk_log(6, format_text("Set SPAM score to %s because of STIR/SHAKEN %s",
                                         {format_arg_str(score), format_arg_str(pair[1])}));
            }
            break;
        }
    }
    return fields.empty() ? user_part : fields[0];
}
