// S3 object requests and cloud recordings: AWS's published Signature Version 4
// example for a PUT, the signed-header lists of our PUT and DELETE, object
// names and URLs; and the media engine's file events for cloud names, with
// content the cloud does not take kept as a local file.
#include "clients/recording_locations.h"
#include "clients/s3_storage.h"
#include "clients/webclient.h"
#include "core/file.h"
#include "media/media_files.h"
#include "media/wav_format.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/text.h"
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace s3_storage_test {

namespace {

using test_log::text;

std::string header(const web_request& r, const char* name) { return text(r.headers.value_of(str(name))); }

// The signed header names of a request's Authorization.
std::string signed_names(const web_request& r) {
    std::string a = header(r, "Authorization");
    size_t from = a.find("SignedHeaders=") + 14;
    return a.substr(from, a.find(',', from) - from);
}

class s3_storage_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        recording_locations_clear();
        s3_set_test_time(1369353600);  // 2013-05-24T00:00:00Z
    }
    void TearDown() override {
        s3_set_test_time(0);
        webclient_reset_all();
        webclients_remove_idle();
        recording_locations_clear();
        loaded_dir_test::TearDown();
    }
    web_request only_request() {
        auto pending = webclient_pending_requests();
        EXPECT_EQ(pending.size(), 1u);
        web_request r = pending.empty() ? web_request() : pending[0];
        webclient_reset_all();
        return r;
    }
};

const char* secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

}  // namespace

