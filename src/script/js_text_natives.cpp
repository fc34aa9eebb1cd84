/*
 * These natives turn script values into text, bytes and dates, and back. Each takes its arguments
 * from the Duktape stack, works on them as str values and pushes one result, or returns 0 for
 * undefined. Conversions that accept any value share value_text, and raw bytes leave as a
 * Uint8Array. Only the date and time zone natives depend on which tenant the script belongs to.
 */
#include "script/js_text_natives.h"
#include "config/accounts.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "script/js_crypto_natives.h"
#include "script/js_engine.h"
#include "script/script_tenant_scope.h"
#include "sip/char_classes.h"
#include "util/address.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/timezone.h"
#include <cmath>
#include <duktape.h>
#include <vector>

namespace {

// The largest count, itself allowed, for both the bytes of randomBytes and the characters of
// random; it bounds what one call allocates.
constexpr int random_bytes_most = 65536;

// The text of any value as the engine writes it; "" for undefined and null.
str value_text(duk_context* ctx, int index) {
    if (duk_is_null_or_undefined(ctx, index)) return str();
    if (duk_is_string(ctx, index)) return js_get_str(ctx, index);
    duk_size_t n = 0;
    // This replaces the value in its stack slot by its text, so a caller that still needs the
    // original type must look at it first. A toString that throws yields the error's text instead
    // of ending the native.
    const char* p = duk_safe_to_lstring(ctx, index, &n);
    return str(p, int(n));
}

// as_text tells the caller whether to push a string or a Uint8Array. The bytes 1, 2, 3 in base64
// give "AQID"; an encoding word not listed here gives the bytes unchanged.
str encoded(const str& bytes, const str& encoding, bool& as_text) {
    as_text = true;
    if (encoding == "hex") return hex_encode(bytes, false);
    if (encoding == "base64") return base64_encode(bytes, -1);
    if (encoding == "base64url") return base64url_encode(bytes, -1, false);
    as_text = false;
    return bytes;
}

}  // namespace

duk_ret_t js_random_bytes(duk_context* ctx) {
    int n = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    if (n < 0 || n > random_bytes_most)
        return duk_error(ctx, DUK_ERR_RANGE_ERROR, "system.randomBytes: %d bytes are not 0 to %d", n,
                         random_bytes_most);
    // The extra byte keeps the vector from being empty, so data() is a usable pointer even when n
    // is 0.
    std::vector<unsigned char> buffer(size_t(n) + 1);
    if (n > 0 && !os_random_fill(buffer.data(), size_t(n)))
        return duk_error(ctx, DUK_ERR_ERROR, "system.randomBytes: the system gave no random bytes");
    str bytes(buffer.data(), n);
    bool as_text = false;
    str out = encoded(bytes, duk_get_top(ctx) > 1 ? js_get_str(ctx, 1) : str(), as_text);
    if (as_text) js_push_str(ctx, out);
    else js_push_str_uint8array(ctx, out);
    return 1;
}

duk_ret_t js_random(duk_context* ctx) {
    // A string as second argument selects the form that draws n characters from that alphabet;
    // otherwise the arguments are the two ends of a range. An empty alphabet gives empty text for
    // any permitted n.
    if (duk_is_string(ctx, 1)) {
        str alphabet = js_get_str(ctx, 1);
        int n = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
        if (n < 0 || n > random_bytes_most)
            return duk_error(ctx, DUK_ERR_RANGE_ERROR, "system.random: %d characters are not 0 to %d", n,
                             random_bytes_most);
        js_push_str(ctx, alphabet.empty() ? str() : random_string_from_alphabet(n, alphabet));
        return 1;
    }
    int a = duk_is_number(ctx, 0) ? int(duk_get_int(ctx, 0)) : 0;
    // A missing upper end equals the lower one, and without a larger upper end nothing is drawn:
    // random(5) gives 5 and random(9, 3) gives 9.
    int b = duk_is_number(ctx, 1) ? int(duk_get_int(ctx, 1)) : a;
    // The span is taken in unsigned arithmetic, so that any two integers of
    // 32 bits give a draw within them.
    duk_push_int(ctx, b > a ? random_in_range(unsigned(a), unsigned(b)) : a);
    return 1;
}

