/*
 * Turns a rule set into the number and display name of an outgoing call. A rule set is split at
 * spaces into rules and each rule at colons: the last part is a placeholder, the parts before it
 * are conditions that must hold. Rules run left to right, and the first whose conditions hold and
 * whose placeholder yields a value decides. The number check runs after that choice and may
 * replace or clear it. An emergency selection that finds nothing calls the checked regular
 * selection, so its number passes the check there and again in an outer validate_outbound_ani.
 */
#include "sip/caller_id_rules.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/call_hooks.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/dial_pattern.h"
#include "util/text.h"
#include <vector>

// Registered as optional, so evaluate asks provided() before calling it and otherwise falls back
// to the original From.
provider<name_addr(int, int, int, const str&, const str&)> caller_presentation_for_mode(
    "caller_presentation_for_mode", provider_need::optional);
provider<void(int, outbound_ani_call&)> outbound_ani_call_facts("outbound_ani_call_facts", provider_need::required);

namespace {

// Order is priority. On a fax call the fax numbers of the extension and the domain are tried
// before acd-ani and ext-ani; a placeholder without a value simply passes on to the next one, down
// to the call's own From.
const str default_regular_trunk(
    "teams:ext-tani fax:ext-fani fax:dom-fani acd-ani ext-ani trunk-prefix dom-ani trunk-ani from");
// ext-epid stands last because, on a trunk with use_epid set, it yields for every non-zero account
// and nothing after it would be reached.
const str default_emergency("ext-eani dom-eani ext-epid");
const str default_regular_no_trunk("fax:ext-fani fax:dom-fani acd-ani ext-ani dom-trunk-area trunk-prefix dom-ani trunk-ani");

str global(int tenant, const str& text) { return phone_number_forms::domain_global_number(tenant, text); }

str norm(int tenant, const str& text) { return account_normalize_phone_number(tenant, text); }

// One selection: the request, the destination, and the call's values read once.
struct selection {
    // Both are references to the caller's arguments, so a selection must not outlive the call that
    // built it.
    const outbound_ani_request& r;
    const str& destination;
    outbound_ani_call call;   // read once
    str leg_trunk;   // of the call's originating leg
    int leg_ext = 0;

