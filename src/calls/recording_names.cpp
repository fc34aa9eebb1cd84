#include "calls/recording_names.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "core/clock.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/timezone.h"

namespace {

str two_digits(int n) { return str(n, 2); }

// The version-4 form of the first 16 bytes of a digest.
str uuid_from_digest(const str& digest) {
    static const char hex[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < 16; i++) {
        int b = digest.at(i);
        if (i == 6) b = (b & 0x0f) | 0x40;
        if (i == 8) b = (b & 0x3f) | 0x80;
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

str recording_name_part(const str& text) {
    str out;
    int n = text.length();
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        // A dot at either end could meet a dot of the template's own text.
        bool risky_dot = c == '.' && (i == 0 || i == n - 1 || out.at(out.length() - 1) == '.');
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f || risky_dot) out += '_';
        else out += char(c);
    }
    return out;
}

void default_time_text(str& text, const str& zone) {
    if (text.empty()) text = format_time_numeric_weekday(int64_t(usec_time::now().seconds()), zone);
}

str recording_file_name(const str& name_template, int tenant, int account, const str& direction, const str& caller,
                        const str& callee, const str& zone, const str& client_code, const str& call_id,
                        const str& extension_name, recording_name_form form) {
    return recording_file_name_at(name_template, tenant, account, direction, caller, callee, zone, client_code,
                                  call_id, extension_name, form, int64_t(usec_time::now().seconds()));
}

str recording_file_name_at(const str& name_template, int tenant, int account, const str& direction, const str& caller,
                           const str& callee, const str& zone, const str& client_code, const str& call_id,
                           const str& extension_name, recording_name_form form, int64_t now) {
    str out;
    str time_text;   // made once, on the first placeholder that needs it
    auto time_word = [&](int n) {
        if (time_text.empty()) time_text = format_time_numeric_weekday(now, zone);
        return time_text.word(n, str(" "));
    };
    auto clock_part = [&](int n) { return time_word(3).field(n, ':'); };
    int literal_start = 0;   // where the literal text since the last placeholder begins in out
    int n = name_template.length();
    int i = 0;
    while (i < n) {
        int dollar = name_template.find(str("$"), i);
        if (dollar < 0) break;
        out += name_template.substr(i, dollar - i);
        if (dollar + 1 >= n) {   // a dollar sign at the very end is dropped
            i = n;
            break;
        }
        int c = name_template.at(dollar + 1);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        switch (c) {
        case '$': out += '$'; break;
        case 'a': out += recording_name_part(account_name(account)); break;
        case 'o': out += recording_name_part(domain_name(tenant)); break;
        case 'r': out += "recordings"; break;
        case 'i': out += recording_name_part(direction); break;
        case 'p': out += recording_name_part(direction == "i" ? caller : callee); break;
        case 'n': out += recording_name_part(caller); break;
        case 'u': out += recording_name_part(callee); break;
        case 'k':
            if (form == recording_name_form::full) out += recording_name_part(domains::rows.get(tenant, domains::rec_custid));
            break;
        case 's':
            if (form == recording_name_form::full) out += recording_name_part(domains::rows.get(tenant, domains::rec_siteid));
            break;
        case 'x':
            if (!extension_name.empty()) out += recording_name_part(extension_name);
            else out = out.left(literal_start);
            break;
        case 'c': out += client_code.empty() ? str("%cmc%") : recording_name_part(client_code); break;
        case 'l': out += recording_name_part(call_id); break;
        case 'd': out += time_word(0) + time_word(1) + time_word(2); break;
        case 't': out += clock_part(0) + clock_part(1) + clock_part(2); break;
        case 'y': out += time_word(0); break;
        case 'm': out += time_word(1); break;
        case 'w': out += time_word(2); break;
        case 'h': out += clock_part(0); break;
        case 'b':
        case 'e': out += clock_part(1); break;
        case 'g': {
            local_time_fields f = time_to_local_fields(now, str());
            out += str(f.year) + "-" + two_digits(f.month) + "-" + two_digits(f.day) + "T" + two_digits(f.hour) + ":" +
                   two_digits(f.minute) + ":" + two_digits(f.second);
            break;
        }
        case '*': out += uuid_from_digest(sha256_digest(call_id + caller + callee + direction)); break;
        default: break;
        }
        i = dollar + 2;
        literal_start = out.length();
    }
    if (i < n) out += name_template.substr(i);
    return out;
}
