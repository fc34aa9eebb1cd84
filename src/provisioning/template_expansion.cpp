#include "provisioning/template_expansion.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/macs.h"
#include "config/columns/pnp_parms.h"
#include "config/mac_assign.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "provisioning/multicast_paging.h"
#include "provisioning/pnp_definitions.h"
#include "provisioning/pnp_requests.h"
#include "provisioning/post_processing.h"
#include "provisioning/template_conditions.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "util/regex_match.h"
#include "util/text.h"
#include <set>

namespace {

const str trim_set(" \t\r\n");
const char* const list_parameters[] = {"next-account", "prev-account", "count-account", "sequence-account",
                                       "first-account"};

int nesting = 0;

// Counts a nested expansion for as long as it runs.
struct nesting_level {
    nesting_level() { nesting++; }
    ~nesting_level() { nesting--; }
    nesting_level(const nesting_level&) = delete;
    nesting_level& operator=(const nesting_level&) = delete;
};

str param(const request_parameters& p, const str& key) {
    auto it = p.find(key);
    return it == p.end() ? str() : it->second;
}

void prov_line(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_prov, level, tenant, text); }

// The positions of a nested result appended at the offset.
void add_shifted(secret_positions& into, const secret_positions& nested, int offset) {
    for (const auto& [at, length] : nested) into[at + offset] = length;
}

class expansion {
public:
    expansion(int tenant, const str& file_name, const str& encoding, const std::vector<int>& accounts,
              request_parameters& parameters, int loop_offset, secret_positions& secrets, bool address_book)
        : tenant(tenant), file_name(file_name), encoding(encoding), accounts(accounts), parameters(parameters),
          loop_offset(loop_offset), secrets(secrets), address_book(address_book) {}

    str run(const str& text);

private:
    int tenant;
    const str& file_name;
    const str& encoding;
    std::vector<int> accounts;
    request_parameters& parameters;
    int loop_offset;
    secret_positions& secrets;
    bool address_book;   // the list holds address-book rows, not accounts
    str out;
    str rest;
    int current = 0;
    std::vector<int> stack;
    bool stopped = false;   // require-credentials ended the expansion

    bool active() const { return condition_stack_active(stack); }
    int current_tenant() const { return current > 0 ? account_domain_id(current) : 0; }
    void set_list_parameters(size_t index);
    void clear_list_parameters();
    void placeholder(const str& text);
    bool control(const str& name, const str& trimmed, const std::vector<str>& args);
    str collect_body(const char* end_text);
    void loop(const std::vector<str>& args);
    void address_book_loop(const std::vector<str>& args);
    void require_credentials();
    void append_nested(const str& text, const secret_positions& nested);
    str post_process(const str& text);
};

void expansion::set_list_parameters(size_t index) {
    parameters[str("next-account")] = next_account_in_list(index, accounts);
    parameters[str("prev-account")] = prev_account_in_list(index, accounts);
    parameters[str("count-account")] = count_account_in_list(index, accounts);
    parameters[str("sequence-account")] = sequence_of_account_in_list(index, accounts);
    parameters[str("first-account")] = first_position_of_account_in_list(index, accounts);
}

void expansion::clear_list_parameters() {
    for (const char* p : list_parameters) parameters[str(p)] = str();
}

void expansion::append_nested(const str& text, const secret_positions& nested) {
    add_shifted(secrets, nested, out.length());
    out += text;
}

// The placeholders up to the one whose untrimmed text is the end text, copied
// as written; without it, up to the last placeholder (the text after it is
// scanned once more after the loop).
str expansion::collect_body(const char* end_text) {
    str body, scan = rest, before, name, after;
    str body_to_last, rest_after_last = rest;
    bool any = false;
    while (next_placeholder(scan, before, name, after)) {
        if (name == end_text) {
            rest = after;
            return body + before;
        }
        body += before + str("{") + name + str("}");
        body_to_last = body;
        rest_after_last = after;
        any = true;
        scan = after;
    }
    rest = any ? rest_after_last : rest;
    return body_to_last;
}

void expansion::loop(const std::vector<str>& args) {
    str body = collect_body("loop-end");
    clear_list_parameters();
    str first_text = argument_at(args, 1), end_text = argument_at(args, 2);
    int first = first_text.empty() ? 1 : first_text.to_int();
    std::vector<int> all = accounts;
    auto iterate = [&](int i, const std::vector<int>& list) {
        if (size_t(i) < all.size()) set_list_parameters(size_t(i));
        else clear_list_parameters();
        secret_positions nested;
        str result = expand_provisioning_template(tenant, body, file_name, encoding, list, parameters, i + first, nested);
        append_nested(result, nested);
    };
    if (!active()) return;
    if (end_text.empty()) {
        for (size_t i = 0; i < all.size(); i++) iterate(int(i), std::vector<int>{all[i]});
    } else {
        int end = end_text.to_int();
        for (int value = first, i = 0; value < end; value++, i++)
            iterate(i, size_t(i) < all.size() ? std::vector<int>{all[size_t(i)]} : std::vector<int>());
    }
}

