// Delivery of CDRs to a Python web receiver (http.server) that asks for
// recordings in its answer, to the same receiver behind Python's ssl module
// with a test authority's certificate (the right name and another one), and
// to a Python MongoDB stand-in that decodes the OP_QUERY insert with the bson
// module.
#include "calls/cdr_delivery.h"
#include "clients/mongodb_client.h"
#include "clients/webclient.h"
#include "config/columns/cdr.h"
#include "config/columns/domains.h"
#include "config/columns/recs.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "net/descriptor_table.h"
#include "net/poll_set.h"
#include "storage/table.h"
#include "tests/calls/cdr_test_util.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/test_ca.h"
#include "tests/common/python_peer.h"
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cdr_delivery_test {

using cdr_test::add_row;
using cdr_test::text;

namespace {

// Delivers CDRs over real sockets to peer programs in child processes, then compares what the
// peers wrote to files with what the sender logged. A test starts a peer, puts the port it got
// into the system setting or the tenant's cdr_adr, and calls cdr_deliver. That call just sets the
// work going: serve_until has to run the matching service group until a condition shows that the
// exchange is over. The fixture stops the peer afterwards and clears the clients and certificates.
// Two tests need no peer, one for the parsing helpers and one for a request that stays queued.
const char* receiver_program = R"(
import http.server, json, sys, socket
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        with open('requests.txt', 'a') as f:
            f.write('%s %s|%s|%s|%d\n' % (self.command, self.path, self.headers.get('Content-Type'),
                                          self.headers.get('Authorization'), len(body)))
        if self.path == '/cdr':
            json.loads(body)
            port = self.server.server_address[1]
            answer = json.dumps({'upload': [
                {'file': 'recordings/a.wav', 'url': 'http://127.0.0.1:%d/up' % port},
                {'file': 'recordings/other.wav', 'url': 'http://127.0.0.1:%d/up' % port},
                {'file': 'recordings/a.wav', 'url': 'http://127.0.0.1:%d/up' % (port + 1)},
                {'file': '/etc/hostname', 'url': 'http://127.0.0.1:%d/up' % port}]}).encode()
        else:
            answer = b'{}'
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open('port.tmp', 'w').write(str(s.server_address[1]))
import os; os.rename('port.tmp', 'port.txt')
s.serve_forever()
)";

using python_peer::read_file;
using python_peer::serve_until;

// An HTTPS receiver: every request line into https_requests.txt, the last
// body into https_body.txt. The certificate files come from the test.
const char* https_receiver_program = R"(
import http.server, ssl
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        with open('https_requests.txt', 'a') as f:
            f.write(self.requestline + '\n')
        open('https_body.txt', 'wb').write(body)
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'{}')
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain('server.pem', 'server.key')
s.socket = ctx.wrap_socket(s.socket, server_side=True)
open('port.tmp', 'w').write(str(s.server_address[1]))
import os; os.rename('port.tmp', 'port.txt')
s.serve_forever()
)";

// Returns the port of the peer, which the tests accept when it is above zero. The web receivers
// bind port 0, so the system picks a free one. They write the number to port.tmp and rename that
// to port.txt, so the final name never shows a half-written number.
int start_peer(const std::string& program, pid_t& pid) { return python_peer::start(program, pid, "python3-bson"); }

using python_peer::serve_until;

class cdr_delivery_test : public loaded_dir_test {
protected:
    int tenant = 0;
    // Zero means that no peer was started; TearDown hands the value to stop in that case too.
    pid_t peer = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = domains::rows.new_row(false);
        domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    }
    void TearDown() override {
        python_peer::stop(peer);
        // Requests, MongoDB clients and trusted certificates are held outside the fixture, so they
        // have to be cleared here to keep one test's connections and test authority out of the
        // next.
        webclient_reset_all();
        mongodb_clients_clear();
        certificate_cache_clear();
        // The first test sets this system-wide address. Once it is cleared, the other tests
        // deliver to the tenant's own cdr_adr.
        ctrl_write_setting(setting_soap_cdr_adr, str());
        loaded_dir_test::TearDown();
    }
};

}  // namespace

