// WebSocket clients of call scripts against python3-websockets: a script
// echoes, the client answers the server's ping and both sides close; a 403
// upgrade erases the client; a call leaving its script closes its clients.
// Beside that the URL forms and the frame reader's limits.
#include "clients/websocket_client.h"
#include "calls/call_objects.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "tests/common/test_ca.h"
#include "script/call_contexts.h"
#include "tests/common/python_peer.h"
#include "tests/script/script_test_util.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>

namespace {

using test_log::text;

// Echoes "echo:" and the message; pings each new client with "abc" and logs
// the pong; closes after "bye"; refuses the path /forbidden with 403.
const char* server_program = R"(
import asyncio, os, ssl, time, websockets
from http import HTTPStatus
def log(t):
    with open('ws.log', 'a') as f: f.write(t + ' @%.2f\n' % time.monotonic())
async def refuse(path, headers):
    if path == '/forbidden':
        return (HTTPStatus.FORBIDDEN, [], b'no\n')
    log('headers %s %s' % (path, headers.get('X-Token', '-')))
async def handler(ws, path):
    waiter = await ws.ping(b'abc')
    await waiter
    log('pong')
    try:
        async for m in ws:
            log('got ' + m)
            await ws.send('echo:' + m)
            if m == 'bye':
                await ws.close()
    except websockets.ConnectionClosed:
        pass
    log('closed %s' % ws.close_code)
ctx = None
if os.path.exists('server.pem'):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain('server.pem', 'server.key')
async def main():
    async with websockets.serve(handler, '127.0.0.1', 0, process_request=refuse, ssl=ctx) as s:
        port = s.sockets[0].getsockname()[1]
        open('port.tmp', 'w').write(str(port)); os.rename('port.tmp', 'port.txt')
        await asyncio.Future()
asyncio.run(main())
)";

// run() puts the URL variable in front of this text, which cannot run alone. The natives are
// copied onto ws because calls such as ws.send('hello') pass no id: they can find the client only
// through the object they are called on. The handlers are set before connect. From there the
// exchange drives itself: open sends hello, echo:hello sends bye, and the server answers echo:bye
// and closes.
const char* echo_script = R"js(
var ws = { connect: system.websocketConnect, send: system.websocketSend, close: system.websocketClose,
           on: system.websocketCallback, headers: system.websocketHeader };
ws.id = system.websocketCreate(URL, ws);
ws.headers([{ name: 'X-Token', value: 't0k', secret: true }, { name: '', value: 'dropped' }]);
ws.on('open', function () { console.log('ws open'); ws.send('hello'); });
ws.on('message', function (m) { console.log('ws got ' + m); if (m == 'echo:hello') ws.send('bye'); });
ws.on('close', function () { console.log('ws closed'); });
ws.connect();
)js";

// The server process and the test meet in the working directory: the server reads its certificate
// there at its start and writes what it saw to ws.log. The port stays 0 until a server is up, so
// the tests check it before they run a script.
class websocket_script_test : public script_engine_test {
protected:
    pid_t peer = 0;
    int port = 0;
    void SetUp() override {
        script_engine_test::SetUp();
        // The server chooses TLS once, at its start, by whether server.pem exists. Tests named wss
        // therefore get no server here and call start_tls themselves; a TLS test with another name
        // would start two servers and keep only one pid in peer.
        if (!std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("wss"))
            port = python_peer::start(server_program, peer, "python3-websockets");
    }
    // The server over TLS with a leaf of the test authority for the names.
    void start_tls(const std::string& alt_names) {
        // A failing ASSERT returns from this helper only, not from the test. The port then stays
        // 0, and the test's own ASSERT_GT(port, 0) ends it.
        ASSERT_TRUE(test_ca::have_openssl()) << test_peer::install_hint("openssl");
        ASSERT_TRUE(test_ca::make_root("."));
        ASSERT_TRUE(test_ca::make_leaf(".", "server", "ws", alt_names));
        ASSERT_TRUE(certificate_cache_init(str()));
        std::string root = python_peer::read_file("root.pem");
        // Both wss tests add their root here, so the names in the leaf alone decide whether the
        // client accepts the server.
        ASSERT_FALSE(certificate_cache_add_pem(str("server"), str("Test Root"), str(root.data(), int(root.size())), str())
                         .is_empty());
        port = python_peer::start(server_program, peer, "python3-websockets");
    }
    void TearDown() override {
        // The clients go first, while the server they talk to and the script engine that runs
        // their callbacks still exist.
        websocket_clients_clear();
        python_peer::stop(peer);
        certificate_cache_clear();
        script_engine_test::TearDown();
    }
    // Returns the call's row, which a test needs to remove the call's context later. The URL is
    // put between single quotes as it is, so it must hold no quote or backslash.
    int run(const std::string& url) {
        int call = cobjs.new_row();
        std::string program = "var URL = '" + url + "';" + echo_script;
        js_call_context_run(1, 2, call, str(program.c_str()), str("ivrnode.js"));
        return call;
    }
};

}  // namespace