duk_ret_t js_format(duk_context* ctx) {
    int n = duk_get_top(ctx);
    str format = value_text(ctx, 0);
    // One slot per argument, in argument order, since the formatter receives them as a list beside
    // the format text.
    std::vector<int> slots;
    for (int i = 1; i < n; i++) {
        if (duk_is_number(ctx, i)) {
            double v = duk_get_number(ctx, i);
            // Whole numbers go in as integers, so 2 is not handled as text; 2.5 and NaN fall
            // through to value_text below. The limit lies just under 2 to the 63rd, which keeps
            // the cast to int64_t defined.
            if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18) {
                slots.push_back(format_arg_int64(int64_t(v)));
                continue;
            }
        } else if (duk_is_boolean(ctx, i)) {
            slots.push_back(format_arg_bool(duk_get_boolean(ctx, i) != 0));
            continue;
        }
        slots.push_back(format_arg_str(value_text(ctx, i)));
    }
    str out;
    format_slots_str(out, format, slots);
    js_push_str(ctx, out);
    return 1;
}

duk_ret_t js_mysql_encode(duk_context* ctx) {
    str text = value_text(ctx, 0);
    str out;
    out.reserve(text.length() + 8);
    // Works byte by byte; UTF-8 bytes above 127 match no case and pass unchanged. Only the content
    // is escaped: it's becomes it\'s, with no quotes put around it.
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '\x1a': out += "\\Z"; break;
            default: out.append_char(c);
        }
    }
    js_push_str(ctx, out);
    return 1;
}

duk_ret_t js_decode_data_url(duk_context* ctx) {
    str url = js_get_str(ctx, 0);
    if (!url.left(5).to_lower().equals(str("data:"))) return 0;
    // The first comma ends the header; later ones belong to the data. In
    // data:text/plain;base64,QQ== it stands at 22, so meta is the 17 characters text/plain;base64,
    // cut by the 7 of ;base64 to text/plain, and the data decodes to the single byte A.
    int comma = url.find(',');
    if (comma < 0) return 0;
    str meta = url.substr(5, comma - 5);
    str data = url.substr(comma + 1);
    bool base64 = meta.to_lower().ends_with(";base64");
    if (base64) meta = meta.left(meta.length() - 7);
    // RFC 2397: without a media type the data is US-ASCII text.
    if (meta.empty()) meta = str("text/plain;charset=US-ASCII");
    if (base64) {
        data = base64_decode(data);
    } else {
        uri_unescape(data);
    }
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "type", meta);
    js_push_str_uint8array(ctx, data);
    duk_put_prop_string(ctx, -2, "data");
    return 1;
}

duk_ret_t js_encode_data_url(duk_context* ctx) {
    str type = value_text(ctx, 0);
    str bytes = js_require_bytes(ctx, 1);
    // An empty type gives data:;base64, and the data, which decodeDataURL reads back with its
    // default text type.
    js_push_str(ctx, str("data:") + type + str(";base64,") + base64_encode(bytes, -1));
    return 1;
}

duk_ret_t js_encode_csv(duk_context* ctx) {
    if (!duk_is_array(ctx, 0)) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "system.encodeCSV: the rows are no array");
    str separator_text = duk_is_string(ctx, 1) ? js_get_str(ctx, 1) : str(",");
    // Only the first byte of the separator text is used, and an empty one falls back to the comma.
    char separator = separator_text.empty() ? ',' : separator_text.at(0);
    str out;
    duk_size_t rows = duk_get_length(ctx, 0);
    for (duk_size_t r = 0; r < rows; r++) {
        duk_get_prop_index(ctx, 0, duk_uarridx_t(r));
        // A row that is no array has no cells but still writes its line end, so the output keeps
        // one line per row.
        duk_size_t cells = duk_is_array(ctx, -1) ? duk_get_length(ctx, -1) : 0;
        for (duk_size_t c = 0; c < cells; c++) {
            if (c) out.append_char(separator);
            duk_get_prop_index(ctx, -1, duk_uarridx_t(c));
            // The cell was pushed as a copy, so turning it into text leaves the script's array
            // unchanged. The pop brings the row back to the top for the next cell.
            str field = value_text(ctx, -1);
            duk_pop(ctx);
            bool quote = false;
            for (int i = 0; i < field.length() && !quote; i++) {
                char ch = field.at(i);
                // Quotes are added only where the field would break the line apart: with a
                // semicolon as separator, a,b stays bare, while a"b is written as "a""b".
                quote = ch == separator || ch == '"' || ch == '\r' || ch == '\n';
            }
            if (quote) out += str("\"") + field.replace_all(str("\""), str("\"\"")) + str("\"");
            else out += field;
        }
        duk_pop(ctx);
        out += "\r\n";
    }
    js_push_str(ctx, out);
    return 1;
}