TEST_F(s3_storage_test, the_published_put_example) {
    str extra("[{\"name\":\"Date\",\"value\":\"Fri, 24 May 2013 00:00:00 GMT\"},"
              "{\"name\":\"x-amz-storage-class\",\"value\":\"REDUCED_REDUNDANCY\"}]");
    ASSERT_TRUE(s3_request(0, str("s3.amazonaws.com"), str("AKIAIOSFODNN7EXAMPLE"), str(secret), str("examplebucket"),
                           str("us-east-1"), extra, str("PUT"), str("test$file.text"), str(),
                           {str("Welcome to "), str("Amazon S3.")}, str("0"), cloud_storage_response));
    web_request r = only_request();
    EXPECT_EQ(text(r.host), "examplebucket.s3.amazonaws.com");
    EXPECT_EQ(text(r.path), "/test%24file.text");
    EXPECT_EQ(text(r.body), "Welcome to Amazon S3.");
    EXPECT_EQ(header(r, "x-amz-content-sha256"), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    EXPECT_EQ(header(r, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
              "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"
              "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    EXPECT_EQ(r.attempts, 100);
    str wire, log;
    r.format(wire, log);
    EXPECT_EQ(text(log).find("98ad7217"), std::string::npos);
}

TEST_F(s3_storage_test, signed_headers_of_puts_and_deletes) {
    struct row {
        const char *method, *key, *content_type, *extra, *names, *path, *storage_class;
    };
    const row rows[] = {
        {"PUT", "a/b.wav", "audio/wav", "", "content-length;content-type;host;x-amz-content-sha256;x-amz-date",
         "/a/b.wav", ""},
        {"DELETE", "a/b.wav", "", "", "host;x-amz-content-sha256;x-amz-date", "/a/b.wav", ""},
        {"PUT", "a b/~x.wav", "audio/wav",
         "[{\"name\":\"X-Amz-Storage-Class\",\"value\":\" STANDARD_IA \"},{\"name\":\"X-No-Value\"},5]",
         "content-length;content-type;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class", "/a%20b/~x.wav",
         " STANDARD_IA "},
    };
    for (const row& r : rows) {
        std::vector<str> pieces;
        if (*r.content_type) pieces.push_back(str("RIFF"));
        s3_request(0, str("store.test"), str("AK"), str("SK"), str("bkt"), str("eu-1"), str(r.extra), str(r.method),
                   str(r.key), str(r.content_type), pieces, str("0"), cloud_storage_response);
        web_request q = only_request();
        EXPECT_EQ(signed_names(q), r.names) << r.key;
        EXPECT_EQ(text(q.path), r.path) << r.key;
        EXPECT_EQ(text(q.method), r.method);
        EXPECT_EQ(header(q, "X-Amz-Storage-Class"), r.storage_class) << r.key;
        EXPECT_EQ(header(q, "X-No-Value"), "");
        if (std::string(r.method) == "DELETE") {
            EXPECT_EQ(header(q, "X-Amz-Content-Sha256"),
                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        }
    }
}

// botocore's S3SigV4Auth signs the same requests alike.
TEST_F(s3_storage_test, botocore_signs_our_put_and_delete_alike) {
    ASSERT_TRUE(test_peer::python3());
    struct row {
        const char *method, *key, *url, *body_hex, *extra, *python_headers;
    };
    const row rows[] = {
        {"PUT", "a b/~x.wav", "https://bkt.store.test/a%20b/~x.wav", "52494646",
         "[{\"name\":\"X-Amz-Storage-Class\",\"value\":\" STANDARD_IA \"}]",
         "'Content-Type=audio/wav' 'Content-Length=4' 'X-Amz-Storage-Class= STANDARD_IA '"},
        {"DELETE", "a/b.wav", "https://bkt.store.test/a/b.wav", "", "", ""},
    };
    for (const row& r : rows) {
        std::vector<str> pieces;
        if (*r.body_hex) pieces.push_back(hex_decode(str(r.body_hex)));
        s3_request(0, str("store.test"), str("AK"), str("SK"), str("bkt"), str("eu-1"), str(r.extra), str(r.method),
                   str(r.key), str(*r.body_hex ? "audio/wav" : ""), pieces, str("0"), cloud_storage_response);
        web_request q = only_request();
        std::string a = header(q, "Authorization");
        std::string ours = signed_names(q) + " " + a.substr(a.find("Signature=") + 10);
        std::string out;
        std::string command = std::string(test_peer::python3_path) + " " + QUILM_SOURCE_DIR +
                              "/tests/clients/s3_botocore_sign.py " + r.method + " '" + r.url + "' '" + r.body_hex +
                              "' " + r.python_headers;
        ASSERT_EQ(test_shell::run(command, out), 0) << out << test_peer::install_hint("python3-botocore");
        EXPECT_EQ(out, ours + "\n") << r.method;
    }
}

TEST_F(s3_storage_test, object_names_and_urls) {
    struct row {
        const char *name, *bucket, *key;
    };
    const row rows[] = {{"s3main:/bucket/a/b.wav", "bucket", "a/b.wav"},
                        {"s3main:bucket/x.wav:extra", "bucket", "x.wav"},
                        {"s3main:bucket/", nullptr, nullptr},
                        {"s3main:bucket", nullptr, nullptr},
                        {"s3main://x", nullptr, nullptr}};
    for (const row& r : rows) {
        str bucket, key;
        bool ok = s3_object_of(str_split(str(r.name), ':', -1), bucket, key);
        EXPECT_EQ(ok, r.bucket != nullptr) << r.name;
        if (ok) {
            EXPECT_EQ(text(bucket), r.bucket);
            EXPECT_EQ(text(key), r.key);
        }
    }
    cloud_providers_load(0, str("{\"prov\":{\"protocol\":\"s3\",\"address\":\"store.test\"},"
                                "\"other\":{\"protocol\":\"ftp\",\"address\":\"x\"}}"),
                         str("SK"));
    EXPECT_EQ(text(cloud_recording_url(7, str("prov:/b/2024/x.wav"))), "https://b.store.test/2024/x.wav");
    EXPECT_EQ(text(cloud_recording_url(7, str("other:/b/2024/x.wav"))), "");
    EXPECT_EQ(text(cloud_recording_url(7, str("recordings/x.wav"))), "");
    cloud_storage_response(str("0"), str("b.store.test"), str("/x.wav"), 403, str(), http_headers());
    EXPECT_TRUE(test_log::logged("Cloud storage responded with code 403 for b.store.test /x.wav"));
}

TEST_F(s3_storage_test, file_events_of_cloud_recordings) {
    cloud_providers_load(0, str("{\"prov\":{\"protocol\":\"s3\",\"address\":\"store.test\",\"accesskeyid\":\"AK\","
                                "\"region\":\"r\"}}"),
                         str("TOPSECRETKEY"));
    const str name("prov:/rec/a.wav");
    cloud_upload_register(5, name);
    str header_bytes = wav_header_template(wav_linear_mono);
    media_file_append(name, str("old"));
    media_file_write(name, header_bytes);
    media_file_append(name, str());
    media_file_append(name, str("\1\2\3\4", 4));
    media_file_finish(name, str("prov:/rec/renamed.wav"));
    web_request put = only_request();
    EXPECT_EQ(text(put.method), "PUT");
    EXPECT_EQ(text(put.host), "rec.store.test");
    EXPECT_EQ(text(put.path), "/a.wav");
    EXPECT_EQ(header(put, "Content-Type"), "audio/wav");
    EXPECT_EQ(put.body.length(), header_bytes.length() + 4);
    EXPECT_EQ(text(put.body.substr(header_bytes.length())), std::string("\1\2\3\4", 4));
    EXPECT_EQ(text(put.arg).rfind("5 ", 0), 0u);
    int tenant = 0;
    std::list<str>* pieces = nullptr;
    EXPECT_FALSE(cloud_upload_find(name, tenant, pieces));
    for (const log_record& r : log_buffer_global().records) {
        EXPECT_EQ(text(r.text).find("TOPSECRETKEY"), std::string::npos);
        EXPECT_EQ(text(r.attachment).find("TOPSECRETKEY"), std::string::npos);
    }

    // A refused upload keeps the recording as the local file of the path.
    cloud_upload_register(5, name);
    media_file_write(name, str("RIFFdata"));
    media_file_finish(name, str());
    web_request second = only_request();
    ASSERT_TRUE(second.callback != nullptr);
    second.callback(second.arg, second.host, second.path, 503, str(), http_headers());
    EXPECT_EQ(text(load_file(str("rec/a.wav"), true)), "RIFFdata");

    // The provider went away before the end: kept locally too.
    cloud_upload_register(5, str("prov:/rec/b.wav"));
    media_file_write(str("prov:/rec/b.wav"), str("RIFFgone"));
    cloud_providers_load(0, str("{}"), str());
    media_file_finish(str("prov:/rec/b.wav"), str());
    EXPECT_EQ(webclient_pending_count(), 0);
    EXPECT_EQ(text(load_file(str("rec/b.wav"), true)), "RIFFgone");
    EXPECT_TRUE(test_log::logged("Recording prov:/rec/b.wav not stored in the cloud (no provider): kept as rec/b.wav"));

    // Deletes: a system provider's object with tenant 0; a local name removes the file.
    cloud_providers_load(0, str("{\"prov\":{\"protocol\":\"s3\",\"address\":\"store.test\"}}"), str("SK"));
    media_file_delete(str("prov:bucket/x.wav"), 5);
    web_request del = only_request();
    EXPECT_EQ(text(del.method), "DELETE");
    EXPECT_EQ(text(del.host), "bucket.store.test");
    EXPECT_EQ(text(del.arg), "0");
    ASSERT_EQ(mkdir("local", 0755), 0);
    write_file(str("x"), str("local/file.wav"));
    media_file_delete(str("local/file.wav"), 5);
    EXPECT_NE(access("local/file.wav", F_OK), 0);
}

}  // namespace s3_storage_test
