#include "clients/s3_storage.h"
#include "clients/webclient.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"
#include "util/timezone.h"
#include <map>

namespace {

int64_t test_time = 0;

str trimmed(const str& v) { return v.trim(str(" \t\r\n")); }

str sha256_hex(const str& data) { return hex_encode(sha256_digest(data), false); }

str signature_encode(const str& segment) {
    static const char digits[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < segment.length(); i++) {
        int c = segment.at(i);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

void s3_set_test_time(int64_t seconds) { test_time = seconds; }

bool s3_object_of(const std::vector<str>& parts, str& bucket, str& key) {
    if (parts.size() < 2) return false;
    str path = parts[1];
    while (path.starts_with("/")) path = path.substr(1);
    std::vector<str> segments = str_split(path, '/', -1);
    if (segments.size() < 2 || segments[0].empty() || segments[1].empty()) return false;
    bucket = segments[0];
    key = str();
    for (size_t i = 1; i < segments.size(); i++) {
        if (i > 1) key += '/';
        key += segments[i];
    }
    return true;
}

str s3_encoded_key(const str& key) {
    str out;
    std::vector<str> segments = str_split(key, '/', -1);
    for (size_t i = 0; i < segments.size(); i++) {
        if (i) out += '/';
        out += signature_encode(segments[i]);
    }
    return out;
}

str cloud_object_url(const std::vector<str>& parts, const json_value& provider) {
    str address = provider.get_string(str("address"));
    str bucket, key;
    if (provider.get_string(str("protocol")) != "s3" || address.empty() || !s3_object_of(parts, bucket, key))
        return str();
    return format_text("https://%s.%s/%s", {format_arg_str(bucket), format_arg_str(address), format_arg_str(key)});
}

bool s3_request(int tenant, const str& address, const str& access_key_id, const str& secret_key, const str& bucket,
                const str& region, const str& extra_headers, const str& method, const str& key,
                const str& content_type, const std::vector<str>& pieces, const str& argument,
                webclient_callback callback) {
    str body;
    for (const str& p : pieces) body += p;
    str host = format_text("%s.%s", {format_arg_str(bucket), format_arg_str(address)});
    str path = str("/") + s3_encoded_key(key);
    int64_t now = test_time ? test_time : usec_time::now().seconds();
    local_time_fields t = utc_time_fields(now);
    str date = format_text("%04d%02d%02d", {format_arg_int(t.year), format_arg_int(t.month), format_arg_int(t.day)});
    str request_time = format_text("%sT%02d%02d%02dZ", {format_arg_str(date), format_arg_int(t.hour),
                                                          format_arg_int(t.minute), format_arg_int(t.second)});
    str scope = format_text("%s/%s/s3/aws4_request", {format_arg_str(date), format_arg_str(region)});
    str payload_hash = sha256_hex(body);
    http_headers headers;
    if (!content_type.empty()) add_http_header(headers, str("Content-Type"), content_type);
    add_http_header(headers, str("X-Amz-Date"), request_time);
    add_http_header(headers, str("X-Amz-Content-Sha256"), payload_hash);
    std::map<str, str> signed_headers;
    signed_headers[str("host")] = host;
    if (!content_type.empty()) signed_headers[str("content-length")] = format_text("%d", {format_arg_int(body.length())});
    for (const http_header& h : headers.items) signed_headers[h.name.to_lower()] = trimmed(h.value);
    if (!extra_headers.empty()) {
        json_value list = json_value::from_text(extra_headers);
        for (const json_value& e : list.array_items()) {
            if (!e.has_string(str("name")) || !e.has_string(str("value"))) continue;
            str name = e.get_string(str("name")), value = e.get_string(str("value"));
            add_http_header(headers, name, value);
            signed_headers[name.to_lower()] = trimmed(value);
        }
    }
    str canonical = method + str("\n") + path + str("\n\n");
    str names;
    for (const auto& [name, value] : signed_headers) {
        canonical += name + str(":") + value + str("\n");
        if (!names.empty()) names += ';';
        names += name;
    }
    canonical += str("\n") + names + str("\n") + payload_hash;
    str to_sign = str("AWS4-HMAC-SHA256\n") + request_time + str("\n") + scope + str("\n") + sha256_hex(canonical);
    str signing_key = hmac_sha256(str("AWS4") + secret_key, date);
    signing_key = hmac_sha256(signing_key, region);
    signing_key = hmac_sha256(signing_key, str("s3"));
    signing_key = hmac_sha256(signing_key, str("aws4_request"));
    str signature = hex_encode(hmac_sha256(signing_key, to_sign), false);
    headers.add(str("Authorization"),
                format_text("AWS4-HMAC-SHA256 Credential=%s/%s/%s/s3/aws4_request,SignedHeaders=%s,Signature=%s",
                            {format_arg_str(access_key_id), format_arg_str(date), format_arg_str(region),
                             format_arg_str(names), format_arg_str(signature)}),
                true);
    // Recordings are audio: the request log shows the headers, not the body.
    webclient_options options;
    options.attempts = 100;
    options.log_body = false;
    return webclient_request_full(tenant, argument, str("https"), host, path, method, body, headers, callback, options);
}

void s3_put_object(int tenant, const str& address, const str& access_key_id, const str& secret_key,
                   const str& bucket, const str& region, const str& extra_headers, const str& key,
                   const str& content_type, const std::vector<str>& pieces) {
    s3_request(tenant, address, access_key_id, secret_key, bucket, region, extra_headers, str("PUT"), key,
               content_type, pieces, format_text("%d", {format_arg_int(tenant)}), cloud_storage_response);
}

void s3_delete_object(int tenant, const str& address, const str& access_key_id, const str& secret_key,
                      const str& bucket, const str& region, const str& key) {
    s3_request(tenant, address, access_key_id, secret_key, bucket, region, str(), str("DELETE"), key, str(), {},
               format_text("%d", {format_arg_int(tenant)}), cloud_storage_response);
}

void cloud_storage_response(const str& argument, const str& host, const str& path, int code, const str&,
                            const http_headers&) {
    int tenant = argument.to_int();
    if (code < 200) return;
    if (code >= 300) {
        LOG_AT_WITH_DOMAIN(log_general, 4, tenant,
                           format_text("Cloud storage responded with code %d for %s %s",
                                       {format_arg_int(code), format_arg_str(host), format_arg_str(path)}));
        return;
    }
    LOG_AT_WITH_DOMAIN(log_general, 8, tenant,
                       format_text("Stored %s %s in the cloud", {format_arg_str(host), format_arg_str(path)}));
}
