/*
 * Turns the values collected for an ended leg into CDR lines and CDR file names. A custom format
 * runs through cdr_format_expand, which asks variable_value for each variable and pads what comes
 * back; the default line has a fixed column order and quotes its fields through csv_field. Account
 * and trunk ids arrive as text and become names only here, where an empty id gives an empty text.
 * Nothing is remembered between calls, except the current time that a caller may carry from one
 * cdr_now_text call to the next.
 */
#include "calls/cdr_variables.h"
#include "calls/billing.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "sip/address_texts.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "util/timezone.h"
#include "calls/call_records.h"

namespace {

str account_of(const str& id) { return id.empty() ? str() : account_name(id.to_int()); }
str display_of(const str& id) { return id.empty() ? str() : account_display_name(id.to_int()); }

str joined(const std::vector<str>& items) {
    str out;
    for (const str& item : items) {
        if (!out.empty()) out.append_char(' ');
        out += item;
    }
    return out;
}

// The value of a letter or name; false when there is no such variable. raw
// values are not padded.
bool variable_value(const str& name, char letter, const cdr_values& v, str& out, bool& raw) {
    // A letter counts only when no name was given, so "$v" finds the call type but "$(v)" does
    // not. An entry with letter 0 can be reached by its long name alone.
    auto is = [&](char l, const char* n) { return name.empty() ? (l != 0 && letter == l) : name == n; };
    raw = false;
    if (is('$', "$")) {
        out = str("$");
        raw = true;
    } else if (is(0, "primary_call_id")) out = v.primary_call_id;
    else if (is('i', "call_id")) out = v.call_id;
    else if (is('v', "call_type")) out = v.call_type;
    else if (is('m', "domain")) out = domain_name(v.domain);
    else if (is('l', "lang")) out = v.lang;
    else if (is('f', "sip_from")) out = v.sip_from;
    else if (is('t', "sip_to")) out = v.sip_to;
    else if (is('F', "calling")) out = cdr_party_user(v.domain, v.sip_from);
    else if (is('T', "called")) out = cdr_party_user(v.domain, v.sip_to);
    else if (is('I', "ivr_user")) out = account_of(v.ivr_user);
    else if (is(0, "ivr_user_name")) out = display_of(v.ivr_user);
    else if (is(0, "ivr_ext")) out = account_of(v.ivr_ext);
    else if (is(0, "ivr_ext_name")) out = display_of(v.ivr_ext);
    else if (is('x', "trunk")) out = v.trunk.empty() ? str() : cdr_trunk_name(v.trunk);
    else if (is('R', "account")) out = v.account.empty() ? str() : account_address(v.account.to_int());
    else if (is('g', "charge")) out = account_of(v.account);
    else if (is(0, "charge_name")) out = display_of(v.account);
    else if (is('r', "redirect_dest")) out = v.redirect_dest;
    else if (is('S', "start_time")) out = v.start_time;
    else if (is('C', "talk_duration")) out = v.talk_duration;
    else if (is('A', "ring_duration")) out = v.ring_duration;
    else if (is('E', "hold_duration")) out = v.hold_duration;
    else if (is('W', "wait_duration")) out = v.wait_duration;
    else if (is('M', "cmc")) out = v.cmc;
    else if (is(0, "record_location")) out = joined(v.record_location);
    else if (is('w', "start_date_time") || is('b', "date") || is('B', "time")) {
        // These digits are in the system's zone, while the default line uses the tenant's. The
        // first eight are the date and the rest the time, so one conversion serves all three
        // variables; being raw, they ignore a width.
        str digits = local_time_digits(v.start_time.to_long(), timezone_system());
        bool date = is('b', "date"), time = is('B', "time");
        out = date ? digits.left(8) : time ? digits.substr(8) : digits;
        raw = true;
    } else if (is('e', "extension")) out = v.extension == 0 ? str() : account_name(v.extension);
    else if (is(0, "extension_name")) out = v.extension == 0 ? str() : account_display_name(v.extension);
    else if (is('o', "direction")) out = str(v.direction == "in" ? "I" : "O");
    else if (is('c', "remote_call_id")) out = cdr_party_user(v.domain, v.direction == "in" ? v.sip_from : v.sip_to);
    else if (is('d', "duration")) out = str(long(v.duration));
    else if (is('s', "extn_duration")) out = str(long(v.duration - v.hold_duration.to_int()));
    else return false;
    return true;
}

// A field of a separated-values line, quoted when it would break the columns.
str csv_field(const str& text, const str& separator) {
    // An empty separator cannot split a column, so it is left out of the test.
    bool quote = text.contains('"') || text.contains('\r') || text.contains('\n') ||
                 (!separator.empty() && text.find(separator) >= 0);
    if (!quote) return text;
    // Inner quotes are doubled, so a"b becomes "a""b".
    return str("\"") + text.replace_all(str("\""), str("\"\"")) + str("\"");
}

}  // namespace

// An empty string in the snapshot still wins over the live cell; only a missing member or one of
// another type falls through to it.
str cdr_call_value(const json_value& snapshot, int call_object, const str& name) {
    if (snapshot.type() == json_type_object) {
        const json_members& members = snapshot.object_members();
        auto member = members.find(name);
        if (member != members.end() && member->second.type() == json_type_string) return member->second.text_value();
    }
    return cobjs.get_named(call_object, name);
}

str cdr_pad(const str& text, int width) {
    if (width <= 0) return text;
    // The end of a long text is kept: with width 3, "12345" becomes "345" and "7" gets two leading
    // spaces.
    if (text.length() >= width) return text.right(width);
    str out;
    for (int i = text.length(); i < width; i++) out.append_char(' ');
    return out + text;
}