void expansion::address_book_loop(const std::vector<str>& args) {
    str body = collect_body("adrbook-end");
    if (!active()) return;
    str first_text = argument_at(args, 1), last_text = argument_at(args, 2);
    int first = first_text.empty() ? 1 : first_text.to_int();
    int last = last_text.empty() ? 9999 : last_text.to_int();
    std::set<int> entries;
    for (int account : accounts) {
        int t = account_domain_id(account);
        str preference;
        if (account_is_extension(account)) {
            preference = account_setting(account, extensions::adrbook_pref);
            if (preference.empty()) preference = domains::rows.get(t, domains::adrbook_pref);
        }
        bool personal = preference.empty() || preference == "both" || preference == "personal";
        bool shared = preference.empty() || preference == "both" || preference == "domain";
        if (personal)
            for (int row : adrbook::rows.find_all(adrbook::domain, str(t), adrbook::user, str(account))) entries.insert(row);
        if (shared)
            for (int row : adrbook::rows.find_all(adrbook::domain, str(t), adrbook::user, str())) entries.insert(row);
    }
    int i = 0;
    for (int row : entries) {
        if (i + first >= last) break;
        secret_positions nested;
        request_parameters& p = parameters;
        str result;
        {
            nesting_level level;
            if (nesting > template_nesting_most) break;
            expansion e(tenant, file_name, encoding, std::vector<int>{row}, p, i + first, nested, true);
            result = e.run(body);
        }
        append_nested(result, nested);
        i++;
    }
}

void expansion::require_credentials() {
    if (!active() || current != 0) return;
    str mac = param(parameters, str("mac"));
    int row = macs::rows.find(macs::adr, mac);
    bool admitted = false;
    str authorization = param(parameters, str("authorization"));
    if (row > 0 && authorization.word(0, str(" ")).to_lower() == "basic") {
        std::vector<str> parts = str_split(base64_decode(authorization.word(1, str(" "))), ':', -1);
        str pass = macs::rows.get(row, macs::pass);
        // A row without a password admits nobody: anyone could send an empty one.
        if (parts.size() >= 2 && parts[0] == mac && !pass.empty() && parts[1] == pass) {
            prov_line(8, tenant, format_text("Device %s provided the right credentials", {format_arg_str(mac)}));
            admitted = true;
        } else {
            prov_line(6, tenant, format_text("Device %s did not provide the right credentials", {format_arg_str(mac)}));
        }
    }
    if (row > 0 && !admitted && device_pairing_open(row)) {
        prov_line(7, tenant,
                  format_text("Device %s is in provisioning mode and will not be challenged", {format_arg_str(mac)}));
        admitted = true;
    }
    if (!admitted) {
        parameters[str("challenge")] = str("true");
        stopped = true;
        return;
    }
    accounts = device_accounts_for_mac(macs::rows.get(row, macs::domain).to_int(), mac,
                                       ip_port(param(parameters, str("ip")), 0), true, str());
    current = accounts.empty() ? 0 : accounts.front();
    if (current > 0) tenant = account_domain_id(current);
}

