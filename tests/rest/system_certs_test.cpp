// The certificates over REST, with keys and certificates that OpenSSL made:
// lists, the DER download (public for signing certificates), uploads whose key
// must belong to the certificate, deletion, reload and the ACME requests.
#include "calls/web_links.h"
#include "config/columns/certificates.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "rest/system_certs.h"
#include "config/settings_hooks.h"
#include "tests/common/shell.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "tests/rest/rest_test_util.h"
#include "core/file.h"
#include "util/json.h"
#include <gtest/gtest.h>
#include <string>

namespace system_certs_test {

namespace {

using test_log::logged;

// Names received by the ACME hooks, in order of arrival. It lives outside the fixture because the
// hooks take a plain function, which has no access to the members of a test.
std::vector<std::string> acme_names;
// Serves both the create and the renew hook, so no real ACME request is started. It appends, so a
// test that looks at a second request has to clear the list in between.
void acme_stub(const std::vector<str>& names) {
    for (const str& n : names) acme_names.push_back(s(n));
}

// Makes fresh keys and certificates with openssl for each test, uploads them through REST and
// compares the replies with the certificates table and the certificate cache. Two things live
// outside the tables: the cache and the ACME hooks. SetUp fills both and TearDown takes both back,
// or one test would see what another has left.
class system_certs_test : public rest_test {
protected:
    void SetUp() override {
        rest_test::SetUp();
        // A fatal failure in SetUp skips the test body, so a missing tool shows up as this message
        // and not as a row of failed uploads.
        ASSERT_EQ(test_shell::run("command -v openssl"), 0) << "openssl is missing: install the Debian package openssl";
        // The rsa, ec and p384 certificates share one common name, so a refused pair can only be
        // due to the key. The sig certificate also has an OU, which becomes part of its stored
        // subject, and rsa.der is the expected result of a download. The commands are joined with
        // &&, so one failure makes the whole run fail.
        std::string cmd = "cd " + dir +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj "
                          "/CN=pbx.a.test -days 30"
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
                          " -out ec.pem -subj /CN=pbx.a.test -days 30"
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout p384.key"
                          " -out p384.pem -subj /CN=pbx.a.test -days 30"
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout sig.key -out sig.pem -subj "
                          "/CN=sig.a.test/OU=Signing -days 30"
                          " && openssl x509 -in rsa.pem -outform DER -out rsa.der";
        ASSERT_EQ(test_shell::run(cmd), 0);
        // Cleared before it is initialised, so no certificate from an earlier test can be found in
        // it.
        certificate_cache_clear();
        ASSERT_TRUE(certificate_cache_init(str()));
        js_hook_acme_create.provide(acme_stub);
        js_hook_acme_renew.provide(acme_stub);
        acme_names.clear();
    }
    void TearDown() override {
        // The stub must not stay installed beyond the test that records with it.
        js_hook_acme_create.provide(nullptr);
        js_hook_acme_renew.provide(nullptr);
        certificate_cache_clear();
        rest_test::TearDown();
    }
    std::string file(const char* name) { return s(load_file(str((dir + "/" + name).c_str()), true)); }
    // PEM text contains line breaks, which a JSON string must escape. The result already includes
    // the quotes, so upload() adds none around it.
    static std::string quoted(const std::string& text) {
        str out;
        rest_json_append(out, str(text.data(), int(text.size())));
        return s(out);
    }
    // An empty key leaves out the "private" member altogether, which is how the tests ask for the
    // stored key. The type and the url are inserted unescaped, so they have to be plain text.
    rest_response upload(const char* type, const std::string& pub, const std::string& key, const char* url = "") {
        std::string body = std::string("{\"type\":\"") + type + "\",\"public\":" + quoted(pub) + ",\"url\":\"" + url + "\"";
        if (!key.empty()) body += ",\"private\":" + quoted(key);
        return post("/rest/system/certs", body + "}");
    }
    static int rows() { return certificates::rows.size(); }
};

TEST_F(system_certs_test, uploads_need_the_matching_key) {
    sign_in(session_level_root);
    // The answer is "false" each time, so the log line tells the reasons apart. The pair rsa.pem
    // and sig.key has two RSA keys of the same size, which shows that the key itself is compared
    // and not just its kind.
    struct case_row {
        const char* cert;
        const char* key;
        const char* answer;
        const char* line;
    } cases[] = {
        {"rsa.pem", "ec.key", "false", "REST: Private key does not match"},
        {"ec.pem", "rsa.key", "false", "REST: Private key does not match"},
        {"rsa.pem", "sig.key", "false", "REST: Private key does not match"},
        {"p384.pem", "p384.key", "false", "REST: Private key does not match"},   // a curve we do not sign with
        {"rsa.pem", "", "false", "REST: Need private key"},
    };
    for (const case_row& c : cases) {
        // Four cases expect the same line, so one left over from the previous round would hide a
        // missing one.
        log_buffer_global().records.clear();
        rest_response r = upload("domain", file(c.cert), c.key[0] ? file(c.key) : std::string());
        EXPECT_EQ(r.body, c.answer) << c.cert << " " << c.key;
        EXPECT_TRUE(logged(c.line)) << c.cert << " " << c.key;
        EXPECT_EQ(rows(), 0) << c.cert << " " << c.key;
    }
    // No certificate in the text at all.
    EXPECT_EQ(upload("domain", "no certificate", file("rsa.key")).status, 404);
    // A valid pair is still refused when the type is empty.
    EXPECT_EQ(upload("", file("rsa.pem"), file("rsa.key")).status, 404);
    EXPECT_EQ(rows(), 0);

    EXPECT_EQ(upload("domain", file("rsa.pem"), file("rsa.key"), "note").body, "true");
    // Same subject, other type: subject and type together identify a row, so this adds a second
    // one.
    EXPECT_EQ(upload("ec-test", file("ec.pem"), file("ec.key")).body, "true");
    EXPECT_EQ(rows(), 2);
    // The upload reaches the cache at once, without a reload.
    EXPECT_TRUE(certificate_cache_has(str("domain"), str("pbx.a.test")));
    int row = certificates::rows.find(certificates::subject, str("pbx.a.test"), certificates::type, str("domain"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(s(certificates::rows.get(row, certificates::private_)), file("rsa.key"));

    // A renewal without a key uses the stored one; a stored key is never
    // replaced by an empty one, and a key that does not match keeps the row.
    EXPECT_EQ(upload("domain", file("rsa.pem"), "", "note").body, "true");
    EXPECT_EQ(s(certificates::rows.get(row, certificates::private_)), file("rsa.key"));
    // Sends another url along with the wrong key. The list further down still shows "note", so a
    // refused upload changes nothing in the row.
    EXPECT_EQ(upload("domain", file("rsa.pem"), file("ec.key"), "other").body, "false");
    EXPECT_EQ(s(certificates::rows.get(row, certificates::private_)), file("rsa.key"));
    EXPECT_EQ(rows(), 2);

    // No reply carries a key.
    for (const char* target : {"/rest/system/certs", "/rest/system/certs?type=domain"}) {
        rest_response r = get(target);
        // PRIVATE is part of the header line of a PEM key, so it would appear if a key were sent
        // in any of the usual forms.
        EXPECT_EQ(r.body.find("PRIVATE"), std::string::npos) << target;
    }
    rest_response list = get("/rest/system/certs?type=domain");
    json_value v = json_value::from_text(str(list.body.data(), int(list.body.size())));
    // Stops the test if the list is empty, because the next line takes its first item.
    ASSERT_EQ(v.array_items().size(), 1u) << list.body;
    const json_value& item = v.array_items()[0];
    EXPECT_EQ(s(item.get_string(str("subject"))), "pbx.a.test");
    EXPECT_EQ(s(item.get_string(str("url"))), "note");
    // Only a lower bound, since the exact end depends on the moment openssl ran.
    EXPECT_GT(item.get_number(str("until")), 1.7e9);
    // Without a type the list covers both rows with a fixed set of members. The second id is row +
    // 1 because the two uploads came directly after each other.
    EXPECT_EQ(get("/rest/system/certs").body,
              "[{\"id\":" + std::to_string(row) + ",\"subject\":\"pbx.a.test\",\"type\":\"domain\",\"cert\":\"certificate.cert\"}," +
                  "{\"id\":" + std::to_string(row + 1) +
                  ",\"subject\":\"pbx.a.test\",\"type\":\"ec-test\",\"cert\":\"certificate.cert\"}]");
}

TEST_F(system_certs_test, download_delete_and_the_built_in_default) {
    sign_in(session_level_root);
    // A chain of two certificates with the key of the first: the key is matched against the first
    // one.
    ASSERT_EQ(upload("default", file("rsa.pem") + file("ec.pem"), file("rsa.key")).body, "true");
    int row = certificates::rows.find(certificates::type, str("default"));
    // The uploaded certificate replaces the built-in default right away.
    EXPECT_FALSE(default_certificate_is_builtin());
    rest_response r = get("/rest/system/certs/" + std::to_string(row));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("application/x-x509-ca-cert"), std::string::npos);
    // Compared byte for byte with the DER file that openssl made from the same certificate.
    EXPECT_EQ(r.body, file("rsa.der"));   // the first of the chain only
    EXPECT_EQ(get("/rest/system/certs/999").status, 404);
    EXPECT_EQ(call("DELETE", "/rest/system/certs?id=" + std::to_string(row)).body, "\"ok\"");
    // Deleting the uploaded default brings the built-in one back, so there is still a default
    // certificate.
    EXPECT_TRUE(default_certificate_is_builtin());
    EXPECT_FALSE(certificates::rows.exists(row));
    EXPECT_EQ(call("DELETE", "/rest/system/certs?id=" + std::to_string(row)).status, 404);

    // A server row keeps its key without its certificate.
    ASSERT_EQ(upload("server", file("ec.pem"), file("ec.key")).body, "true");
    int server = certificates::rows.find(certificates::type, str("server"));
    EXPECT_EQ(call("DELETE", "/rest/system/certs?id=" + std::to_string(server)).body, "\"ok\"");
    // For the type "server" a deletion only empties the certificate column. The row stays, because
    // it holds the key.
    EXPECT_TRUE(certificates::rows.exists(server));
    EXPECT_EQ(s(certificates::rows.get(server, certificates::public_)), "");
    EXPECT_EQ(s(certificates::rows.get(server, certificates::private_)), file("ec.key"));
    // The remaining row has no certificate and is left out of the list.
    EXPECT_EQ(get("/rest/system/certs").body, "[]");
}

TEST_F(system_certs_test, signing_certificates_download_without_login) {
    sign_in(session_level_root);
    ASSERT_EQ(upload("ss-domain", file("sig.pem"), file("sig.key")).body, "true");
    ASSERT_EQ(upload("domain", file("rsa.pem"), file("rsa.key")).body, "true");
    int sig = certificates::rows.find(certificates::type, str("ss-domain"));
    int other = certificates::rows.find(certificates::type, str("domain"));
    // The subject is the common name, and the OU follows after a # when the certificate has one.
    EXPECT_EQ(s(certificates::rows.get(sig, certificates::subject)), "sig.a.test#Signing");
    // The requests from here on have no session.
    sign_out();
    rest_response r = get("/rest/system/certs/" + std::to_string(sig));
    EXPECT_EQ(r.status, 200);
    // Parsing the body shows that a complete certificate arrived, not just a reply with status
    // 200.
    certificate c = certificate_from_der(str("default"), str(r.body.data(), int(r.body.size())));
    EXPECT_EQ(s(x509_common_name(c.get_subject())), "sig.a.test");
    // Only the path with the id of a signing certificate is open. Another type, an unknown id, the
    // query form and the plain list all answer 403, so without a login an existing row looks the
    // same as a missing one.
    for (const std::string& target : {"/rest/system/certs/" + std::to_string(other), std::string("/rest/system/certs/999"),
                                      "/rest/system/certs?id=" + std::to_string(sig) + "&type=ss-domain",
                                      std::string("/rest/system/certs")})
        EXPECT_EQ(get(target).status, 403) << target;
    // Being public covers the download only; the row cannot be removed without a login.
    EXPECT_EQ(call("DELETE", "/rest/system/certs?id=" + std::to_string(sig)).status, 403);
    EXPECT_TRUE(certificates::rows.exists(sig));
}

TEST_F(system_certs_test, reload_and_acme_requests) {
    sign_in(session_level_root);
    ASSERT_EQ(upload("domain", file("rsa.pem"), file("rsa.key")).body, "true");
    int row = certificates::rows.find(certificates::type, str("domain"));
    // Empties the cache but leaves the row, so the certificate can only come back if the reload
    // reads the table.
    certificate_cache_clear();
    EXPECT_EQ(post("/rest/system/certs", "{\"type\":\"reload\"}").body, "{}");
    EXPECT_TRUE(certificate_cache_has(str("domain"), str("pbx.a.test")));
    // Without any names the request is accepted, but no name reaches the hook.
    EXPECT_EQ(post("/rest/system/certs", "{\"type\":\"create\"}").body, "true");
    EXPECT_TRUE(acme_names.empty());
    // The single name comes first, then the list; the 7 is no string and is skipped.
    post("/rest/system/certs", "{\"type\":\"create\",\"name\":\"a.test\",\"names\":[\"b.test\",7]}");
    EXPECT_EQ(acme_names, (std::vector<std::string>{"a.test", "b.test"}));
    acme_names.clear();
    // A renewal puts the subject of the row before the extra names. The second request sends the
    // id as a string and adds nothing, or pbx.a.test would appear a second time in the result.
    post("/rest/system/certs", "{\"type\":\"renew\",\"id\":" + std::to_string(row) + ",\"names\":[\"c.test\"]}");
    post("/rest/system/certs", "{\"type\":\"renew\",\"id\":\"" + std::to_string(row) + "\"}");
    EXPECT_EQ(acme_names, (std::vector<std::string>{"pbx.a.test", "c.test"}));
}

TEST_F(system_certs_test, link_scheme_of_an_address) {
    sign_in(session_level_root);
    // With "false" the links are http and name the last of the listening ports, as text.
    ctrl_write_setting(setting_http_tls_web, str("false"));
    EXPECT_EQ(get("/rest/system/certs?adr=pbx.a.test").body, "{\"scheme\":\"http\",\"port\":\"" +
                                                                 std::to_string(listen_ports().back().port()) + "\"}");
    // A certificate for the host, or the setting, makes links https; with no
    // TLS web port there is no port to name.
    ctrl_write_setting(setting_http_tls_web, str(""));
    ASSERT_EQ(upload("domain", file("rsa.pem"), file("rsa.key")).body, "true");
    str scheme, port;
    use_https_scheme(str("pbx.a.test"), scheme, port);
    EXPECT_EQ(s(scheme), "https");
    EXPECT_EQ(s(port), "");
    // No certificate covers this host, so it stays http. The variables still hold the result of
    // the previous call, https and no port, so this also shows that both are written anew.
    use_https_scheme(str("other.test"), scheme, port);
    EXPECT_EQ(s(scheme), "http");
    EXPECT_EQ(s(port), std::to_string(listen_ports().back().port()));
    // With "true" the same host gets https although it has no certificate.
    ctrl_write_setting(setting_http_tls_web, str("true"));
    use_https_scheme(str("other.test"), scheme, port);
    EXPECT_EQ(s(scheme), "https");
}

}  // namespace

}  // namespace system_certs_test