TEST_F(websocket_script_test, a_script_echoes_answers_the_ping_and_closes) {
    ASSERT_GT(port, 0);
    run("ws://127.0.0.1:" + std::to_string(port) + "/echo?x=1");
    // The client must be there as soon as the script has run, before any network event is served.
    ASSERT_EQ(websocket_clients().size(), 1u);
    // The server ends the TCP connection after the close exchange and waits to see ours end.
    python_peer::serve_until(service_group::websocket_client, [] {
        // Both ends have to be done: stopping at the script's own line could read ws.log before
        // the server has written its last one.
        return test_log::logged("ws closed") && python_peer::read_file("ws.log").find("closed") != std::string::npos;
    });
    EXPECT_TRUE(test_log::logged("ws open"));
    EXPECT_TRUE(test_log::logged("ws got echo:hello"));
    EXPECT_TRUE(test_log::logged("ws got echo:bye"));
    EXPECT_TRUE(test_log::logged("ws closed"));
    // After a close exchange the client stays in the map as closed, unlike after a refused
    // upgrade, which removes it.
    EXPECT_EQ(websocket_clients().begin()->second.state, websocket_closed);
    std::string log = python_peer::read_file("ws.log");
    // The query travels with the path, and the header marked secret still reaches the server with
    // its real value.
    EXPECT_NE(log.find("headers /echo?x=1 t0k"), std::string::npos) << log;
    EXPECT_NE(log.find("pong"), std::string::npos) << log;
    EXPECT_NE(log.find("got bye"), std::string::npos) << log;
    // Our close answer has no payload, so the server records no status code.
    EXPECT_NE(log.find("closed 1005"), std::string::npos) << log;
    // A header marked secret may go to the server, but its value must not show up in the
    // attachment of a log record.
    for (const log_record& r : log_buffer_global().records) EXPECT_EQ(text(r.attachment).find("t0k"), std::string::npos);
}

// A tenant's script reaches only servers outside the system: the loopback
// server never hears of it.
TEST_F(websocket_script_test, a_tenants_script_connects_only_outside_the_system) {
    ASSERT_GT(port, 0);
    int call = cobjs.new_row();
    // The call's domain and the last argument of js_call_context_run both name tenant 1. The
    // fixture's run() gives neither, so its scripts may connect to the loopback server.
    cobjs.set(call, cobj_col::domain, 1);
    std::string program = "var URL = 'ws://127.0.0.1:" + std::to_string(port) + "/echo';" + echo_script;
    js_call_context_run(1, 2, call, str(program.c_str()), str("ivrnode.js"), 1);
    auto refused = [] {
        for (const std::string& line : test_log::texts())
            if (line.find(": 127.0.0.1 is not outside the system; not connected") != std::string::npos) return true;
        return false;
    };
    python_peer::serve_until(service_group::websocket_client, refused);
    EXPECT_TRUE(refused());
    EXPECT_FALSE(test_log::logged("ws open"));
    // The server writes a headers line for every upgrade it does not refuse, so the missing line
    // shows that no request for /echo arrived.
    EXPECT_EQ(python_peer::read_file("ws.log").find("headers"), std::string::npos);
}

TEST_F(websocket_script_test, a_refused_upgrade_erases_the_client) {
    ASSERT_GT(port, 0);
    run("ws://127.0.0.1:" + std::to_string(port) + "/forbidden");
    python_peer::serve_until(service_group::websocket_client, [] { return websocket_clients().empty(); });
    EXPECT_TRUE(websocket_clients().empty());
    // The 403 comes before the connection is open, so the script hears of neither an open nor a
    // close.
    EXPECT_FALSE(test_log::logged("ws open"));
    EXPECT_FALSE(test_log::logged("ws closed"));
}

TEST_F(websocket_script_test, a_call_leaving_its_script_closes_its_clients) {
    ASSERT_GT(port, 0);
    int call = run("ws://127.0.0.1:" + std::to_string(port) + "/stay");
    python_peer::serve_until(service_group::websocket_client, [] { return test_log::logged("ws got echo:hello"); });
    ASSERT_TRUE(test_log::logged("ws open"));
    // The server gives /stay no special treatment, so the script has already sent bye. What counts
    // here is that the client leaves the map at once, with no further event served.
    js_call_context_remove(call);
    EXPECT_TRUE(websocket_clients().empty());
    // Sleeps for at most 2 seconds, 200 times 10 ms, without serving the client's events. Whatever
    // ends the connection must have left this side already; only the server process still has work
    // to do.
    for (int i = 0; i < 200 && python_peer::read_file("ws.log").find("closed") == std::string::npos; i++) usleep(10000);
    EXPECT_NE(python_peer::read_file("ws.log").find("closed"), std::string::npos) << python_peer::read_file("ws.log");
}