duk_ret_t js_parse_email_adr(duk_context* ctx) {
    str name, address;
    if (!parse_email_address(js_get_str(ctx, 0), name, address)) {
        duk_push_null(ctx);
        return 1;
    }
    duk_push_object(ctx);
    js_set_prop_str(ctx, -1, "name", name);
    js_set_prop_str(ctx, -1, "address", address);
    return 1;
}

duk_ret_t js_lang(duk_context* ctx) {
    str section = js_get_str(ctx, 0), item = js_get_str(ctx, 1), language = js_get_str(ctx, 2);
    // The dictionary is a provider that may not be registered, so that is asked before the call;
    // without it, or without an item, the result is empty text.
    js_push_str(ctx, dict_translate.provided() && !item.empty() ? dict_translate(section, item, language) : str());
    return 1;
}

namespace {

str own_zone(duk_context* ctx) {
    int tenant = script_tenant(ctx);
    return tenant > 0 ? timezone_of_domain(tenant) : timezone_system();
}

}  // namespace

duk_ret_t js_date(duk_context* ctx) {
    int n = duk_get_top(ctx);
    // The present time stands whenever the first argument is no number, so null can be passed to
    // name just a zone.
    int64_t seconds = int64_t(usec_time::now().seconds());
    if (n > 0 && duk_is_number(ctx, 0)) {
        double given = duk_get_number(ctx, 0);
        // Far beyond any calendar the zones know: no date.
        if (!std::isfinite(given) || std::fabs(given) > 1e11) return 0;
        // The cast drops the fraction towards zero: 1.9 becomes 1 and -0.5 becomes 0.
        seconds = int64_t(given);
    }
    str zone = n > 1 && duk_is_string(ctx, 1) ? js_get_str(ctx, 1) : own_zone(ctx);
    local_time_fields f = time_to_local_fields(seconds, zone);
    duk_push_object(ctx);
    js_set_prop_int(ctx, -1, "year", f.year);
    js_set_prop_int(ctx, -1, "month", f.month);
    js_set_prop_int(ctx, -1, "day", f.day);
    js_set_prop_int(ctx, -1, "hour", f.hour);
    js_set_prop_int(ctx, -1, "minute", f.minute);
    js_set_prop_int(ctx, -1, "second", f.second);
    js_set_prop_int(ctx, -1, "weekday", f.weekday);
    js_set_prop_int(ctx, -1, "week", f.week);
    js_set_prop_int(ctx, -1, "offset", f.offset);
    return 1;
}

duk_ret_t js_time(duk_context* ctx) {
    // Pushed as a double, since Duktape's integer push takes 32 bits and would end at 2147483647
    // seconds.
    duk_push_number(ctx, double(usec_time::now().seconds()));
    return 1;
}

duk_ret_t js_time_zone(duk_context* ctx) {
    int n = duk_get_top(ctx);
    if (n == 0) {
        js_push_str(ctx, own_zone(ctx));
        return 1;
    }
    int tenant = script_tenant_argument(ctx, 0);
    script_require_tenant(ctx, "timeZone", tenant);
    // A null or undefined account counts as left out and leads to the tenant's zone.
    if (n > 1 && !duk_is_null_or_undefined(ctx, 1)) {
        int account = script_account_argument(ctx, 1, tenant);
        script_require_account(ctx, "timeZone", account);
        // An account outside the named tenant gives empty text, not its own zone.
        js_push_str(ctx, account > 0 && account_domain_id(account) == tenant ? timezone_of_account(account) : str());
        return 1;
    }
    js_push_str(ctx, tenant > 0 ? timezone_of_domain(tenant) : timezone_system());
    return 1;
}
