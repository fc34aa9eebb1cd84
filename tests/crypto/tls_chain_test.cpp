// The chain table: certificate chains made with openssl req/x509/ca, served
// by openssl s_server to our verifying client. Each case gives its log line,
// and the alert our client sends equals the one openssl s_client sends for
// the same chain.
#include "tests/crypto/tls_test_driver.h"
#include "core/log.h"
#include "crypto/chain_validation.h"
#include "tests/common/text_match.h"

#include <gtest/gtest.h>

namespace tls_chain_test {

using namespace tls_test;

namespace {

// Makes the certificates once for both tests and keeps them in fx.dir. The directory is public
// because server_command, a free function, builds its command line from it.
class tls_chain : public ::testing::Test {
public:
    static fixture fx;

    static void SetUpTestSuite() {
        ASSERT_TRUE(have_program("openssl")) << "openssl is missing (Debian package openssl)";
        fx.make();
        // Stops here when there is no directory: the cd below would then have no argument and the
        // shell would go to the home directory and write there.
        ASSERT_FALSE(fx.dir.empty());
        // openssl ca takes explicit start and end dates, which the expired certificate needs, but
        // it wants a database and a serial file, hence this configuration. The temporary stream
        // closes at the end of the statement, so the file is complete before the shell reads it.
        std::ofstream(fx.path("ca2.cnf"))
            << "[ca]\ndefault_ca=ca_default\n[ca_default]\ndir=.\ndatabase=index.txt\nnew_certs_dir=.\n"
               "serial=serial\ndefault_md=sha256\npolicy=any\nunique_subject=no\n[any]\ncommonName=supplied\n"
               "[leaf]\nbasicConstraints=CA:FALSE\nsubjectAltName=DNS:h.example.test\n"
               "[inter]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"
               "[noca]\nbasicConstraints=CA:FALSE\n";
        // One shell command built from steps joined by &&, so a failed step stops the rest and
        // shows as a nonzero status at the end. Order matters: noca.pem must exist before it signs
        // under_noca.pem, and each intermediate signs the next. A new step has to begin with " &&
        // ".
        std::string c = "cd " + fx.dir + " && touch index.txt && echo 1000 > serial";
        // expired: valid during 2020 only
        c += " && openssl ca -config ca2.cnf -batch -notext -cert root.pem -keyfile root.key -in rsa.csr"
             "    -out expired.pem -startdate 20200101000000Z -enddate 20210101000000Z -extensions leaf 2>/dev/null";
        // wrong name
        c += " && openssl x509 -req -in rsa.csr -CA root.pem -CAkey root.key -CAcreateserial -out other.pem -days 30"
             "    -extfile ca.cnf -extensions other 2>/dev/null";
        // flipped signature byte
        c += " && openssl x509 -in rsa.pem -outform DER -out flip.der"
             " && printf '\\x55' | dd of=flip.der bs=1 seek=$(( $(stat -c %s flip.der) - 10 )) conv=notrunc 2>/dev/null"
             " && openssl x509 -inform DER -in flip.der -out flipped.pem";
        // unknown root
        c += " && openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem"
             "    -subj '/CN=Stranger Root' -days 30 -config ca.cnf -extensions v3_ca 2>/dev/null"
             " && openssl x509 -req -in rsa.csr -CA stranger.pem -CAkey stranger.key -CAcreateserial -out unknown.pem"
             "    -days 30 -extfile ca.cnf -extensions leaf 2>/dev/null";
        // an issuer that is no authority
        c += " && openssl req -newkey rsa:2048 -nodes -keyout noca.key -out noca.csr -subj '/CN=Not An Authority' 2>/dev/null"
             " && openssl x509 -req -in noca.csr -CA root.pem -CAkey root.key -CAcreateserial -out noca.pem -days 30"
             "    -extfile ca.cnf -extensions noca 2>/dev/null"
             " && openssl x509 -req -in rsa.csr -CA noca.pem -CAkey noca.key -CAcreateserial -out under_noca.pem"
             "    -days 30 -extfile ca.cnf -extensions leaf 2>/dev/null";
        // MD5
        c += " && openssl x509 -req -md5 -in rsa.csr -CA root.pem -CAkey root.key -CAcreateserial -out md5.pem -days 30"
             "    -extfile ca.cnf -extensions leaf 2>/dev/null";
        // ten intermediates: a chain of eleven certificates
        c += " && prev=root && for i in 1 2 3 4 5 6 7 8 9 10; do"
             "    openssl req -newkey rsa:2048 -nodes -keyout i$i.key -out i$i.csr -subj \"/CN=Intermediate $i\" 2>/dev/null &&"
             "    openssl x509 -req -in i$i.csr -CA $prev.pem -CAkey $prev.key -CAcreateserial -out i$i.pem -days 30"
             "      -extfile ca2.cnf -extensions inter 2>/dev/null && prev=i$i; done"
             " && openssl x509 -req -in rsa.csr -CA i10.pem -CAkey i10.key -CAcreateserial -out deep.pem -days 30"
             "    -extfile ca.cnf -extensions leaf 2>/dev/null"
             " && cat i10.pem i9.pem i8.pem i7.pem i6.pem i5.pem i4.pem i3.pem i2.pem i1.pem > deep_chain.pem";
        ASSERT_EQ(system(c.c_str()), 0);
        // "Test Root" is also the name validate_chain must return as the anchor of an accepted
        // chain.
        ASSERT_FALSE(certificate_cache_add_pem(str("server"), str("Test Root"), b(fx.text("root.pem")), str()).is_empty());
    }
    static void TearDownTestSuite() {
        certificate_cache_clear();
        fx.remove();
    }
};

fixture tls_chain::fx;

struct chain_case {
    const char* name;
    // The leaf certificate. The leaves share one key, since server_command passes rsa.key whatever
    // the case.
    const char* cert;
    const char* extra;        // the rest of the chain the server sends, or ""
    // Empty marks the one chain that must be accepted; the test branches on it.
    const char* log_text;     // our log line (a prefix)
    const char* client_args;  // what openssl s_client needs to refuse it the same way
};

// Two rows need extra client options, because s_client by default neither compares the host name
// nor refuses a chain this deep. With -verify_depth 9, the ten intermediates between leaf and root
// are one too many.
const chain_case cases[] = {
    {"valid", "rsa.pem", "", "", ""},
    {"expired", "expired.pem", "", "Certificate for h.example.test h.example.test expired: 200101000000Z - 210101000000Z", ""},
    {"wrong name", "other.pem", "", "Certificate for h.example.test could not be verified with other.example.test",
     "-verify_hostname h.example.test"},
    {"flipped signature byte", "flipped.pem", "", "Certificate hash validation mismatch", ""},
    {"unknown root", "unknown.pem", "", "Issuer Stranger Root not found in list of intermediates", ""},
    {"issuer without CA:TRUE", "under_noca.pem", "noca.pem", "Issuer Not An Authority is not a certificate authority", ""},
    {"MD5", "md5.pem", "", "Unknown hash algorithm 2a864886f70d010104", ""},
    {"eleven certificates", "deep.pem", "deep_chain.pem", "Certificate chain too long", "-verify_depth 9"},
};

// Reads the alert from a server's error output, where OpenSSL prints the number it received. -1
// stands for no alert; real alert numbers are never negative, so the two cannot be confused.
int alert_number(const std::string& text) {
    std::vector<std::string> m;
    return text_search(text, "SSL alert number ([0-9]+)", &m) ? std::stoi(m[1]) : -1;
}

// Port 0 lets the system pick a free port, and -naccept 1 makes the server end after one
// connection, so waiting for it returns. Security level 0 lets openssl serve weakly signed
// certificates such as the MD5 one.
std::string server_command(const chain_case& c) {
    std::string cmd = "cd " + tls_chain::fx.dir + " && exec openssl s_server -accept 127.0.0.1:0 -cert " + c.cert +
                      " -key rsa.key -naccept 1 -tls1_2 -cipher ALL@SECLEVEL=0";
    if (*c.extra) cmd += std::string(" -cert_chain ") + c.extra;
    return cmd;
}

// Each case starts the same server command twice, first for openssl's client and then for ours.
// Both alerts are read from the server's side, so they are compared in the same form.
TEST_F(tls_chain, each_case_gives_its_log_line_and_openssls_alert) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_tls, str("9"));
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference: openssl's own client against the same server.
        peer server;
        int port = start_server(server, SOCK_STREAM, fx.dir, server_command(c));
        ASSERT_GT(port, 0) << server.errors();
        peer client;
        // Without -verify_return_error, s_client would carry on after a failed verification and
        // send no alert to compare with.
        client.start("cd " + fx.dir + " && exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                         " -servername h.example.test -CAfile root.pem -verify_return_error " + c.client_args,
                     fx.dir, "/dev/null");
        client.wait(10);
        // The server's error text is read only after it has had time to receive the alert and end.
        server.wait(5);
        int openssl_alert = alert_number(server.errors());