TEST_F(cdr_delivery_test, web_receiver_gets_the_cdr_and_exactly_the_allowed_upload) {
    int port = start_peer(receiver_program, peer);
    ASSERT_GT(port, 0);
    ASSERT_EQ(mkdir("recordings", 0755), 0);
    // The content is 12 bytes long, and this number comes back as the body length at the end of
    // the receiver's request line.
    cdr_test::write("recordings/a.wav", std::string("RIFF....WAVE", 12));
    add_row(recs::rows, {{"c", "c1@pbx"}, {"f", "recordings/a.wav"}, {"t", "1.000000"}});
    // The path gets a recording row as well, so its upload is refused for lying outside the root
    // directory and not for want of a row.
    add_row(recs::rows, {{"c", "c1@pbx"}, {"f", "/etc/hostname"}, {"t", "1.000000"}});
    int call = add_row(cdr::rows, {{"i", "c1@pbx"}, {"d", "1"}, {"t0", "1.000000"}});
    // The blanks around the entry and the slashes after the scheme are deliberate: both have to be
    // accepted. Other tests write the same kind of entry as webcdr:host:port/path.
    ctrl_write_setting(setting_soap_cdr_adr, str(("  webcdr://127.0.0.1:" + std::to_string(port) + "/cdr ").c_str()));
    ctrl_write_setting(setting_soap_cdr_username, str("pbx"));
    ctrl_write_setting(setting_soap_cdr_password, str("s3cret"));
    cdr_deliver(tenant, call);
    // The upload is a second request that starts after the answer to the CDR has come in, so the
    // wait is for the log line of its result.
    serve_until(service_group::webclient,
                [] { return test_log::logged_prefix("Uploading recording recordings/a.wav returned"); });
    std::string requests = read_file("requests.txt");
    // "pbx:s3cret" in Base64.
    std::string auth = "Basic cGJ4OnMzY3JldA==";
    EXPECT_EQ(requests.find("POST /cdr|application/json|" + auth + "|"), 0u) << requests;
    // The receiver asks for four uploads. a.wav to its own address is allowed; other.wav has no
    // recording row, the second a.wav would go to the next port and so to another server, and
    // /etc/hostname lies outside the root directory.
    EXPECT_TRUE(test_log::logged_prefix("Upload of recordings/other.wav skipped: not a recording"));
    EXPECT_TRUE(test_log::logged_prefix("Upload of recordings/a.wav skipped: http://127.0.0.1:"));
    EXPECT_TRUE(test_log::logged("Upload of /etc/hostname skipped: not below the root directory"));
    EXPECT_TRUE(test_log::logged("Uploading recording recordings/a.wav returned 200")) << requests;
    // The upload carries the same credentials as the CDR. The search after it starts one character
    // further on, so a second upload would be found.
    size_t upload = requests.find("POST /up|audio/wav|" + auth + "|12\n");
    EXPECT_NE(upload, std::string::npos) << requests;
    EXPECT_EQ(requests.find("POST /up", upload + 1), std::string::npos) << requests;
}

TEST_F(cdr_delivery_test, mongodb_stand_in_decodes_both_inserts_on_one_connection) {
    std::ofstream("mongo_config.json") << "{}";
    int port = start_peer(read_file(std::string(QUILM_SOURCE_DIR) + "/tests/e2e/mongodb_stand_in.py"), peer);
    ASSERT_GT(port, 0);
    int first = add_row(cdr::rows, {{"i", "m1@pbx"}, {"d", "1"}});
    int second = add_row(cdr::rows, {{"i", "m2@pbx"}, {"d", "1"}});
    // The path names the database and then the collection. {domain} becomes the tenant's name and
    // {other} becomes nothing, so the insert goes to example.com in the database calls.
    std::string entry = "MongoDB:localhost:" + std::to_string(port) + "/calls/{domain}{other}";
    domains::rows.set(tenant, domains::cdr_adr, str(entry.c_str()), false, false);
    // The first CDR is handed over before there is a connection and the second once it is up. Both
    // have to arrive, so the first must be held until the client is connected.
    cdr_deliver(tenant, first);
    mongodb_client& client = mongodb_client_for(str(("127.0.0.1:" + std::to_string(port)).c_str()));
    serve_until(service_group::mongodb, [&] { return client.state == mongodb_connected; });
    EXPECT_EQ(text(client.local_address()), "127.0.0.1");
    cdr_deliver(tenant, second);
    // The test counts on one line for each insert, so two line ends mean that both have been
    // written in full.
    serve_until(service_group::mongodb, [] {
        std::string t = read_file("inserts.txt");
        return std::count(t.begin(), t.end(), '\n') == 2;
    });
    std::string inserts = read_file("inserts.txt");
    size_t one = inserts.find("2004 calls.$cmd example.com {");
    EXPECT_EQ(one, 0u) << inserts << read_file("mongo.log");
    EXPECT_NE(inserts.find("\"callid\": \"m1@pbx\""), std::string::npos) << inserts;
    size_t two = inserts.find("\"callid\": \"m2@pbx\"");
    ASSERT_NE(two, std::string::npos) << inserts;
    // The search starts at the line end before m2@pbx, so an ip in the first insert cannot satisfy
    // it. If m2@pbx stood on the first line, rfind would return npos and the check would fail.
    EXPECT_NE(inserts.find("\"ip\": \"127.0.0.1\"", inserts.rfind('\n', two)), std::string::npos) << inserts;
    EXPECT_NE(read_file("mongo.log").find("proof ok"), std::string::npos);
}