// Conditions, loops, account selection and credentials; false for any other
// name.
bool expansion::control(const str& name, const str& trimmed, const std::vector<str>& args) {
    auto push = [&](bool holds) { stack.push_back(holds ? 1 : 0); };
    if (name == "if") {
        push(evaluate_condition(current_tenant(), current, parameters, trimmed.substr(2).trim(trim_set)));
    } else if (name == "if_parm" || name == "ifn_parm") {
        bool same = param(parameters, argument_at(args, 1)).to_lower() == argument_at(args, 2).to_lower();
        push(name == "if_parm" ? same : !same);
    } else if (name == "if_attr") {
        push(!regex_find_match(param(parameters, argument_at(args, 1)), argument_at(args, 2), true).empty());
    } else if (name == "if_model") {
        str model = param(parameters, str("model")).to_upper();
        bool found = false;
        for (size_t i = 1; i < args.size(); i++)
            if (args[i].to_upper() == model) found = true;
        push(found);
    } else if (name == "if_gt") {
        str parameter = argument_at(args, 1);
        const auto& definitions = pnp_parameter_definitions();
        auto d = definitions.find(parameter);
        if (d == definitions.end()) {
            prov_line(7, tenant, format_text("PnP parameter %s not found", {format_arg_str(parameter)}));
            push(true);
        } else {
            int row = find_pnp_parameter(current_tenant(), current, parameter);
            str value = row > 0 ? pnp_parms::rows.get(row, pnp_parms::value) : d->second.default_value;
            push(value.to_int() > argument_at(args, 2).to_int());
        }
    } else if (name == "if_multicast") {
        push(current > 0 && multicast_paging_attribute(current, argument_at(args, 1).to_int(), 7, str()) == "true");
    } else if (name == "fi" || name == "fi_parm" || name == "fin_parm" || name == "fi_attr" || name == "fi_model" ||
               name == "fi_gt" || name == "fi_multicast") {
        if (!stack.empty()) stack.pop_back();
    } else if (name == "else") {
        if (!stack.empty()) stack.back() = stack.back() == 0 ? 1 : 2;
    } else if (name == "elif") {
        if (!stack.empty()) {
            if (stack.back() != 0) stack.back() = 2;
            else if (evaluate_condition(current_tenant(), current, parameters, trimmed.substr(4).trim(trim_set)))
                stack.back() = 1;
        }
    } else if (name == "use-account") {
        current = 0;
        clear_list_parameters();
        int n = argument_at(args, 1).to_int();
        if (n >= 1 && size_t(n) <= accounts.size()) {
            current = accounts[size_t(n - 1)];
            set_list_parameters(size_t(n - 1));
        }
    } else if (name == "loop-start") {
        loop(args);
    } else if (name == "adrbook-start") {
        address_book_loop(args);
    } else if (name == "loop-count" || name == "lc") {
        if (active()) out += str(loop_offset + argument_at(args, 1).to_int());
    } else if (name == "require-credentials") {
        require_credentials();
    } else if (name == "password-start" || name == "password-end") {
    } else if (name == "ere") {
        parameters[argument_at(args, 1)] = regex_substitute(param(parameters, argument_at(args, 2)), argument_at(args, 3));
    } else {
        return false;
    }
    return true;
}

str nested_parameter(const template_context& context, int tenant, const str& text, secret_positions& s) {
    return expand_provisioning_template(tenant, text, *context.file_name, *context.encoding, *context.accounts,
                                        *context.parameters, 0, s);
}

void expansion::placeholder(const str& text) {
    str trimmed = text.trim(trim_set);
    std::vector<str> args;
    split_placeholder_arguments(trimmed, args);
    str name = argument_at(args, 0).to_lower();
    if (control(name, trimmed, args)) return;
    template_context context;
    context.tenant = tenant;
    context.account = current;
    context.file_name = &file_name;
    context.encoding = &encoding;
    context.accounts = &accounts;
    context.parameters = &parameters;
    context.loop_offset = loop_offset;
    context.address_book = address_book;
    context.expand_nested = nested_parameter;
    template_value value;
    secret_positions nested;
    // Value placeholders give nothing while output is off.
    if (!active()) {
        if (!template_placeholder_known(name)) LOG_AT(log_prov, 8, tenant, format_text("Unregonized tag %s", {format_arg_str(name)}));
        return;
    }
    if (!template_placeholder_value(context, name, args, value, nested)) {
        LOG_AT(log_prov, 8, tenant, format_text("Unregonized tag %s", {format_arg_str(name)}));
        out += text;
        return;
    }
    switch (value.output) {
        case template_output::none: break;
        case template_output::encoded: out += encode_template_value(value.text, encoding); break;
        case template_output::secret: out += encode_secret_value(value.text, encoding, out.length(), secrets); break;
        case template_output::raw: append_nested(value.text, nested); break;
    }
}

str expansion::post_process(const str& text) {
    str step = param(parameters, str("post-process"));
    str mac = param(parameters, str("mac")).to_upper();
    if (step == "yealink") return post_process_yealink(tenant, mac, text, secrets);
    if (step == "treq") return post_process_treq(tenant, mac, text, secrets);
    if (step == "fanvil") return post_process_fanvil(tenant, mac, text, secrets);
    return text;
}

str expansion::run(const str& text) {
    current = accounts.empty() ? 0 : accounts.front();
    if (current > 0 && !address_book) extension_touch_lastcall(current);
    rest = text;
    str before, name, after;
    while (next_placeholder(rest, before, name, after)) {
        if (active()) out += before;
        rest = after;
        placeholder(name);
        if (stopped) return str();
    }
    if (active()) out += rest;
    return post_process(out);
}

}  // namespace

str expand_provisioning_template(int tenant, const str& text, const str& file_name, const str& encoding,
                                 const std::vector<int>& accounts, request_parameters& parameters, int loop_offset,
                                 secret_positions& secrets) {
    nesting_level level;
    if (nesting > template_nesting_most) {
        LOG_AT_WITH_DOMAIN(log_prov, 2, tenant,
                           format_text("Template of %s nested deeper than %d expansions, the rest left out",
                                       {format_arg_str(file_name), format_arg_int(template_nesting_most)}));
        return str();
    }
    expansion e(tenant, file_name, encoding, accounts, parameters, loop_offset, secrets, false);
    return e.run(text);
}
