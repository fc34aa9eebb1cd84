/*
 * Text and list helpers for filling in provisioning templates. A placeholder is cut out of the
 * text, its content split into arguments, and the value found for it encoded for the target format
 * before it joins the output. Secrets take a parallel path that also records where they land in
 * the output. Apart from the password helper, which reads accounts and logs, the functions depend
 * on their arguments alone.
 */
#include "provisioning/template_blocks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "util/secret_text.h"
#include "util/text.h"

namespace {

const str trim_set(" \t\r\n");

// Without the bytes that end or cut a line of a line-based file.
str without_line_breaks(const str& value) {
    // Most values need no change and are returned as they are; the loop runs when one of the three
    // bytes is present.
    if (value.find('\r') < 0 && value.find('\n') < 0 && value.find('\0') < 0) return value;
    str out;
    for (int i = 0; i < value.length(); i++) {
        int c = value.at(i);
        if (c != '\r' && c != '\n' && c != 0) out += char(c);
    }
    return out;
}

}  // namespace

bool is_safe_file_name(const str& name) {
    str n = name.trim(trim_set);
    if (n.empty()) return false;
    str rest = n.trim_left(':');
    int colon = rest.find(':');
    // A colon at the start or end passes this test, one with text on both sides does not: "a:"
    // goes on to the next checks, "a:b" is refused.
    if (colon >= 0 && !rest.substr(colon).trim_left(':').field(0, ':').empty()) return false;
    int first = n.at(0);
    if (first == '/' || first == '\\' || first == '.') return false;
    return n.find(str("..")) < 0;
}

bool next_placeholder(const str& text, str& before, str& name, str& after) {
    int open = -1;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '{') {
            // A later '{' replaces the earlier one, which gives the innermost pair: "a{b{c}d}"
            // yields before "a{b", name "c" and after "d}". A '}' with no '{' ahead of it is
            // skipped as plain text.
            open = i;
        } else if (c == '}' && open >= 0) {
            before = text.left(open);
            name = text.substr(open + 1, i - open - 1);
            after = text.substr(i + 1);
            return true;
        }
    }
    return false;
}

void split_placeholder_arguments(const str& text, std::vector<str>& arguments) {
    arguments.clear();
    str current;
    bool escape = false, quoted = false;
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        // The character after a backslash is taken before the tests below, so an escaped quote
        // does not toggle quoting and an escaped blank does not split.
        if (escape) {
            escape = false;
            current += c;
            continue;
        }
        if (c == '\\') escape = true;
        else if (c == '"') quoted = !quoted;
        else if (c == ' ' && !quoted) {
            // Runs of blanks produce no empty arguments. The text a "b c" d gives three: a, "b c"
            // with its quotes, and d.
            if (!current.empty()) arguments.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) arguments.push_back(current);
}

str argument_at(const std::vector<str>& arguments, int index) {
    // The negative test comes first because the cast to size_t would turn -1 into a huge index.
    return index < 0 || size_t(index) >= arguments.size() ? str() : arguments[size_t(index)];
}

str encode_template_value(const str& value, const str& encoding) {
    if (encoding == "xml") return xml_escape(value);
    if (encoding == "json") return json_escape_utf8(value);
    if (encoding == "quoted") {
        if (value.find('"') < 0 && value.find('\r') < 0 && value.find('\n') < 0 && value.find('\0') < 0) return value;
        std::vector<int> points;
        // Filters by code point and encodes the rest again as UTF-8; a value without any of the
        // four characters skips this and keeps its bytes unchanged.
        utf8_to_codepoints(value, points);
        str out;
        for (int p : points)
            if (p != '"' && p != '\r' && p != '\n' && p != 0) out += utf8_encode_codepoint(uint32_t(p));
        return out;
    }
    return without_line_breaks(value);
}

str encode_secret_value(const str& value, const str& encoding, int output_length, secret_positions& positions) {
    str out = encoding == "xml" ? xml_escape(value) : encoding == "json" ? json_escape_utf8(value)
                                                                        : without_line_breaks(value);
    // The offset must be the output's length just before this value is appended. The recorded
    // length is that of the escaped text: "a&b" in XML takes 7 characters, so at offset 120 the
    // entry is 120 -> 7. An empty secret leaves no entry.
    if (!out.empty()) positions[output_length] = out.length();
    return out;
}

str replace_placeholders_from_map(const str& text, const std::map<str, str>& values) {
    str out, rest = text, before, name, after;
    while (next_placeholder(rest, before, name, after)) {
        out += before;
        auto it = values.find(name.trim(trim_set).to_lower());
        if (it != values.end()) out += it->second;
        // The search goes on behind the placeholder, so braces inside an inserted value are not
        // expanded again and the loop ends.
        rest = after;
    }
    return out + rest;
}

str choose_option(const str& value, const str& spec) {
    std::vector<str> parts = str_split(spec.to_lower(), ':', -1);
    // With the spec "udp:udp/tcp", the value "tcp" is kept, while "sctp" or an empty value gives
    // "udp".
    str result = !value.empty() ? value : parts[0];
    if (parts.size() < 2) return result;
    for (const str& option : str_split(parts[1], '/', -1))
        if (option == result) return result;
    return parts[0];
}

bool condition_stack_active(const std::vector<int>& stack) {
    // One entry other than 1 anywhere switches the output off, so an inner section cannot turn on
    // what an outer one turned off. An empty stack counts as active.
    for (int entry : stack)
        if (entry != 1) return false;
    return true;
}

str account_password_or_random(int account, const str& column) {
    // An extension's column is returned as it stands, even when empty; the random value is for
    // other kinds of account. Each call draws a new one.
    if (account_is_extension(account)) return account_setting(account, column);
    int tenant = account_domain_id(account);
    LOG_AT_WITH_DOMAIN(log_prov, 3, tenant,
                       format_text("Account %s has no password, generating some random value instead",
                                   {format_arg_str(account_name(account))}));
    return column == "mb_pin" ? secret_text(10, str("0123456789")) : secret_base36(16);
}

str prev_account_in_list(size_t current, const std::vector<int>& accounts) {
    // A position equal to the list's size is accepted and gives the last account; anything beyond
    // it gives an empty text.
    return current == 0 || current > accounts.size() ? str() : account_name(accounts[current - 1]);
}

str next_account_in_list(size_t current, const std::vector<int>& accounts) {
    return current + 1 >= accounts.size() ? str() : account_name(accounts[current + 1]);
}

// An account may occur more than once in the list. For the accounts 7, 9, 7 and current 2, the
// count is 2, the sequence number 2 and the first position 1.
str count_account_in_list(size_t current, const std::vector<int>& accounts) {
    if (current >= accounts.size()) return str();
    int n = 0;
    for (int a : accounts)
        if (a == accounts[current]) n++;
    return str(n);
}

str sequence_of_account_in_list(size_t current, const std::vector<int>& accounts) {
    if (current >= accounts.size()) return str();
    int n = 0;
    // Includes the current entry, so numbering starts at 1.
    for (size_t i = 0; i <= current; i++)
        if (accounts[i] == accounts[current]) n++;
    return str(n);
}

str first_position_of_account_in_list(size_t current, const std::vector<int>& accounts) {
    if (current >= accounts.size()) return str();
    // Positions are 1-based, and the entry at current matches itself at the latest.
    for (size_t i = 0; i < accounts.size(); i++)
        if (accounts[i] == accounts[current]) return str(int(i + 1));
    return str();
}