        peer ours_server;
        port = start_server(ours_server, SOCK_STREAM, fx.dir, server_command(c));
        ASSERT_GT(port, 0) << ours_server.errors();
        int fd = test_loopback::connect_tcp(port);
        ASSERT_GE(fd, 0);
        // Cleared for every case, so that a line logged by an earlier chain cannot satisfy this
        // one.
        log_clear();
        tls t;
        t.configure(str("tls12"), str("max"), str("tls12"), str("max"), str("tls12"), str("max"), str("ALL"), str());
        t.set_peer_name(str("h.example.test"));
        t.start_client_handshake();
        tcp_run r = run_tcp(t, fd, std::string(), 0, nullptr, std::string(), 0, 10, false);
        // Closed before the wait, so the server sees the connection end and can exit.
        close(fd);
        ours_server.wait(5);
        int our_alert = alert_number(ours_server.errors());
        std::string logs;
        for (const log_record& rec : log_buffer_global().records) logs += s(rec.text) + "\n";
        if (!*c.log_text) {
            EXPECT_TRUE(r.established) << logs;
            EXPECT_EQ(openssl_alert, -1);
            continue;
        }
        EXPECT_FALSE(r.established);
        // The expected text may stand anywhere in the joined log, so other lines around it do not
        // matter.
        EXPECT_NE(logs.find(c.log_text), std::string::npos) << logs;
        // Needed beside the equality below: if neither client sent an alert, both numbers would be
        // -1 and compare equal.
        EXPECT_GT(openssl_alert, 0) << server.errors() << client.output();
        EXPECT_EQ(our_alert, openssl_alert) << ours_server.errors();
    }
    log_set_level(log_tls, str("0"));
    log_end();
}