TEST_F(cdr_delivery_test, web_destination_without_user_sends_no_credentials) {
    int port = start_peer(receiver_program, peer);
    ASSERT_GT(port, 0);
    int call = add_row(cdr::rows, {{"i", "c2@pbx"}, {"d", "1"}});
    std::string entry = "webcdr:127.0.0.1:" + std::to_string(port) + "/cdr";
    domains::rows.set(tenant, domains::cdr_adr, str(entry.c_str()), false, false);
    // A password without a user name must not produce an Authorization header. Python writes a
    // header that is not there as None, which is what the request line is checked for.
    domains::rows.set(tenant, domains::cdr_pass, str("only-a-password"), false, false);
    cdr_deliver(tenant, call);
    serve_until(service_group::webclient, [] { return webclient_pending_count() == 0; });
    EXPECT_EQ(read_file("requests.txt").find("POST /cdr|application/json|None|"), 0u) << read_file("requests.txt");
}

// The HTTPS receiver with a leaf of the test authority for the names; the
// authority is trusted for servers.
int start_https_receiver(const std::string& alt_names, pid_t& pid) {
    // The checks in this function are EXPECT and not ASSERT, because the fatal macros need a
    // function that returns void and this one returns the port.
    EXPECT_TRUE(test_ca::have_openssl()) << test_peer::install_hint("openssl");
    std::string here = ".";
    // The order matters: the root has to exist before it can sign the leaf, and the receiver loads
    // server.pem and server.key as it starts, so the peer comes last.
    EXPECT_TRUE(test_ca::make_root(here));
    EXPECT_TRUE(test_ca::make_leaf(here, "server", "receiver", alt_names));
    EXPECT_TRUE(certificate_cache_init(str()));
    std::string root = read_file("root.pem");
    // Adding the root under "server" makes it count when a server's certificate is checked. An
    // empty result would mean that it was not added.
    EXPECT_FALSE(
        certificate_cache_add_pem(str("server"), str("Test Root"), str(root.data(), int(root.size())), str()).is_empty());
    return start_peer(https_receiver_program, pid);
}

// Returns the first log record whose text starts with the prefix, or nullptr. The pointer leads
// into the log buffer itself, so it should be used before more is logged.
const log_record* record_starting(const std::string& prefix) {
    for (const log_record& r : log_buffer_global().records)
        if (text(r.text).rfind(prefix, 0) == 0) return &r;
    return nullptr;
}

TEST_F(cdr_delivery_test, https_receiver_gets_the_cdr_intact) {
    int port = start_https_receiver("DNS:receiver.test,IP:127.0.0.1", peer);
    ASSERT_GT(port, 0) << read_file("peer.log");
    // The quotes and angle brackets in f have to get through the encoding of the CDR unharmed.
    int call = add_row(cdr::rows, {{"i", "s1@pbx"}, {"d", "1"}, {"t0", "1.000000"}, {"f", "\"Caller\" <sip:201@pbx>"}});
    std::string entry = "webcdrs:127.0.0.1:" + std::to_string(port) + "/cdr";
    domains::rows.set(tenant, domains::cdr_adr, str(entry.c_str()), false, false);
    cdr_deliver(tenant, call);
    serve_until(service_group::webclient, [] { return webclient_pending_count() == 0; });
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/cdr";
    const log_record* stored = record_starting("SOAP: Store CDR in " + url);
    ASSERT_NE(stored, nullptr);
    // Comparing the whole file shows that there was a single request, with no repeat.
    EXPECT_EQ(read_file("https_requests.txt"), "POST /cdr HTTP/1.1\n") << read_file("peer.log");
    std::string body = read_file("https_body.txt");
    EXPECT_FALSE(body.empty());
    // The log record keeps the body as its attachment, so this compares what arrived after
    // decryption with what was sent, byte for byte.
    EXPECT_EQ(body, text(stored->attachment));
    EXPECT_NE(body.find("s1@pbx"), std::string::npos) << body;
    EXPECT_TRUE(test_log::logged("Initialize TLS connection"));
}