    selection(const outbound_ani_request& request, const str& dest) : r(request), destination(dest) {
        // Without a call object the facts keep their defaults (empty texts, zero ids), so
        // conditions on the call's type, flag or leg are simply false.
        if (r.call > 0) outbound_ani_call_facts(r.call, call);
        leg_trunk = call.leg_trunk;
        leg_ext = call.leg_ext;
    }
    // Reads as empty without an outbound trunk, so a test such as teams == "true" fails without a
    // check of its own.
    str trunk(column setting) const { return r.trunk > 0 ? trunks::rows.get(r.trunk, setting) : str(); }
    void log(int level, const str& text) const {
        if (log_enabled(log_trunk, level) || log_enabled_for_domain(log_trunk, level, r.tenant))
            cobj_log(r.call, log_trunk, level, r.tenant, text, str());
    }
    // Callers ask this before they build a message, so the formatting and name lookups cost
    // nothing while logging is off.
    bool logs(int level) const { return log_enabled(log_trunk, level) || log_enabled_for_domain(log_trunk, level, r.tenant); }
    void log_value(const str& placeholder, const str& value) const {
        if (logs(9))
            log(9, format_text("Placeholder %s is %s", {format_arg_str(placeholder), format_arg_str(value)}));
    }
    void log_user_value(const str& placeholder, int account, const str& value) const {
        if (logs(9))
            log(9, format_text("Placeholder %s for user %s is %s",
                               {format_arg_str(placeholder), format_arg_str(account_name(account)),
                                format_arg_str(value)}));
    }
    str pick(const str& list) const { return ani_list_pick(r.tenant, r.trunk, list, destination); }
};

// The number (and display) of a name-addr text's user part in global form.
void from_name_addr(const selection& s, const str& text, str& n, str& d) {
    name_addr a = name_addr::from_text(text);
    n = global(s.r.tenant, a.uri.get_user());
    d = a.display_name;
}

// The first alias of the account that begins with "+".
str first_global_alias(int account) {
    // Rows are taken in table order and aliases without "+" are skipped, so with several global
    // aliases the first row decides.
    for (int row : user_alias::rows.find_all(user_alias::user, str(account))) {
        str name = user_alias::rows.get(row, user_alias::name);
        if (name.starts_with("+")) return name;
    }
    return str();
}

// Looks among the outbound trunk's "did" aliases for one whose areas, a space-separated list of
// prefixes, fit the destination. With areas "+1212 +1646" a destination starting "+1212" selects
// that row's name and display. The first fitting row wins, not the longest prefix, and n and d are
// written on a hit only.
bool dom_trunk_area(const selection& s, str& n, str& d) {
    if (s.r.trunk <= 0) return false;
    for (int row : user_alias::rows.find_all(user_alias::trunk, str(s.r.trunk), user_alias::type, str("did"))) {
        for (const str& area : str_split(user_alias::rows.get(row, user_alias::areas), ' ', -1)) {
            if (area.empty() || !s.destination.starts_with(area)) continue;
            n = user_alias::rows.get(row, user_alias::name);
            d = user_alias::rows.get(row, user_alias::display);
            return true;
        }
    }
    return false;
}

// The queue whose ANI the account presents as an agent; 0 for none.
int agent_queue(int account) {
    // The account must be an extension with use_acd_dp switched on, and the stored acdani must
    // still name an ACD account; a stale or non-positive id counts as no queue.
    if (!account_is_extension(account) || account_setting(account, extensions::use_acd_dp) != "true") return 0;
    int queue = users::rows.get(account, users::acdani).to_int();
    return queue > 0 && account_is_acd(queue) ? queue : 0;
}

// The value of a placeholder: whether it yields, with N and D. quiet: as a
// variable (no value lines).
bool evaluate(const selection& s, const str& p, str& n, str& d, bool quiet, bool& hunt_style, bool& queue_style) {
    // A false result makes the rule walk go on to the next rule. The two style flags are written
    // in the teams-from branch alone and only choose the wording of the final log line.
    const outbound_ani_request& r = s.r;
    int account = r.account;
    int ext = s.leg_ext;
    auto value = [&](const str& v) {
        if (!quiet) s.log_value(p, v);
    };
    auto user_value = [&](int who, const str& v) {
        if (!quiet) s.log_user_value(p, who, v);
    };
    // Cleared first, so a placeholder that fails early leaves both empty; a var= token relies on
    // this, as it ignores the return value and keeps n.
    n = str();
    d = str();
    if (p == "from" || p == "orig-from") {
        from_name_addr(s, (p == "from" ? s.call.from : s.call.ofrom), n, d);
        value(n);
        return !n.empty();
    }
    if (p == "ext-ani" || p == "ext-fani" || p == "ext-tani") {
        // The stored value is a list rather than one number: pick chooses the entry that fits the
        // destination and the trunk, so the same extension can present different numbers on
        // different calls.
        n = s.pick(p == "ext-ani"    ? users::rows.get(account, users::ani)
                   : p == "ext-fani" ? users::rows.get(account, users::fani)
                                     : account_setting(account, users::teams_number));
        d = account_display_name(account);
        if (p == "ext-fani") {
            // The fax name replaces the display name only when it is set.
            str fax = account_setting(account, extensions::faxname);
            if (!fax.empty()) d = fax;
        }
        user_value(account, n);
        return !n.empty();
    }
    if (p == "ext-eani") {
        // The number belongs to the extension of the originating leg, while the display name is
        // taken from the account the call goes out for.
        if (ext <= 0) return false;
        n = s.pick(account_setting(ext, extensions::eani));
        d = account_display_name(account);
        user_value(ext, n);
        return !n.empty();
    }
    if (p == "orig-ani" || p == "orig-fani" || p == "orig-eani") {
        // Number and display both come from the originating leg's extension here, not from the
        // request's account; a leg without an extension yields nothing.
        if (!account_is_extension(ext)) return false;
        n = s.pick(p == "orig-ani"    ? users::rows.get(ext, users::ani)
                   : p == "orig-fani" ? users::rows.get(ext, users::fani)
                                      : account_setting(ext, extensions::eani));
        d = account_display_name(ext);
        value(n);
        return !n.empty();
    }
    if (p == "ext-epid") {
        if (s.trunk(trunks::use_epid) != "true" || account == 0) return false;
        n = norm(r.tenant, users::rows.get(account, users::epid));
        // A new EPID is generated when the stored one is missing or normalises to nothing. It is
        // written back to the user's row, so later calls can read it instead of generating
        // another.
        if (n.empty()) {
            str epid = epid_generate();
            users::rows.set(account, users::epid, epid, true, true);
            if (s.logs(5))
                s.log(5, format_text("Generated EPID %s for user %s",
                                     {format_arg_str(epid), format_arg_str(account_name(account))}));
            n = norm(r.tenant, epid);
        }
        d = account_display_name(account);
        return true;
    }
    if (p == "ext-number") {
        // Taken as stored: neither the list choice nor the normalisation is applied, since the
        // alias already begins with "+".
        n = first_global_alias(account);
        d = account_display_name(account);
        return !n.empty();
    }
    if (p == "ext-alias") {
        n = account_name(account);
        d = account_display_name(account);
        // Yields without looking at the name, so rules placed after an ext-alias whose conditions
        // hold are not reached.
        return true;
    }
    if (p == "dom-ani" || p == "dom-fani" || p == "dom-eani") {
        n = s.pick(domains::rows.get(r.tenant, p == "dom-ani" ? domains::ani : p == "dom-fani" ? domains::fani : domains::e911_ani));
        d = domains::rows.get(r.tenant, domains::display);
        if (p == "dom-fani") {
            str fax = domains::rows.get(r.tenant, domains::faxname);
            if (!fax.empty()) d = fax;
        }
        value(n);
        return !n.empty();
    }
    if (p == "dom-trunk-area") return dom_trunk_area(s, n, d);
    if (p == "acd-ani") {
        int queue = agent_queue(account);
        if (queue == 0) return false;
        // Number and display are those of the queue; the account appears only in the log line.
        n = s.pick(users::rows.get(queue, users::ani));
        d = account_display_name(queue);
        user_value(account, n);
        return !n.empty();
    }
    if (p == "trunk-ani") {
        if (r.trunk <= 0) return false;
        n = norm(r.tenant, s.trunk(trunks::remote_party));
        d = s.trunk(trunks::reg_display);
        value(n);
        return !n.empty();
    }
    if (p == "trunk-prefix") {
        if (r.trunk <= 0) return false;
        str prefix = s.trunk(trunks::prefix), name = account_name(account);
        // Both halves are required, as either one alone would not make the intended number. With
        // prefix "+4930" and account name "123" the text "+4930123" is normalised.
        if (prefix.empty() || name.empty()) return false;
        n = norm(r.tenant, prefix + name);
        d = account_display_name(account);
        value(n);
        return !n.empty();
    }
    if (p == "teams-from") {
        const str& type = s.call.type;
        // Only calls routed to a hunt group or an ACD queue qualify; the call's type is tested
        // first, and the kind of the group account is checked again below.
        if (type != "hunt" && type != "acd") return false;
        int group = s.call.group;
        str alias_text = user_alias::rows.get(s.call.alias, user_alias::text);
        bool hunt = account_is_hunt_group(group), queue = !hunt && account_is_acd(group);
        if ((hunt || queue) && caller_presentation_for_mode.provided()) {
            str mode = hunt ? account_domain_system_setting(r.tenant, group, hunts::from_header, domains::from_header,
                                                            setting_from_header)
                            : acd_setting_with_fallback(r.tenant, group, acds::from_header, domains::from_header,
                                                        setting_from_header);
            // The alias the call was dialled by names the group if it has a text; the group's own
            // display setting is the fallback.
            str name = !alias_text.empty() ? alias_text
                       : hunt              ? account_setting(group, hunts::display)
                                           : acd_setting(group, acds::display);
            name_addr a = caller_presentation_for_mode(r.tenant, r.call, account, name, mode);
            n = global(r.tenant, a.uri.get_user());
            d = a.display_name;
            value(n);
            hunt_style = hunt;
            queue_style = queue;
            return true;
        }
        from_name_addr(s, s.call.ofrom, n, d);
        if (!n.empty()) value(n);
        // True even when the original From holds no number, so the rule walk ends here with an
        // empty number instead of trying later rules.
        return true;
    }
    // Whatever is no known placeholder is taken as a literal number: the rule "fax:+4930123"
    // presents +4930123, normalised, on fax calls. Unlike conditions, a placeholder is not
    // lower-cased before it is compared, so its spelling has to match exactly.
    n = norm(r.tenant, p);
    value(n);
    return !n.empty();
}

// The names var= accepts. ext-epid is not among them, so testing a variable never generates and
// stores an EPID.
const char* const variables[] = {"from", "ext-ani", "ext-fani", "ext-eani", "ext-number", "ext-alias", "dom-ani",
                                 "dom-fani", "dom-eani", "dom-trunk-area", "acd-ani", "trunk-ani", "trunk-prefix"};

// Whether a named condition (or a pattern) holds; var= and the comparisons are
// handled by the caller.
bool condition_holds(const selection& s, const str& c) {
    // The fixed words are tried first, and only a text that is none of them is used as a dial
    // pattern on the account's name. A pattern spelled like one of the words can therefore not be
    // reached.
    const outbound_ani_request& r = s.r;
    bool named = true, holds = false;
    if (c == "from-trunk") holds = !s.leg_trunk.empty();
    else if (c == "from-cell") holds = !s.leg_trunk.empty() && s.leg_ext != 0;
    else if (c == "from-teams")
        holds = s.leg_ext != 0 && !s.leg_trunk.empty() && trunks::rows.get(s.leg_trunk.to_int(), trunks::teams) == "true";
    else if (c == "from-ext") holds = s.leg_ext != 0;
    else if (c == "teams") holds = s.trunk(trunks::teams) == "true";
    else if (c == "clip") holds = r.clip;
    else if (c == "fax") holds = s.call.flag == "fax";
    else if (c == "disa") holds = s.call.flag == "disa";
    else if (c == "hunt") holds = s.call.type == "hunt";
    else if (c == "acd") holds = s.call.type == "acd";
    else named = false;
    if (named) {
        if (holds && s.logs(8)) s.log(8, format_text("Match condition %s", {format_arg_str(c)}));
        return holds;
    }
    str name = account_name(r.account);
    if (!dial_pattern_match(name, c)) return false;
    // For an ordinary account the name match is enough; an account that is itself a service flag
    // must also have the state "true".
    if (!account_is_service_flag(r.account)) return true;
    if (account_service_flag_state_text(r.account) != "true") return false;
    if (s.logs(8)) s.log(8, format_text("Match service flag %s", {format_arg_str(name)}));
    return true;
}

// Both sides are compared as str, with no conversion to numbers. An operator other than the first
// four means equality, which is how "eq" is handled.
bool compare(const str& reg, const str& op, const str& x) {
    int c = reg.compare(x);
    if (op == "ge") return c >= 0;
    if (op == "le") return c <= 0;
    if (op == "gt") return c > 0;
    if (op == "lt") return c < 0;
    return c == 0;
}

}  // namespace

