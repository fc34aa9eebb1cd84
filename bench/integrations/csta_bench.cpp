// CSTA requests parsed to their name and parameters per CPU-second (MonitorStart,
// SetForwarding and MakeCall frames) against libxml2 reading the same frames
// and walking their children by local name; and the share of one core that
// 500 monitored extensions taking 20 calls a second cost, each call giving
// Delivered, Established and ConnectionCleared to two monitors, framed and
// written to a socket, against a budget of 5 %.
#include "bench/core/pool_locks.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/dialog_state.h"
#include "core/log.h"
#include "core/str.h"
#include "integrations/csta/csta_events.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_monitors.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "net/ip_port.h"
#include "net/tcp_listener.h"
#include "net/tcp_socket.h"
#include "web/http_connections.h"
#include "web/web_session.h"
#include <cstdio>
#include <cstdlib>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs two measurements in one process. The first wraps the three request texts in frames, checks
// that both readers reach the same byte count on each frame, and then times one reader against the
// other. The second sets up two sessions on real sockets and 500 extensions that both sessions
// monitor, then times the notifier on three dialog states per call while threads drain the far
// ends. The sockets are shut down before the threads are joined, because each thread runs until
// its stream ends.
const char* const requests[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MonitorStart xmlns=\"http://www.ecma-international.org/standards/"
    "ecma-323/csta/ed4\"><monitorObject><deviceObject>201@pbx.example.com</deviceObject></monitorObject>"
    "<requestedMonitorMediaClass><voice>true</voice><im>true</im></requestedMonitorMediaClass>"
    "<reportStatus>true</reportStatus></MonitorStart>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><csta:SetForwarding xmlns:csta=\"http://www.ecma-international.org/"
    "standards/ecma-323/csta/ed4\"><csta:device>201</csta:device><csta:forwardingType>forwardNoAns"
    "</csta:forwardingType><csta:forwardDN>+4930123456</csta:forwardDN><csta:activateForward>true"
    "</csta:activateForward><csta:ringCount>3</csta:ringCount></csta:SetForwarding>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MakeCall xmlns=\"http://www.ecma-international.org/standards/"
    "ecma-323/csta/ed4\"><callingDevice>201@pbx.example.com</callingDevice><calledDirectoryNumber>"
    "+49 30 1234 &amp; 5</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>",
};

// Both readers skip the first 8 bytes of every frame made here, so they depend on csta_frame
// putting a header of exactly that length before the XML.
std::vector<str> frames() {
    std::vector<str> out;
    for (const char* r : requests) out.push_back(csta_frame(str("0001"), str(r)));
    return out;
}

// Name and parameters: the lower-cased root name and each leaf's text.
size_t ours_parse(const str& frame) {
    str tag, content;
    csta_root(frame.substr(8), tag, content);
    size_t n = size_t(csta_name(tag).length());
    // An element whose raw content holds a '<' has children of its own and is left out, which
    // matches the leaf test in walk.
    for (const csta_child& c : csta_children(content))
        if (!c.raw.contains('<')) n += size_t(c.name.length() + c.text().length());
    return n;
}

// libxml2 splits off a prefix that is declared; the colon test covers a name that still carries
// one.
const char* local(const xmlChar* name) {
    const char* s = reinterpret_cast<const char*>(name);
    const char* colon = strchr(s, ':');
    return colon ? colon + 1 : s;
}

// Adds the lengths of name and text for each leaf below the node, descending through elements that
// have element children. For the SetForwarding frame the root name gives 13 and the five leaves 9,
// 26, 20, 19 and 10, so the total is 97.
void walk(xmlNode* node, size_t& n) {
    for (xmlNode* c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        bool leaf = true;
        for (xmlNode* g = c->children; g; g = g->next)
            if (g->type == XML_ELEMENT_NODE) leaf = false;
        if (leaf) {
            // The content comes back with entities decoded, so "&amp;" counts as one byte, and as
            // a copy that has to be released with xmlFree.
            xmlChar* text = xmlNodeGetContent(c);
            std::string lower(local(c->name));
            for (char& ch : lower) ch = char(tolower(ch));
            n += lower.size() + strlen(reinterpret_cast<const char*>(text));
            xmlFree(text);
        } else {
            walk(c, n);
        }
    }
}

size_t peer_parse(const str& frame) {
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while it parses.
    xmlDoc* doc = xmlReadMemory(frame.data() + 8, frame.length() - 8, nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) return 0;
    xmlNode* root = xmlDocGetRootElement(doc);
    std::string name(local(root->name));
    for (char& ch : name) ch = char(tolower(ch));
    size_t n = name.size();
    walk(root, n);
    xmlFreeDoc(doc);
    return n;
}