// Validation without a handshake: the same chains read as DER.
std::vector<str> ders(const std::string& pem_text) {
    // The callers count on the order of the files: leaf first, then its issuers upwards.
    return pem_extract_blocks(b(pem_text), str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
}

// Checks the reason itself instead of its log line. There is no wrong-name row, because
// validate_chain is given no host name.
TEST_F(tls_chain, validation_results_and_reasons) {
    struct row {
        const char* files;
        chain_failure failure;
    } rows[] = {
        {"rsa.pem", chain_failure::none},
        {"expired.pem", chain_failure::expired},
        {"flipped.pem", chain_failure::bad_signature},
        {"unknown.pem", chain_failure::unknown_issuer},
        {"under_noca.pem noca.pem", chain_failure::not_authority},
        {"md5.pem", chain_failure::refused_algorithm},
        {"deep.pem deep_chain.pem", chain_failure::too_long},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.files);
        std::string text;
        // Splits the list at blanks: "deep.pem deep_chain.pem" gives one leaf and ten
        // intermediates, eleven certificates in a single text.
        std::stringstream names(r.files);
        std::string name;
        while (names >> name) text += fx.text(name.c_str());
        std::vector<str> chain = ders(text);
        chain_failure why = chain_failure::none;
        str anchor = validate_chain(str("server"), usec_time::now(), chain, 0, 0, &why);
        // Cast to int so that a failure prints numbers; a scoped enum does not convert by itself.
        EXPECT_EQ(int(why), int(r.failure));
        // An empty anchor name is how a refusal is returned, so it must go together with a reason
        // other than none.
        EXPECT_EQ(anchor.empty(), r.failure != chain_failure::none);
        if (r.failure == chain_failure::none) { EXPECT_EQ(anchor, str("Test Root")); }
    }
    // Ten certificates are still accepted: the deep chain without its leaf,
    // checked from the first intermediate.
    std::vector<str> ten = ders(fx.text("deep_chain.pem"));
    // With the eleven refused above, this fixes the limit at exactly ten certificates as sent, the
    // root not among them.
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(validate_chain(str("server"), usec_time::now(), ten, 0, 0), str("Test Root"));
    // Before the clock is sane, an expired certificate still passes.
    std::vector<str> old = ders(fx.text("expired.pem"));
    // 1000000000 seconds is September 2001, also before this certificate's start in 2020, so the
    // start date must be passed over too.
    EXPECT_EQ(validate_chain(str("server"), usec_time::from_seconds(1000000000), old, 0, 0), str("Test Root"));
    // SHA-1 is refused for servers only; client certificates may still use it.
    std::string c = "cd " + fx.dir + " && openssl x509 -req -sha1 -in rsa.csr -CA root.pem -CAkey root.key"
                    " -CAcreateserial -out sha1.pem -days 30 -extfile ca.cnf -extensions leaf 2>/dev/null";
    ASSERT_EQ(system(c.c_str()), 0);
    std::vector<str> sha1 = ders(fx.text("sha1.pem"));
    // Refused although the issuer is known and the dates are good; only the signature's hash
    // differs from rsa.pem's case.
    EXPECT_TRUE(validate_chain(str("server"), usec_time::now(), sha1, 0, 0).empty());
    // Roots are kept per kind, so the same root must be added under "client" before a client chain
    // can end at it.
    ASSERT_FALSE(certificate_cache_add_pem(str("client"), str("Test Root"), b(fx.text("root.pem")), str()).is_empty());
    EXPECT_EQ(validate_chain(str("client"), usec_time::now(), sha1, 0, 0), str("Test Root"));
    // Removed again, so that the shared cache holds what the suite's setup left there.
    certificate_cache_remove(str("client"), str("Test Root"));
}

}  // namespace

}  // namespace tls_chain_test