// Entries are tried in list order and an applicable one that normalises to nothing is passed over,
// so a plain number belongs after the conditional ones. For "+1:100 200" a destination in +1 gets
// 100 and others get 200. Entries with more than two parts are ignored.
str ani_list_pick(int tenant, int trunk, const str& list, const str& destination) {
    for (const str& entry : str_split(list, ' ', -1)) {
        if (entry.empty()) continue;
        std::vector<str> parts = str_split(entry, ':', -1);
        if (parts.size() == 1) {
            str n = norm(tenant, entry);
            if (!n.empty()) return n;
        } else if (parts.size() == 2 && parts[0].starts_with("+")) {
            // The prefix is compared with the destination number itself (in the
            // tenant's global form), which is how the calls pass it.
            if (destination.empty() || !global(tenant, destination).starts_with(parts[0])) continue;
            str n = norm(tenant, parts[1]);
            if (!n.empty()) return n;
        } else if (parts.size() == 2) {
            // A first part without "+" is a trunk name, compared without regard to case; without
            // an outbound trunk the entry cannot apply.
            if (trunk <= 0 || !(parts[0].to_lower() == trunks::rows.get(trunk, trunks::name).to_lower())) continue;
            str n = norm(tenant, parts[1]);
            if (!n.empty()) return n;
        }
    }
    return str();
}

