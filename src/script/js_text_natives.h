// Natives of the system object that make and take apart texts and times:
// random bytes and numbers, the system's formatter, SQL literals, data URLs,
// CSV, e-mail addresses, translations, and dates in the system's time zones.
// None of them reaches a tenant's data.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

// randomBytes(n, encoding): n bytes (0 to 65536) from the operating system's
// random source, as a Uint8Array, or a text for "hex", "base64" and
// "base64url".
duk_ret_t js_random_bytes(duk_context* ctx);
// random(a, b): with two numbers an integer from a up to but not including b
// (a when b is not above it); with a count and a text, that many characters
// picked from the text.
duk_ret_t js_random(duk_context* ctx);
// format(format, ...): the system's formatter (%d %u %s %x %X with width and
// zero fill, %j JSON, %m XML, %r percent-encoded) over the arguments: numbers
// with an integer value as integers, everything else as its text.
duk_ret_t js_format(duk_context* ctx);
// MySQLEncode(text): the text for the inside of a quoted MariaDB literal, its
// NUL, LF, CR, backslash, quotes and Ctrl-Z escaped with a backslash.
duk_ret_t js_mysql_encode(duk_context* ctx);
// decodeDataUrl(url): {type, data} of an RFC 2397 data URL (data a
// Uint8Array); undefined for any other text.
duk_ret_t js_decode_data_url(duk_context* ctx);
// encodeDataUrl(type, bytes): "data:<type>;base64,<Base64 of the bytes>".
duk_ret_t js_encode_data_url(duk_context* ctx);
// encodeCSV(rows, separator): CSV text of an array of rows, each an array of
// values, every line ended by CR LF; a value holding the separator (default
// ","), a quote, CR or LF is quoted.
duk_ret_t js_encode_csv(duk_context* ctx);
// parseEmailAdr(text): {name, address} of an e-mail address in display form
// (address lower-cased); null when it does not parse.
duk_ret_t js_parse_email_adr(duk_context* ctx);
// lang(section, item, language): the translation of the web dictionary; ""
// when there is none.
duk_ret_t js_lang(duk_context* ctx);
// date(seconds, zone): the local time of the moment (default now) in the
// zone (default the script's tenant's, for a system script the system's):
// {year, month, day, hour, minute, second, weekday (0 Sunday), week, offset}.
duk_ret_t js_date(duk_context* ctx);
// time(): seconds since 1970 (UTC).
duk_ret_t js_time(duk_context* ctx);
// timeZone(tenant, account): the zone name of the account, else of the
// tenant, else (no arguments) of the script's tenant or the system.
duk_ret_t js_time_zone(duk_context* ctx);