// Builds a dialog_info with a single dialog; the calls made with the same cid describe successive
// states of one call.
dialog_info state(const str& cid, uint32_t s) {
    dialog_info info;
    dialog_info_entry e;
    e.cid = cid;
    e.state = s;
    e.dir = str("recipient");
    e.local.identity = str("sip:201@pbx.example.com");
    e.remote.identity = str("sip:+4930123456@pbx.example.com");
    info.dialogs.push_back(e);
    return info;
}

}  // namespace

int main() {
    bench::lock_pool_for_threads();
    std::string folder = bench::scratch_installation("quilm_csta_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");
    csta_init();

    std::vector<str> input = frames();
    // Only the summed lengths are compared, which shows that both sides visit the same names and
    // texts before any time is taken.
    for (const str& f : input)
        if (ours_parse(f) != peer_parse(f)) {
            fprintf(stderr, "csta_bench: the readers disagree\n");
            return 1;
        }
    // Collects every result so that the parsing cannot be optimised away; the exit status depends
    // on it too.
    size_t sink_n = 0;
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++)
            for (const str& f : input) sink_n += ours_parse(f);
    });
    double peer = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++)
            for (const str& f : input) sink_n += peer_parse(f);
    });
    // One timed operation reads all three frames, hence the factor 3 on both sides.
    bench::print_ratio("csta_request_parse", ours * 3, "libxml2", peer * 3, "requests/cpu-s", 1);

    // Two sessions on two loopback connections whose far ends a thread drains.
    int tenant = account_rows::add_tenant("pbx.example.com");
    // The address contains zero bytes, so its length is passed explicitly; read as a C string it
    // would end after the first byte.
    str loopback("\x7f\0\0\x01", 4);
    tcp_listener listener;
    if (!listener.open(0, loopback)) bench::fail("no listener on 127.0.0.1");
    tcp_socket clients[2];
    std::vector<std::thread> readers;
    str sessions[2];
    for (int k = 0; k < 2; k++) {
        clients[k].connect(ip_port(loopback, listener.port()));
        pollfd p{listener.descriptor(), POLLIN, 0};
        // Covers both a timeout and a poll error, so accept is reached only with a connection
        // waiting.
        if (poll(&p, 1, 5000) <= 0) bench::fail("a session's connection was not accepted within 5 s");
        tcp_connection* c = tcp_connection_create();
        c->kind = connection_kind::csta;
        listener.accept(c->socket);
        int far = clients[k].descriptor();
        // The descriptor is captured by value because the variable ends with this pass of the
        // loop, while the thread lives on.
        readers.emplace_back([far] {
            std::vector<char> buf(1 << 16);
            // Without a reader the socket buffers would fill up and hold back the writing side.
            // The loop ends when read returns 0 or an error.
            while (read(far, buf.data(), buf.size()) > 0) {
            }
        });
        sessions[k] = web_session_new_key();
        web_session& s = web_sessions()[web_session_store_key(sessions[k])];
        s.key = sessions[k];
        s.attributes[str("domain")] = str(tenant);
        s.attributes[str("tcp_socket")] = str(c->id);
    }
    std::vector<int> accounts;
    for (int i = 0; i < 500; i++) {
        std::string name = std::to_string(1000 + i);
        int a = account_rows::add_extension(tenant, name.c_str(), "pw");
        accounts.push_back(a);
        // Each extension gets one monitor row per session, 1,000 rows in all, so every state
        // change has two receivers.
        for (int k = 0; k < 2; k++) {
            int m = csta_sessions.new_row();
            csta_sessions.set(m, str("i"), sessions[k]);
            csta_sessions.set(m, str("u"), str(a));
            csta_sessions.set(m, str("d"), str(name.c_str()));
        }
    }
    // Lives outside the timed function so that numbering continues when it is run again. Call 503
    // uses accounts[3] and the id "call-503", and no id occurs twice.
    long call = 0;
    double us = bench::cpu_us_per_operation([&](long n) {
        for (long i = 0; i < n; i++) {
            int a = accounts[size_t(call % 500)];
            str cid = str("call-") + str(call++);
            csta_notify_extension_state(tenant, a, state(cid, dialog_state_early));
            csta_notify_extension_state(tenant, a, state(cid, dialog_state_confirmed));
            csta_notify_extension_state(tenant, a, state(cid, dialog_state_terminated));
        }
    });
    // Microseconds per call times 20 calls a second, over a million, is the share of a core: 500
    // us gives 0.01, and the budget of 0.05 is reached at 2,500 us.
    bench::print_budget("csta_event_fanout", us * 20 / 1e6, 0.05, "core-share");
    http_requests_clear();
    // Ends the blocked reads so that the threads leave their loops; the joins below would
    // otherwise wait forever.
    for (int k = 0; k < 2; k++) shutdown(clients[k].descriptor(), SHUT_RDWR);
    for (std::thread& t : readers) t.join();
    return sink_n == 0;
}