bool select_outbound_ani(const outbound_ani_request& r, const str& destination, str& ani, str& display) {
    selection s(r, destination);
    str rules;
    if (r.trunk > 0) {
        // A rule set stored on the trunk replaces the default entirely; the two are not merged.
        rules = s.trunk(r.emergency ? trunks::ani_emergency : trunks::ani_regular);
        if (rules.empty()) rules = r.emergency ? default_emergency : default_regular_trunk;
    } else {
        rules = r.emergency ? default_emergency : default_regular_no_trunk;
    }
    if (s.logs(8))
        s.log(8, format_text("Using rule set \"%s\" for user %s",
                             {format_arg_str(rules), format_arg_str(account_name(r.account))}));
    for (const str& rule : str_split(rules, ' ', -1)) {
        if (s.logs(8)) s.log(8, format_text("Processing rule %s", {format_arg_str(rule)}));
        std::vector<str> tokens = str_split(rule, ':', -1);
        if (tokens.empty()) continue;
        bool state = true;
        // The register that var= fills and the comparisons read. It is local to the rule, so a
        // variable does not carry over to the next one.
        str reg;
        // The last token is left out because it is the placeholder; a rule of one token thus has
        // no conditions. The first failing condition ends the loop. In "var=from:length=4:from"
        // the first token loads the From number, the second tests for four characters, and the
        // third presents it.
        for (size_t i = 0; i + 1 < tokens.size() && state; i++) {
            str token = tokens[i];
            bool negated = token.starts_with("!");
            if (negated) token = token.substr(1);
            // This lower-cases the whole token, including what follows "=", so a comparison value
            // reaches compare in lower case.
            token = token.to_lower();
            if (token.starts_with("var=")) {
                str name = token.substr(4);
                // Emptied before the name is checked, so after an unknown variable the following
                // comparisons see an empty text and not the value of an earlier var= in the same
                // rule.
                reg = str();
                bool known = false;
                for (const char* v : variables) known = known || name == v;
                if (!known) {
                    if (s.logs(3))
                        s.log(3, format_text("Unknown variable %s in %s", {format_arg_str(name), format_arg_str(rules)}));
                    continue;
                }
                str d;
                bool hunt = false, queue = false;
                evaluate(s, name, reg, d, true, hunt, queue);
                // Loading a variable is not a test, so state stays as it was.
                continue;
            }
            bool holds;
            if (token.starts_with("length=")) {
                holds = reg.length() == token.substr(7).to_int();
            } else if (token.length() >= 3 && token.at(2) == '=' &&
                       (token.starts_with("ge") || token.starts_with("le") || token.starts_with("gt") ||
                        token.starts_with("lt") || token.starts_with("eq"))) {
                // "ge=200" splits into the operator "ge" and the value "200".
                holds = compare(reg, token.left(2), token.substr(3));
            } else {
                holds = condition_holds(s, token);
            }
            state = negated ? !holds : holds;
        }
        if (!state) continue;
        // Local results keep the caller's ani and display untouched until a rule has really
        // yielded.
        str n, d;
        bool hunt = false, queue = false;
        const str& placeholder = tokens.back();
        if (!evaluate(s, placeholder, n, d, false, hunt, queue)) continue;
        ani = n;
        display = d;
        if (s.logs(8))
            s.log(8, format_text(hunt ? "Using hunt style %s %s" : queue ? "Using queue style %s %s" : "Using %s %s",
                                 {format_arg_str(ani), format_arg_str(display)}));
        return true;
    }
    if (!r.emergency) return false;
    if (s.logs(4)) s.log(4, str("No ANI found for emergency call, trying regular ANI"));
    // The request is const, so a copy carries the change. With emergency cleared the nested
    // selection cannot come back here, which limits the recursion to one level.
    outbound_ani_request regular = r;
    regular.emergency = false;
    return validate_outbound_ani(regular, destination, ani, display);
}

