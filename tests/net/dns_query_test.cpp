// Queries against real servers on loopback: dnsmasq with host, SRV, NAPTR, TXT,
// CAA and CNAME records, and a hostile server in the test that answers with
// forged ids, wrong questions, foreign records and compression loops.
#include "dns_test_util.h"
#include <algorithm>
#include <set>

namespace dns_query_test {

using dns_test::advance;
using dns_test::calls;
using dns_test::ipv4_rdata;
using dns_test::message_builder;
using dns_test::pump_until;
using dns_test::text;

namespace {

const char* const peer_address = "127.0.53.1";
const char* const hostile_address = "127.0.53.2";

// Just past each resend delay. A resend arms the next one from the real clock,
// so a step past 4 seconds also runs every later resend.
const int64_t resend_step_us[] = {600000, 1100000, 2100000, 4100000};

// Starts a dnsmasq of its own for each test and points the resolver at it. Requests only queue
// work: nothing is received and no timer fires until the test calls pump_until or advance, so a
// test decides when answers and resends are seen.
class dns_query_test : public dns_test::resolver_fixture {
protected:
    dns_resolver& r = dns_resolver_instance();
    dns_test::dnsmasq_peer peer;

    void SetUp() override {
        resolver_fixture::SetUp();
        ASSERT_TRUE(dns_test::find_dnsmasq(peer.program));
        peer.address = peer_address;
        // The --local line makes dnsmasq answer for example.test from these records alone, so an
        // unknown name there yields a name error instead of being forwarded. Records live 600
        // seconds except short.example.test, whose own value of 1 lets a test outlive it.
        // ready.probe is the name the peer asks for to learn that the process is up.
        peer.records = {
            "--local=/example.test/",
            "--local-ttl=600",
            "--host-record=sip.example.test,192.0.2.10,2001:db8::10",
            "--host-record=multi.example.test,192.0.2.21",
            "--host-record=multi.example.test,192.0.2.22",
            "--host-record=short.example.test,192.0.2.99,1",
            "--host-record=ready.probe,192.0.2.1",
            "--cname=alias.example.test,sip.example.test",
            "--srv-host=_sip._udp.example.test,sip.example.test,5060,10,20",
            "--srv-host=_sip._udp.example.test,sip2.example.test,5070,20,0",
            "--naptr-record=example.test,10,100,S,SIP+D2U,,_sip._udp.example.test",
            "--txt-record=example.test,v=spf1 -all",
            "--caa-record=example.test,128,issue,ca.example.net",
        };
        // Has to come before use_server: peer.port is 0 until start() has found a port that
        // dnsmasq could bind.
        ASSERT_TRUE(peer.start()) << "dnsmasq did not start on " << peer_address << ":" << peer.port;
        use_server(peer_address, peer.port);
    }
    void TearDown() override {
        // Harmless in tests that have already stopped the peer, since stop() returns at once when
        // there is no child process.
        peer.stop();
        resolver_fixture::TearDown();
    }