TEST_F(cdr_delivery_test, https_receiver_with_another_name_sees_no_request) {
    // The leaf comes from the same trusted authority as in the test above, so the name is the one
    // thing that can make the check fail.
    int port = start_https_receiver("DNS:other.test", peer);
    ASSERT_GT(port, 0) << read_file("peer.log");
    int call = add_row(cdr::rows, {{"i", "s2@pbx"}, {"d", "1"}});
    std::string entry = "webcdrs:127.0.0.1:" + std::to_string(port) + "/cdr";
    domains::rows.set(tenant, domains::cdr_adr, str(entry.c_str()), false, false);
    cdr_deliver(tenant, call);
    serve_until(service_group::webclient, [] { return webclient_pending_count() == 0; });
    // A refused connection has to end its request as well, not leave it pending.
    EXPECT_EQ(webclient_pending_count(), 0);
    bool refused = false;
    for (const std::string& line : test_log::texts())
        if (line.find("Certificate for 127.0.0.1 could not be verified") != std::string::npos) refused = true;
    EXPECT_TRUE(refused);
    // The receiver writes its files after it has read a request. Without them, no part of the CDR
    // reached a server whose name did not match.
    EXPECT_NE(access("https_body.txt", F_OK), 0);
    EXPECT_TRUE(read_file("https_requests.txt").empty());
}

TEST(cdr_delivery_parts, mongodb_addresses_and_urls_split) {
    struct {
        const char* address;
        const char* host;
        int port;
        const char* database;
        const char* collection;
    } cases[] = {
        {"10.0.0.6", "10.0.0.6", 27017, "pbx", "cdr"},
        {"", "127.0.0.1", 27017, "pbx", "cdr"},
        {"localhost:27018/calls", "127.0.0.1", 27018, "calls", "cdr"},
        {"[::1]:27019//x", "::1", 27019, "pbx", "x"},
    };
    for (const auto& c : cases) {
        mongodb_destination d = mongodb_destination_parse(0, str(c.address));
        EXPECT_EQ(text(d.host), c.host) << c.address;
        EXPECT_EQ(d.port, c.port) << c.address;
        EXPECT_EQ(text(d.database), c.database) << c.address;
        EXPECT_EQ(text(d.collection), c.collection) << c.address;
    }
    struct {
        const char* url;
        const char* scheme;
        const char* host;
        const char* path;
    } urls[] = {
        {"http://10.0.0.5/cdr", "http", "10.0.0.5:80", "/cdr"},
        {"https://h.example:8443", "https", "h.example:8443", "/"},
        {"ftp://h/x", "", "", ""},
    };
    // A missing port is filled in, as 80 for http, and a missing path becomes "/". A scheme other
    // than http and https leaves all three results empty, which is how a caller can tell that the
    // URL was not accepted.
    for (const auto& u : urls) {
        str scheme, host, path;
        split_http_url(str(u.url), scheme, host, path);
        EXPECT_EQ(text(scheme), u.scheme) << u.url;
        EXPECT_EQ(text(host), u.host) << u.url;
        EXPECT_EQ(text(path), u.path) << u.url;
    }
    http_headers h = http_headers::from_text(str("Content-Type: audio/wav\r\nbroken\r\nX-A:b\r\n"));
    // The line without a colon is dropped. Writing the headers out again evens out their form:
    // "X-A:b" gets a blank after the colon, and lines end in a bare line feed.
    ASSERT_EQ(h.items.size(), 2u);
    EXPECT_EQ(text(h.to_text()), "Content-Type: audio/wav\nX-A: b\n");
    // The mask has eight characters although the password has one, so it does not give away the
    // length. The other members stay as they are, including the number without quotes.
    EXPECT_EQ(text(webclient_context_masked(str("{\"username\":\"u\",\"password\":\"p\",\"cobj\":3}"))),
              "{\"username\":\"u\",\"password\":\"********\",\"cobj\":3}");
}

TEST_F(cdr_delivery_test, https_receiver_gets_a_request_over_tls) {
    int call = add_row(cdr::rows, {{"i", "c3@pbx"}, {"d", "1"}});
    // The scheme is accepted in capitals, and the second entry after the blank has an unknown
    // scheme and adds no request, so one request is pending.
    domains::rows.set(tenant, domains::cdr_adr, str("WEBCDRS://127.0.0.1:8443/cdr unknown:x"), false, false);
    cdr_deliver(tenant, call);
    // The service group is never run here, so the request stays queued and the test needs no
    // server. The log line about storing the CDR is therefore written when the request is made,
    // not when it has been delivered.
    EXPECT_EQ(webclient_pending_count(), 1);
    EXPECT_FALSE(test_log::logged_prefix("HTTP client: No TLS client"));
    EXPECT_TRUE(test_log::logged_prefix("SOAP: Store CDR in https://127.0.0.1:8443/cdr"));
}

}  // namespace cdr_delivery_test