TEST_F(websocket_script_test, wss_echoes_over_tls) {
    // The script connects to an address, not a name, so the leaf needs the IP entry; the next test
    // has only a DNS name and fails.
    start_tls("DNS:ws.test,IP:127.0.0.1");
    ASSERT_GT(port, 0) << python_peer::read_file("peer.log");
    run("wss://127.0.0.1:" + std::to_string(port) + "/echo");
    // Over TLS the server's end of the connection waits for a close_notify
    // the TLS layer does not send: the test ends with the close exchange.
    python_peer::serve_until(service_group::websocket_client, [] { return test_log::logged("ws closed"); });
    EXPECT_TRUE(test_log::logged("ws got echo:bye")) << python_peer::read_file("ws.log");
    EXPECT_NE(python_peer::read_file("ws.log").find("got bye"), std::string::npos);
    EXPECT_NE(python_peer::read_file("ws.log").find("pong"), std::string::npos);
}

TEST_F(websocket_script_test, wss_to_a_server_of_another_name_is_closed) {
    start_tls("DNS:other.test");
    ASSERT_GT(port, 0) << python_peer::read_file("peer.log");
    run("wss://127.0.0.1:" + std::to_string(port) + "/echo");
    python_peer::serve_until(service_group::websocket_client, [] {
        // The emptiness check comes first because begin() of an empty map must not be
        // dereferenced.
        return !websocket_clients().empty() && websocket_clients().begin()->second.state == websocket_closed;
    });
    ASSERT_FALSE(websocket_clients().empty());
    EXPECT_EQ(websocket_clients().begin()->second.state, websocket_closed);
    EXPECT_FALSE(test_log::logged("ws open"));
}

TEST(websocket_client_test, urls_and_ids) {
    struct row {
        const char *url, *host, *path;
        bool secure;
    };
    const row rows[] = {{"wss://h.example.org", "h.example.org", "/", true},
                        {"ws://h:8080?x=1", "h:8080", "/?x=1", false},
                        {"ws://h/a?b=/c", "h", "/a?b=/c", false},
                        {"WS://h/", "", "", false},
                        {"http://h/", "", "", false}};
    int previous = 0;
    for (const row& r : rows) {
        int id = websocket_client_create(str("7"), 0, str(r.url), client_reach::any);
        EXPECT_GT(id, previous);
        previous = id;
        const websocket_client& c = websocket_clients().at(id);
        EXPECT_EQ(text(c.host), r.host) << r.url;
        EXPECT_EQ(text(c.path), r.path) << r.url;
        EXPECT_EQ(c.secure, r.secure) << r.url;
        websocket_client_erase(id);
    }
    // Every earlier client is erased by now, and the id still goes up by one: an id is not used
    // again, so a stale one cannot reach a newer client.
    int next = websocket_client_create(str("7"), 0, str("ws://h/"), client_reach::any);
    EXPECT_EQ(next, previous + 1);
    websocket_client_erase(next);
}

TEST(websocket_client_test, frames_in_pieces_and_over_the_limit) {
    static std::vector<std::string> messages;
    // The callback captures nothing and reaches the vector because it is static. That also keeps
    // it over a repeated run in the same process, hence the clear.
    messages.clear();
    int id = websocket_client_create(str("7"), 0, str("ws://h/"), client_reach::any);
    websocket_client_on_message(id, [](int, const str&, const str& m) { messages.push_back(text(m)); });
    // No server takes part: the state is set by hand, and the bytes go straight to on_data as if
    // the upgrade were done.
    websocket_clients().at(id).state = websocket_open;
    // 0x81 is a final text frame and 0x05 its length, but only two of the five bytes have come, so
    // nothing may be delivered yet.
    websocket_clients().at(id).on_data(str("\x81\x05he", 4));
    EXPECT_TRUE(messages.empty());
    // The first three bytes complete hello. Behind them, in the same piece, stands a whole
    // continuation frame (0x80) of one byte, so the reader has to go on after a finished frame.
    websocket_clients().at(id).on_data(str("llo\x80\x01x", 6));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "hello");
    // The continuation frame is not delivered; a length beyond 16 MiB ends the connection.
    websocket_clients().at(id).on_data(str("\x82\x7f\0\0\0\0\x7f\0\0\0", 10));
    // The length byte 0x7f announces an eight-byte length, here 0x7f000000 or 2130706432. The
    // header alone must end the connection, as no payload has come.
    EXPECT_EQ(websocket_clients().at(id).state, websocket_closed);
    EXPECT_EQ(messages.size(), 1u);
    websocket_client_erase(id);
    // The four key bytes repeat over the text: 0x61 to 0x64 with 1 to 4 each give 0x60, the
    // backquote, and the fifth byte takes the first key byte again, 0x65 with 1 giving 0x64, d.
    EXPECT_EQ(text(websocket_mask(str("abcd" "e", 5), str("\1\2\3\4", 4))), "````d");
}
