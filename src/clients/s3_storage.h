// Objects in S3-compatible storage for recordings: one PUT stores an object,
// one DELETE removes it, both to the bucket's virtual host over HTTPS and
// signed with AWS Signature Version 4; and the https URL of an object.
#pragma once
#include <cstdint>
#include <vector>

class str;
class json_value;
class http_headers;

// Object names are "provider:path": the path's first segment (leading "/"
// removed) is the bucket, the rest the key; false when either is missing.
bool s3_object_of(const std::vector<str>& parts, str& bucket, str& key);
// "https://bucket.address/key" for an "s3" provider with an address and a
// name that designates an object; empty otherwise.
str cloud_object_url(const std::vector<str>& parts, const json_value& provider);
void s3_put_object(int tenant, const str& address, const str& access_key_id, const str& secret_key,
                   const str& bucket, const str& region, const str& extra_headers, const str& key,
                   const str& content_type, const std::vector<str>& pieces);
void s3_delete_object(int tenant, const str& address, const str& access_key_id, const str& secret_key,
                      const str& bucket, const str& region, const str& key);
// The common request; false when the web client did not queue it. The
// argument goes to the callback; it begins with the tenant id.
bool s3_request(int tenant, const str& address, const str& access_key_id, const str& secret_key, const str& bucket,
                const str& region, const str& extra_headers, const str& method, const str& key,
                const str& content_type, const std::vector<str>& pieces, const str& argument,
                void (*callback)(const str&, const str&, const str&, int, const str&, const http_headers&));
void cloud_storage_response(const str& argument, const str& host, const str& path, int code, const str& body,
                            const http_headers& headers);
// Every segment percent-encoded by the signature's rule, joined with "/".
str s3_encoded_key(const str& key);
// Tests: the clock of the signatures (0 restores the real one).
void s3_set_test_time(int64_t seconds);