    // Resolves through the peer and waits for the callback.
    std::string resolve(const std::string& name, int type, bool all = false) {
        // Counting from the present size, not from zero, lets one test call resolve several times
        // without clearing the list.
        size_t before = calls().size();
        r.request(str(name.c_str()), type, callback_argument(&dns_test::record_call, str(name.c_str())));
        EXPECT_TRUE(pump_until([&] { return calls().size() > before; })) << name;
        return cached(name, type, all);
    }
    // Sorts the pieces because the order of records within an answer is not fixed. A separator at
    // the end adds no empty piece: "b\na\n" gives a and b, and an empty value gives an empty list.
    static std::vector<std::string> lines(const std::string& value, char sep) {
        std::vector<std::string> out;
        size_t i = 0;
        while (i < value.size()) {
            size_t e = value.find(sep, i);
            if (e == std::string::npos) e = value.size();
            out.push_back(value.substr(i, e - i));
            i = e + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(dns_query_test, answers_of_every_type) {
    EXPECT_EQ(resolve("sip.example.test", dns_type_a), "192.0.2.10");
    EXPECT_EQ(resolve("sip.example.test", dns_type_aaaa), "[2001:db8::10]");
    // Asking for all addresses returns them joined by newlines; without the flag only the first
    // would come back.
    EXPECT_EQ(lines(resolve("multi.example.test", dns_type_a, true), '\n'),
              (std::vector<std::string>{"192.0.2.21", "192.0.2.22"}));
    std::string srv = resolve("_sip._udp.example.test", dns_type_srv);
    // dnsmasq takes target, port, priority and weight, while the resolver's text puts priority and
    // weight first: sip.example.test,5060,10,20 becomes "10 20 sip.example.test 5060". Each entry
    // ends in CR LF, so splitting at the newline leaves the "\r" on every piece.
    EXPECT_EQ(lines(srv, '\n'), (std::vector<std::string>{"10 20 sip.example.test 5060\r", "20 0 sip2.example.test 5070\r"}));
    // The empty regexp field of the NAPTR record is written as "-", which keeps the number of
    // space-separated fields constant.
    EXPECT_EQ(resolve("example.test", dns_type_naptr), "10 100 S SIP+D2U - _sip._udp.example.test\r\n");
    EXPECT_EQ(resolve("example.test", dns_type_txt), "v=spf1 -all");
    EXPECT_EQ(resolve("example.test", dns_type_caa), "128 issue \"ca.example.net\"");
    EXPECT_TRUE(logged_contains("DNS: Use DNS server 127.0.53.1"));
    EXPECT_TRUE(logged_contains("DNS: Request sip.example.test from server 127.0.53.1"));
    EXPECT_EQ(r.pending_count(), 0u);
}

TEST_F(dns_query_test, cname_is_followed) {
    EXPECT_EQ(resolve("alias.example.test", dns_type_a), "192.0.2.10");
    // The alias is stored as a CNAME entry of its own, besides the address found through it.
    EXPECT_EQ(cached("alias.example.test", dns_type_cname), "sip.example.test");
    EXPECT_EQ(text(r.follow_cname(str("alias.example.test"))), "sip.example.test");
}

TEST_F(dns_query_test, name_error_leaves_a_negative_entry) {
    EXPECT_EQ(resolve("nothere.example.test", dns_type_a), "");
    EXPECT_EQ(calls(), (std::vector<std::string>{"nothere.example.test"}));
}

TEST_F(dns_query_test, cached_answers_expire_and_are_asked_again) {
    EXPECT_EQ(resolve("short.example.test", dns_type_a), "192.0.2.99");
    // Expiry runs from the control timers, so handing them a time 2.1 seconds ahead ends the 1
    // second entry without sleeping.
    advance(2100000);
    EXPECT_EQ(cached("short.example.test", dns_type_a), "<none>");
    EXPECT_EQ(resolve("short.example.test", dns_type_a), "192.0.2.99");
}

TEST_F(dns_query_test, identical_requests_share_one_query) {
    r.request(str("sip.example.test"), dns_type_a, callback_argument(&dns_test::record_call, str("first")));
    // Capitals and the trailing dot vanish in normalisation, so this request has the same key, "A
    // sip.example.test", as the first and joins its query. The AAAA request differs in type and
    // needs a second one.
    r.request(str("SIP.example.test."), dns_type_a, callback_argument(&dns_test::record_call, str("second")));
    r.request(str("sip.example.test"), dns_type_aaaa, callback_argument(&dns_test::record_call, str("six")));
    EXPECT_EQ(r.pending_count(), 2u);
    EXPECT_NE(r.pending_id(str("A sip.example.test")), r.pending_id(str("AAAA sip.example.test")));
    EXPECT_TRUE(logged_contains("DNS: Pooling request for A sip.example.test"));
    ASSERT_TRUE(pump_until([] { return calls().size() == 3; }));
    // The A and AAAA answers may arrive in either order, so "six" is taken out before comparing.
    // The two callbacks sharing a query must run in the order they were added.
    std::vector<std::string> a_calls;
    for (const auto& c : calls())
        if (c != "six") a_calls.push_back(c);
    EXPECT_EQ(a_calls, (std::vector<std::string>{"first", "second"}));
    // A late duplicate of an answered query changes nothing.
    pump_until([] { return false; }, 100);
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(dns_query_test, empty_names_are_refused) {
    r.request(str(""), dns_type_a, callback_argument(&dns_test::record_call, str("empty")));
    EXPECT_EQ(r.pending_count(), 0u);
    EXPECT_TRUE(logged_contains("DNS: Cannot resolve empty DNS address"));
}

TEST_F(dns_query_test, unanswered_query_gives_up_after_seven_attempts) {
    // The resolver keeps the address and port of the stopped peer, so it goes on sending to a port
    // where nothing answers.
    peer.stop();
    r.request(str("sip.example.test"), dns_type_a, callback_argument(&dns_test::record_call, str("lost")));
    unsigned id = r.pending_id(str("A sip.example.test"));
    ASSERT_NE(id, 0u);
    // The first resends at 0.5, 1.5 and 3.5 seconds, one step each; the rest,
    // 4 seconds apart, run on in the last step.
    for (int i = 0; i < 3; i++) {
        // Steps do not add up: advance counts from the real clock each time, and a resend arms the
        // next from that clock too. The step of 1.1 seconds therefore has to clear only the 1
        // second delay set by the resend before it.
        advance(resend_step_us[i]);
        EXPECT_TRUE(r.is_pending(id)) << i;
    }
    advance(resend_step_us[3]);
    EXPECT_FALSE(r.is_pending(id));
    // Giving up also runs the callback, once, so the requester is not left waiting.
    EXPECT_EQ(calls(), (std::vector<std::string>{"lost"}));
    EXPECT_TRUE(logged_contains("DNS: 7 retry attempts failed for id " + std::to_string(id)));
    // No answer is not the same as a negative answer: nothing is stored, so a later request may
    // ask again.
    EXPECT_EQ(cached("sip.example.test", dns_type_a), "<none>");
}

TEST_F(dns_query_test, last_answer_serves_when_the_server_is_gone) {
    EXPECT_EQ(resolve("sip.example.test", dns_type_a), "192.0.2.10");
    // Last answers are counted apart from the cache. Removing the cache entry below forces a new
    // query but leaves this copy to fall back on.
    EXPECT_EQ(r.last_answer_count(), 1u);
    dns_resolver::unregister_entry(str("A sip.example.test"));
    peer.stop();
    r.request(str("sip.example.test"), dns_type_a, callback_argument(&dns_test::record_call, str("again")));
    // The four steps together use up all the attempts, as in the test of the unanswered query.
    for (int64_t step : resend_step_us) advance(step);
    EXPECT_TRUE(logged_contains("retry attempts failed for Id"));
    // After the failure the old address is back in the cache, so the callback finds a usable
    // value.
    EXPECT_EQ(cached("sip.example.test", dns_type_a), "192.0.2.10");
    EXPECT_EQ(calls().back(), "again");
}

TEST_F(dns_query_test, resend_reaches_a_restarted_server) {
    peer.stop();
    r.request(str("sip.example.test"), dns_type_a, callback_argument(&dns_test::record_call, str("late")));
    // A restart keeps the port found by the first start, so the resolver's setting still fits.
    // start() returns only once dnsmasq has answered a probe, so the resend below meets a running
    // server.
    ASSERT_TRUE(peer.start());
    advance(600000);   // the first resend, to every server of the list
    ASSERT_TRUE(pump_until([] { return !calls().empty(); }));
    EXPECT_EQ(cached("sip.example.test", dns_type_a), "192.0.2.10");
}

TEST_F(dns_query_test, query_ids_are_unpredictable) {
    // With no server to answer, all 200 queries stay pending and their ids can be compared while
    // in use together.
    peer.stop();
    std::vector<unsigned> ids;
    for (int i = 0; i < 200; i++) {
        std::string name = "n" + std::to_string(i) + ".example.test";
        r.request(str(name.c_str()), dns_type_a, callback_argument(&dns_test::record_call, str("x")));
        ids.push_back(r.pending_id(str(("A " + name).c_str())));
    }
    std::set<unsigned> distinct(ids.begin(), ids.end());
    // Answers are matched to queries by id, so two pending queries must not share one.
    EXPECT_EQ(distinct.size(), ids.size());
    EXPECT_EQ(distinct.count(0u), 0u);
    int steps_of_one = 0;
    // A plain counter would give 199 steps of one. With random 16-bit ids about 199/65536, or
    // 0.003, are expected, so a limit of 5 tells the two apart without chance failures.
    for (size_t i = 1; i < ids.size(); i++) steps_of_one += ids[i] == ids[i - 1] + 1;
    EXPECT_LT(steps_of_one, 5);
}

// Filled by both hooks below, so one list shows which hook ran and in what order. It outlives a
// test and has to be cleared before use.
std::vector<std::string>& dispatched() {
    static std::vector<std::string> list;
    return list;
}

void on_dispatch(const str& name, const str& type_text, const str& answer, const str& context) {
    dispatched().push_back(text(name) + "|" + text(type_text) + "|" + text(answer) + "|" + text(context));
}

void on_available(const str& type_and_name, const str& context) {
    dispatched().push_back("query:" + text(type_and_name) + "|" + text(context));
}

TEST_F(dns_query_test, resolve_then_call) {
    dispatched().clear();
    dns_result_dispatch.provide(on_dispatch);
    dns_query_continue.provide(on_available);
    // With the SRV record already cached, the call below dispatches the result before it returns,
    // which is why the list is checked without pumping.
    r.add_record(str("_sip._tcp.example.test"), str("0 0 pbx.example.test 5060\r\n"), 60, dns_type_srv, false);
    dns_resolve_then_call(str("_sip._tcp.example.test"), str("pc host:5060"), str("srv"));
    EXPECT_EQ(dispatched(),
              (std::vector<std::string>{"_sip._tcp.example.test|srv|0 0 pbx.example.test 5060\r\n|pc host:5060"}));
    EXPECT_EQ(r.pending_count(), 0u);
    // Nothing is cached for this name, so a query goes out and the other hook runs when the answer
    // arrives. It gets the type as the caller wrote it, in lower case, and the context unchanged.
    dns_resolve_then_call(str("alias.example.test"), str("email system"), str("aaaa"));
    ASSERT_TRUE(pump_until([] { return dispatched().size() == 2; }));
    EXPECT_EQ(dispatched().back(), "query:aaaa alias.example.test|email system");
    EXPECT_EQ(cached("alias.example.test", dns_type_aaaa), "[2001:db8::10]");
    // The hooks are global and would otherwise go on recording in later tests.
    dns_result_dispatch.provide(nullptr);
    dns_query_continue.provide(nullptr);
}

// A server in the test that reads the resolver's query and answers as it likes.
class dns_hostile_test : public dns_test::resolver_fixture {
protected:
    dns_resolver& r = dns_resolver_instance();
    int server = -1;
    int other = -1;   // same address, another port
    sockaddr_in resolver_address{};
    unsigned id = 0;

    // Leaves each test with one real query in flight: its id and the resolver's own address and
    // port are taken from the datagram, so a test can forge any part of the answer.
    void SetUp() override {
        resolver_fixture::SetUp();
        server = bound_socket(0);
        other = bound_socket(0);
        ASSERT_GE(server, 0);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        // Port 0 let the kernel choose, so the real port has to be read back before the resolver
        // can be told of it.
        getsockname(server, reinterpret_cast<sockaddr*>(&a), &n);
        use_server(hostile_address, ntohs(a.sin_port));
        r.request(str("www.example.test"), dns_type_a, callback_argument(&dns_test::record_call, str("www")));
        ASSERT_TRUE(net_test::wait_for(server, POLLIN));
        char buf[512];
        socklen_t from = sizeof resolver_address;
        ssize_t got = recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&resolver_address), &from);
        // 12 bytes is the fixed size of a DNS header; the id is its first two.
        ASSERT_GE(got, 12);
        // The id is in network byte order: 0x12 0x34 gives 0x1234. The casts stop a byte of 0x80
        // or more from being sign-extended and setting the upper bits.
        id = unsigned((unsigned char)buf[0]) << 8 | (unsigned char)buf[1];
        ASSERT_TRUE(r.is_pending(id));
    }
    void TearDown() override {
        if (server >= 0) close(server);
        if (other >= 0) close(other);
        resolver_fixture::TearDown();
    }
    static int bound_socket(int port) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, hostile_address, &a.sin_addr);
        a.sin_port = htons(uint16_t(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Sends a message from a socket and lets the resolver read it.
    void deliver(int from, const message_builder& m) {
        sendto(from, m.bytes.data(), m.bytes.size(), 0, reinterpret_cast<sockaddr*>(&resolver_address),
               sizeof resolver_address);
        ASSERT_TRUE(net_test::wait_for(r.socket_descriptor(false), POLLIN));
        // The socket counts one datagram served even when its content is then rejected, so this
        // holds for forged answers too.
        EXPECT_EQ(r.serve_socket(false), 1);
    }
    message_builder answer(unsigned with_id, const std::string& qname) const {
        message_builder m;
        // The flags 0x8180 mark a response with recursion desired and available and no error. The
        // same name goes into question and record, so a wrong name fails already at the question.
        m.header(int(with_id), 0x8180, 1, 1, 0, 0).question(qname, 1).record(qname, 1, 3600, ipv4_rdata(6, 6, 6, 6));
        return m;
    }
};

TEST_F(dns_hostile_test, forged_answers_are_ignored) {
    const struct {
        const char* what;
        int socket_kind;   // 0 the server asked, 1 another port
        unsigned id_delta;
        const char* qname;
    } cases[] = {
        {"wrong id", 0, 1, "www.example.test"},
        {"wrong question", 0, 0, "evil.example.test"},
        {"from a port that was not asked", 1, 0, "www.example.test"},
    };
    for (const auto& c : cases) {
        // Adds the delta but stays within 1 to 65535, so a forged id is never 0: with a delta of
        // 1, 1000 becomes 1001 and 65535 wraps to 1. A delta of 0 leaves the id as it is.
        unsigned forged = (id + c.id_delta - 1) % 65535 + 1;
        deliver(c.socket_kind == 0 ? server : other, answer(forged, c.qname));
        // The query must survive each forgery, as the next case and the genuine answer below rely
        // on the same one.
        EXPECT_TRUE(r.is_pending(id)) << c.what;
        EXPECT_EQ(r.cache_size(), 0u) << c.what;
        EXPECT_TRUE(calls().empty()) << c.what;
    }
    // The genuine answer still gets through.
    deliver(server, answer(id, "www.example.test"));
    EXPECT_FALSE(r.is_pending(id));
    EXPECT_EQ(cached("www.example.test", dns_type_a), "6.6.6.6");
    EXPECT_EQ(calls(), (std::vector<std::string>{"www"}));
    // A second copy of the answer finds nothing pending.
    dns_resolver::unregister_entry(str("A www.example.test"));
    // The cache entry was dropped first, so a second copy that got stored would show up as a cache
    // size of 1.
    deliver(server, answer(id, "www.example.test"));
    EXPECT_EQ(r.cache_size(), 0u);
}

TEST_F(dns_hostile_test, foreign_records_are_not_cached) {
    message_builder m;
    // Only the first record belongs to the name asked. The cdn record shares its parent domain,
    // and the last one is the target of that CNAME, so neither a common suffix nor a link from
    // another foreign record may let one in.
    m.header(int(id), 0x8180, 1, 4, 0, 0)
        .question("www.example.test", 1)
        .record("www.example.test", 1, 60, ipv4_rdata(192, 0, 2, 80))
        .record("bank.example.net", 1, 86400, ipv4_rdata(6, 6, 6, 6))
        .record("cdn.example.test", 5, 86400, dns_test::name_rdata("evil.example.net"))
        .record("evil.example.net", 1, 86400, ipv4_rdata(6, 6, 6, 7));
    // Id, question and sender are all right, so the message is accepted and the records are judged
    // one by one.
    deliver(server, m);
    EXPECT_FALSE(r.is_pending(id));
    EXPECT_EQ(cached("www.example.test", dns_type_a), "192.0.2.80");
    EXPECT_EQ(cached("bank.example.net", dns_type_a), "<none>");
    EXPECT_EQ(cached("cdn.example.test", dns_type_cname), "<none>");
    EXPECT_EQ(cached("evil.example.net", dns_type_a), "<none>");
}

TEST_F(dns_hostile_test, compression_loop_ends_the_message) {
    message_builder m;
    m.header(int(id), 0x8180, 1, 1, 0, 0).question("www.example.test", 1);
    // The owner name of the record starts here, and the pointer written next refers to this same
    // offset. The header takes 12 bytes, the name 18, type and class 4, so the offset is 34 and
    // the bytes are C0 22: a name that leads back to itself for ever.
    int at = int(m.bytes.size());
    m.u8(0xC0 | (at >> 8)).u8(at & 0xFF).u16(1).u16(1).u32(60).u16(4).raw(ipv4_rdata(6, 6, 6, 6));
    deliver(server, m);
    EXPECT_FALSE(r.is_pending(id));
    EXPECT_EQ(cached("www.example.test", dns_type_a), "");   // answered with nothing usable
    // The single entry is the negative one for the name asked; the address behind the loop was not
    // stored.
    EXPECT_EQ(r.cache_size(), 1u);
}

}  // namespace

}  // namespace dns_query_test