// A variable is a dollar sign, an optional decimal width, then one letter or a name in
// parentheses. With a duration of 42, "$5d" gives three spaces and "42".
str cdr_format_expand(const str& format, const cdr_values& values) {
    str out;
    int i = 0, n = format.length();
    while (i < n) {
        int dollar = format.find(str("$"), i);
        // Here i still marks the start of the remaining plain text, which is appended after the
        // loop.
        if (dollar < 0) break;
        out += format.substr(i, dollar - i);
        int j = dollar + 1;
        int width = 0;
        while (j < n && format.at(j) >= '0' && format.at(j) <= '9') width = width * 10 + (format.at(j++) - '0');
        // A format that ends right after the dollar sign or its width loses that piece: "Total
        // $12" gives "Total ". Setting i to n keeps the tail below from adding it again.
        if (j >= n) {
            i = n;
            break;
        }
        str name;
        char letter = 0;
        if (format.at(j) == '(') {
            int close = format.find(str(")"), j + 1);
            if (close < 0) {
                // Only "$(" is taken: the rest reads as plain text.
                i = j + 1;
                continue;
            }
            name = format.substr(j + 1, close - j - 1);
            j = close + 1;
            if (name.empty()) {
                i = j;
                continue;
            }
        } else {
            letter = char(format.at(j));
            j++;
        }
        str value;
        bool raw = false;
        // An unknown variable leaves nothing, not even padding, whereas a known but empty one is
        // padded: "$9q" vanishes, while "$9x" without a trunk gives nine spaces.
        if (variable_value(name, letter, values, value, raw)) out += raw ? value : cdr_pad(value, width);
        i = j;
    }
    if (i < n) out += format.substr(i);
    return out;
}

str cdr_party_user(int tenant, const str& header_value) {
    // A header whose URI has no user part is treated like an empty header and gets the translated
    // word.
    str user = header_value.empty() ? str() : name_addr::from_text(header_value).uri.get_user();
    if (!user.empty()) return user;
    return dict_translate(str("usr_core_files.htm"), str("anonymous"), domain_web_language(tenant));
}

str cdr_trunk_name(const str& trunk) {
    str t = trunk.trim(str(" \t"));
    if (t.starts_with("-")) t = t.substr(1).trim(str(" \t"));
    if (t.empty() || !t.is_digits()) return str();
    return trunks::rows.get(trunk.trim(str(" \t")).to_int(), trunks::name);
}

str cdr_default_line(const cdr_line_values& v) {
    if (v.domain == 0) return str();
    str sep = setting_value(setting_cdr_field_seperator);
    str zone = timezone_of_domain(v.domain);
    // A time that was never set stays an empty column instead of being converted as zero.
    auto time_of = [&](const str& t) { return t.empty() ? str() : local_time_digits(t.to_long(), zone); };
    // Readers find these columns by position, so the order must hold. The quality column stays in
    // place, empty, when its setting is not "true"; dropping it would shift the account columns
    // after it.
    const str fields[] = {domain_name(v.domain),
                          v.primary_call_id,
                          v.call_id,
                          caller_display_text(v.from, v.domain, str()),
                          caller_display_text(v.to, v.domain, str()),
                          v.direction_letter,
                          v.type,
                          time_of(v.start),
                          time_of(v.connect),
                          time_of(v.end),
                          cdr_trunk_name(v.trunk),
                          v.local,
                          v.remote,
                          v.record_locations,
                          v.cmc,
                          v.source,
                          setting_value(setting_cdr_call_quality_report) == "true" ? v.quality : str(),
                          account_of(v.ivr_ext),
                          account_of(v.ivr_user)};
    str out;
    // The separator is written before empty fields too, so 19 fields always have 18 separators
    // between them.
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) {
        if (i > 0) out += sep;
        out += csv_field(fields[i], sep);
    }
    out += str("\r\n");
    return out;
}

// The time is read only while the text is empty. Passing the same text again therefore keeps one
// instant, so the day and hour in a file name cannot come from either side of midnight.
void cdr_now_text(str& now, const str& zone) {
    if (now.empty()) now = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), zone);
}

str cdr_file_name_expand(const str& pattern, const str& domain, const str& zone) {
    str out, now;
    int n = pattern.length();
    for (int i = 0; i < n; i++) {
        char c = char(pattern.at(i));
        if (c != '$') {
            out.append_char(c);
            continue;
        }
        // A dollar sign at the very end has no code and is dropped; an unknown code is dropped
        // together with its dollar sign.
        if (++i >= n) break;
        switch (pattern.at(i)) {
        case '$': out.append_char('$'); break;
        case 'c': case 'C': out += str("cdr"); break;
        case 'm': case 'M': out += domain_name(domain.to_int()); break;
        case 'd': case 'D':
            cdr_now_text(now, zone);
            // The offsets rely on the fixed layout of the time text: "2024 03 15 09:05:07 5" gives
            // "20240315" here and "09" for the hour code.
            out += now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2);
            break;
        case 'h': case 'H':
            cdr_now_text(now, zone);
            out += now.substr(11, 2);
            break;
        default: break;
        }
    }
    return out;
}

// Halves round up: 1499 gives 1 and 1500 gives 2.
str cdr_ms_to_seconds(const str& milliseconds) {
    if (milliseconds.empty()) return str();
    return str(long((milliseconds.to_long() + 500) / 1000));
}