bool validate_outbound_ani(const outbound_ani_request& r, const str& destination, str& ani, str& display) {
    // The check below runs whatever this returns; without a deciding rule it applies to the number
    // the caller passed in. A true result does not promise a number, because the check can still
    // clear it.
    bool result = select_outbound_ani(r, destination, ani, display);
    selection s(r, destination);
    str policy = domains::rows.get(r.tenant, domains::didr);
    // The system-wide setting applies when the tenant has none. A policy other than the three
    // handled below leaves the number unchecked.
    if (policy.empty()) policy = setting_value(setting_didr);
    const str did("did");
    if (policy == "system") {
        if (user_alias::rows.find(user_alias::name, ani, user_alias::type, did) == 0) {
            if (s.logs(4)) s.log(4, format_text("ANI %s is not found in the system", {format_arg_str(ani)}));
            // No substitute is looked for under this policy: number and display are both emptied.
            ani = str();
            display = str();
        }
    } else if (policy == "domain") {
        if (user_alias::rows.find(user_alias::name, ani, user_alias::domain, str(r.tenant), user_alias::type, did) == 0) {
            str own = domains::rows.get(r.tenant, domains::ani);
            // Without a tenant default the chosen number stays, although it belongs to no "did"
            // row of the tenant.
            if (!own.empty()) {
                if (s.logs(4))
                    s.log(4, format_text("ANI %s is not assigned to tenant, using default ANI %s instead",
                                         {format_arg_str(ani), format_arg_str(own)}));
                ani = own;
                display = domains::rows.get(r.tenant, domains::display);
            }
        }
    } else if (policy == "trunk") {
        if (user_alias::rows.find(user_alias::name, ani, user_alias::trunk, str(r.trunk), user_alias::type, did) == 0) {
            str trunk_name = s.trunk(trunks::name);
            // The substitute is the alias row found for the trunk, whatever its type. If that row
            // has an empty name the chosen number is kept; the tenant default is used only when
            // the trunk has no alias row at all.
            int row = user_alias::rows.find(user_alias::trunk, str(r.trunk));
            if (row != 0) {
                str name = user_alias::rows.get(row, user_alias::name);
                if (!name.empty()) {
                    if (s.logs(4))
                        s.log(4, format_text("ANI %s is not assigned to trunk %s, using %s instead",
                                             {format_arg_str(ani), format_arg_str(trunk_name), format_arg_str(name)}));
                    ani = name;
                    display = user_alias::rows.get(row, user_alias::display);
                }
            } else {
                str own = domains::rows.get(r.tenant, domains::ani);
                if (s.logs(4))
                    s.log(4, format_text("ANI %s is not assigned to trunk %s, using tenant default ANI %s instead",
                                         {format_arg_str(ani), format_arg_str(trunk_name), format_arg_str(own)}));
                ani = own;
                display = domains::rows.get(r.tenant, domains::display);
            }
        }
    }
    return result;
}
