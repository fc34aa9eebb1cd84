// Query messages, name reading with compression, and the processing of crafted
// responses: what is stored, what is refused, negative answers.
#include "dns_test_util.h"

namespace dns_message_test {

using dns_test::advance;
using dns_test::ipv4_rdata;
using dns_test::message_builder;
using dns_test::name_rdata;
using dns_test::text;

namespace {

std::string bytes_of(const str& s) { return text(s); }

// Pairs queries in flight with hand-made answers. parse_response accepts an answer only under the
// id of a pending query, so tests call start() first and build the response with the id it
// returns.
class dns_message_test : public dns_test::resolver_fixture {
protected:
    dns_resolver& r = dns_resolver_instance();

    // A query in flight without any server: nothing is sent, and its id is known.
    unsigned start(const std::string& name, int type) {
        // The id is found through the pending query's key: the record type's name, a space and the
        // queried name.
        r.request(str(name.c_str()), type, callback_argument(&dns_test::record_call, str(name.c_str())));
        return r.pending_id(dns_record_type_name(type) + str(" ") + str(name.c_str()));
    }
    // Flags 0x8180 mark a response with recursion desired and available; rcode goes into the low
    // four bits. an and ns only fill the header counts, so the caller must append that many
    // records.
    static message_builder response(unsigned id, int rcode, const std::string& qname, int qtype, int an, int ns) {
        message_builder m;
        m.header(int(id), 0x8180 | rcode, 1, an, ns, 0).question(qname, qtype);
        return m;
    }
    // The numbers after the two names are serial, refresh, retry, expire and minimum. Only the
    // minimum matters to these tests.
    static std::string soa_rdata(const std::string& zone, uint32_t minimum) {
        message_builder m;
        m.name("ns." + zone).name("admin." + zone).u32(1).u32(7200).u32(900).u32(86400).u32(minimum);
        return m.bytes;
    }
};

TEST_F(dns_message_test, query_bytes) {
    str q = dns_build_query(str("Host.Corp."), 258, dns_type_aaaa);
    // Id 258 is sent as bytes 1, 2, and the next pair, 1, 0, asks for recursion. The name is
    // lowercased and its final dot adds no extra label. Type 28 and class 1 close the message.
    std::string expect = {1, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4, 'h', 'o', 's', 't', 4, 'c', 'o', 'r', 'p', 0, 0, 28, 0, 1};
    EXPECT_EQ(bytes_of(q), expect);
    // A CNAME query is sent as type 1, so the server returns the alias together with the
    // addresses. The unknown type 42 also falls back to 1.
    const struct {
        int type;
        int qtype;
    } types[] = {{dns_type_a, 1},    {dns_type_srv, 33}, {dns_type_cname, 1}, {dns_type_naptr, 35},
                 {dns_type_txt, 16}, {dns_type_aaaa, 28}, {dns_type_caa, 257}, {42, 1}};
    for (const auto& t : types) {
        std::string b = bytes_of(dns_build_query(str("a.b"), 1, t.type));
        // The last two bytes are the class, so the type is in the two before them, high byte
        // first: 1 and 1 give 257.
        EXPECT_EQ((unsigned char)b[b.size() - 4] * 256 + (unsigned char)b[b.size() - 3], t.qtype) << t.type;
    }
    // Runs of dots count as one; a label over 63 bytes cannot be sent.
    EXPECT_EQ(bytes_of(dns_build_query(str("..a..b"), 1, dns_type_a)).substr(12, 5), std::string({1, 'a', 1, 'b', 0}));
    // A length byte has six bits for the length, as its top two mark a pointer. A longer label
    // gives an empty query rather than a shortened name.
    EXPECT_TRUE(dns_build_query(str(std::string(64, 'x').c_str()), 1, dns_type_a).empty());
}

TEST_F(dns_message_test, names_with_pointers_end) {
    // Twelve bytes stand in for the header, so body offsets start at 12, which pointers write as
    // C0 0C.
    const std::string header(12, '\0');
    // end is where reading continues after the name, not where a pointer led. In "label then loop"
    // the label fills 12 to 15 and the pointer 16 and 17, so end is 18. In the last case end is 19
    // although the message has 15 bytes: a caller must compare the position with the message
    // length before reading on.
    const struct {
        const char* what;
        std::string body;   // from offset 12
        const char* name;
        int end;
    } cases[] = {
        {"plain", std::string("\3www\7example\3com\0", 17), "www.example.com", 29},
        {"pointer to itself", std::string("\xC0\x0C", 2), "", 14},
        {"forward pointer", std::string("\xC0\x0E\3abc\0", 7), "", 14},
        {"label then loop", std::string("\3abc\xC0\x0C", 6), "abc", 18},
        {"past the end", std::string("\5ab", 3), "ab", 19},
    };
    for (const auto& c : cases) {
        // The length is passed explicitly because the bodies contain zero bytes.
        str m((header + c.body).data(), int(header.size() + c.body.size()));
        int pos = 12;
        EXPECT_EQ(text(dns_read_name(m, pos)), c.name) << c.what;
        EXPECT_EQ(pos, c.end) << c.what;
    }
    // Two pointers that lead to each other, read from the second.
    std::string loop = header + std::string("\xC0\x0E\xC0\x0C", 4);
    str m(loop.data(), int(loop.size()));
    // The pointer at 14 leads back to 12, and the one there leads forward to 14, which ends the
    // name.
    int pos = 14;
    EXPECT_EQ(text(dns_read_name(m, pos)), "");
    EXPECT_EQ(pos, 16);
    // A valid backward chain: "com" at 12, "example" + pointer at 17, "www" + pointer at 27.
    std::string chain = header + std::string("\3com\0\7example\xC0\x0C\3www\xC0\x11", 22);
    str c(chain.data(), int(chain.size()));
    // Reading starts at "www" and jumps back to 17, then to 12. The position still ends just
    // behind the first pointer met, at 31 plus 2.
    pos = 27;
    EXPECT_EQ(text(dns_read_name(c, pos)), "www.example.com");
    EXPECT_EQ(pos, 33);
    // A name never grows past 256 bytes.
    std::string longname = header;
    // Ten labels of 63 bytes would give 639 characters with their dots. The text is cut at 256,
    // yet the position moves past the whole name.
    for (int i = 0; i < 10; i++) longname += char(63) + std::string(63, 'a');
    longname += '\0';
    str l(longname.data(), int(longname.size()));
    pos = 12;
    EXPECT_EQ(dns_read_name(l, pos).length(), 256);
    EXPECT_EQ(pos, int(longname.size()));
    // Reading ends after 128 labels, more than a name of 255 bytes holds: a
    // long chain of labels is not walked to its end by every name pointing at it.
    std::string many = header;
    for (int i = 0; i < 300; i++) many += std::string("\1a", 2);
    many += '\0';
    str mm(many.data(), int(many.size()));
    pos = 12;
    // 128 letters with 127 dots between them make 255. The position stops after those 128 labels,
    // inside the chain and not at its end.
    EXPECT_EQ(dns_read_name(mm, pos).length(), 255);
    EXPECT_EQ(pos, 12 + 128 * 2);
    EXPECT_FALSE(dns_name_is_valid(str()));
    EXPECT_FALSE(dns_name_is_valid(str("a\xC0")));
    EXPECT_TRUE(dns_name_is_valid(str("a.b")));
}

TEST_F(dns_message_test, cname_and_addresses_replace_stale_values) {
    // An older address that the answer has to displace. The two new ones must replace it as a set,
    // without the second pushing out the first.
    r.add_record(str("target.example.com"), str("198.51.100.1"), 600, dns_type_a, false);
    unsigned id = start("www.example.com", dns_type_a);
    ASSERT_NE(id, 0u);
    message_builder m = response(id, 0, "www.example.com", 1, 3, 0);
    m.record("www.example.com", 5, 300, name_rdata("target.example.com"))
        .record("target.example.com", 1, 60, ipv4_rdata(192, 0, 2, 1))
        .record("target.example.com", 1, 60, ipv4_rdata(192, 0, 2, 2));
    EXPECT_TRUE(r.parse_response(m.build(), id));
    EXPECT_EQ(cached("www.example.com", dns_type_cname), "target.example.com");
    // With true as third argument all stored values are listed. Without it one value comes back,
    // and the lookup for www below reaches it through the stored alias.
    EXPECT_EQ(cached("target.example.com", dns_type_a, true), "192.0.2.1\n192.0.2.2");
    EXPECT_EQ(cached("www.example.com", dns_type_a), "192.0.2.1");
}

TEST_F(dns_message_test, srv_naptr_caa_txt_values) {
    unsigned id = start("_sip._udp.example.com", dns_type_srv);
    message_builder srv = response(id, 0, "_sip._udp.example.com", 33, 3, 0);
    message_builder d1, d2, d3;
    // On the wire the port comes before the target; the stored text has it last. The third record
    // has port 0 and is left out with a log line.
    d1.u16(10).u16(20).u16(5060).name("a.example.com");
    d2.u16(20).u16(0).u16(5070).name("b.example.com");
    d3.u16(30).u16(0).u16(0).name("c.example.com");
    srv.record("_sip._udp.example.com", 33, 300, d1.bytes)
        .record("_sip._udp.example.com", 33, 120, d2.bytes)
        .record("_sip._udp.example.com", 33, 60, d3.bytes);
    EXPECT_TRUE(r.parse_response(srv.build(), id));
    EXPECT_EQ(cached("_sip._udp.example.com", dns_type_srv), "10 20 a.example.com 5060\r\n20 0 b.example.com 5070\r\n");
    EXPECT_TRUE(logged_contains("Received DNS SRV answer with port set to zero for domain _sip._udp.example.com"));
    // The two accepted records have 300 and 120 seconds and share one entry, which keeps the
    // smaller value. The 60 of the refused record does not count.
    EXPECT_NE(text(r.to_json()).find("\"duration\":120"), std::string::npos);

    id = start("example.com", dns_type_naptr);
    message_builder naptr = response(id, 0, "example.com", 35, 1, 0);
    message_builder n1;
    // Order and preference are followed by three strings, each with a length byte: flags, service
    // and regular expression. The empty ones appear as "-" in the stored text.
    n1.u16(10).u16(100).u8(0).u8(7).raw("SIP+D2U").u8(0).name("_sip._udp.example.com");
    naptr.record("example.com", 35, 300, n1.bytes);
    EXPECT_TRUE(r.parse_response(naptr.build(), id));
    EXPECT_EQ(cached("example.com", dns_type_naptr), "10 100 - SIP+D2U - _sip._udp.example.com\r\n");

    id = start("example.com", dns_type_caa);
    message_builder caa = response(id, 0, "example.com", 257, 1, 0);
    // Flags 0x80 are stored as 128. Only the tag has a length byte; the value is whatever remains
    // of the record.
    caa.record("example.com", 257, 300, std::string("\x80\x05issueca.example.net", 21));
    EXPECT_TRUE(r.parse_response(caa.build(), id));
    EXPECT_EQ(cached("example.com", dns_type_caa), "128 issue \"ca.example.net\"");

    id = start("example.com", dns_type_txt);
    message_builder txt = response(id, 0, "example.com", 16, 1, 0);
    // The record holds two strings, of 11 and 3 bytes, and only the first is kept.
    txt.record("example.com", 16, 300, std::string("\x0bv=spf1 -all\x03two", 16));
    EXPECT_TRUE(r.parse_response(txt.build(), id));
    EXPECT_EQ(cached("example.com", dns_type_txt), "v=spf1 -all");
}

TEST_F(dns_message_test, negative_answers_follow_the_soa_minimum) {
    // The duration is the smaller of the SOA record's TTL and its minimum field: 3600 and 300 give
    // 300, 100 and 300 give 100. Without an SOA, or with one whose zone does not contain the name,
    // it is 60.
    const struct {
        const char* what;
        int rcode;
        const char* soa_owner;   // nullptr: no authority record
        uint32_t soa_ttl;
        uint32_t minimum;
        int expect;
    } cases[] = {
        {"name error without SOA", 3, nullptr, 0, 0, 60},
        {"SOA minimum below its TTL", 3, "example.com", 3600, 300, 300},
        {"SOA TTL below its minimum", 3, "example.com", 100, 300, 100},
        {"no data, SOA of the zone", 0, "example.com", 3600, 900, 900},
        {"SOA of an unrelated zone", 3, "attacker.test", 3600, 86400, 60},
        {"server failure", 2, nullptr, 0, 0, 60},
        {"refused", 5, nullptr, 0, 0, 60},
    };
    // Numbers the names so that each case has a query and a cache entry of its own.
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "missing" + std::to_string(n++) + ".example.com";
        unsigned id = start(name, dns_type_a);
        message_builder m = response(id, c.rcode, name, 1, 0, c.soa_owner ? 1 : 0);
        if (c.soa_owner) m.record(c.soa_owner, 6, c.soa_ttl, soa_rdata(c.soa_owner, c.minimum));
        // Server failure and refusal are also accepted as answers and stored as negative ones.
        // Only the format error in the next test is turned away.
        EXPECT_TRUE(r.parse_response(m.build(), id)) << c.what;
        EXPECT_EQ(cached(name, dns_type_a), "") << c.what;
        std::string json = text(r.to_json());
        std::string entry = "\"name\":\"" + name + "\",\"value\":\"\",\"duration\":" + std::to_string(c.expect) + "}";
        EXPECT_NE(json.find(entry), std::string::npos) << c.what << " " << json;
    }
}

TEST_F(dns_message_test, responses_that_are_no_answer_to_the_query_are_refused) {
    unsigned id = start("www.example.com", dns_type_a);
    // Each message carries the id of the pending query, apart from the one too short to hold a
    // header, so the id alone does not get an answer accepted.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"another question name",
         response(id, 0, "evil.example.com", 1, 1, 0).record("evil.example.com", 1, 60, ipv4_rdata(6, 6, 6, 6)).bytes},
        {"another question type", response(id, 0, "www.example.com", 28, 0, 0).bytes},
        {"no question", message_builder().header(int(id), 0x8180, 0, 0, 0, 0).bytes},
        {"two questions", message_builder()
                              .header(int(id), 0x8180, 2, 0, 0, 0)
                              .question("www.example.com", 1)
                              .question("www.example.com", 1)
                              .bytes},
        {"a query, not a response", message_builder().header(int(id), 0x0100, 1, 0, 0, 0).question("www.example.com", 1).bytes},
        {"format error", response(id, 1, "www.example.com", 1, 0, 0).bytes},
        {"short message", std::string("\x81\x80\x00", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(r.parse_response(str(c.bytes.data(), int(c.bytes.size())), id)) << c.what;
        // The query must stay in flight, so that a proper answer arriving later can still complete
        // it.
        EXPECT_TRUE(r.is_pending(id)) << c.what;
    }
    EXPECT_EQ(r.cache_size(), 0u);
    // An id with no query in flight is no answer either.
    unsigned other = id == 65535 ? 1 : id + 1;
    // 65535 is followed by 1, which keeps the id within 16 bits and away from 0.
    ASSERT_FALSE(r.is_pending(other));
    // Well formed and with the right question, so only the unknown id can be the reason for
    // refusing it.
    std::string fine = response(other, 0, "www.example.com", 1, 0, 0).bytes;
    EXPECT_FALSE(r.parse_response(str(fine.data(), int(fine.size())), other));
}

TEST_F(dns_message_test, records_outside_the_question_chain_are_dropped) {
    unsigned id = start("www.example.com", dns_type_a);
    // Only the first of the six records belongs to the question. A shared parent domain is not
    // enough, as mail.example.com shows, and evil.example.net is not admitted through an alias
    // that was itself dropped.
    message_builder m = response(id, 0, "www.example.com", 1, 6, 0);
    m.record("www.example.com", 1, 60, ipv4_rdata(192, 0, 2, 1))
        .record("bank.example.net", 1, 86400, ipv4_rdata(6, 6, 6, 6))
        .record("mail.example.com", 5, 86400, name_rdata("evil.example.net"))
        .record("evil.example.net", 1, 86400, ipv4_rdata(6, 6, 6, 7))
        .record("bank.example.net", 16, 86400, std::string("\x04evil", 5))
        .record("bank.example.net", 257, 86400, std::string("\x00\x05issueevil.test", 16));
    EXPECT_TRUE(r.parse_response(m.build(), id));
    EXPECT_EQ(cached("www.example.com", dns_type_a), "192.0.2.1");
    EXPECT_EQ(cached("bank.example.net", dns_type_a), "<none>");
    EXPECT_EQ(cached("mail.example.com", dns_type_cname), "<none>");
    EXPECT_EQ(cached("evil.example.net", dns_type_a), "<none>");
    EXPECT_EQ(cached("bank.example.net", dns_type_txt), "<none>");
    EXPECT_EQ(cached("bank.example.net", dns_type_caa), "<none>");
    EXPECT_EQ(r.cache_size(), 1u);
    EXPECT_TRUE(logged_contains("DNS: Ignoring record for bank.example.net outside the question"));
}

TEST_F(dns_message_test, long_and_looping_cname_chains_stop) {
    unsigned id = start("c0.example.com", dns_type_a);
    // Twelve aliases lead from c0 to c12, and the address makes the thirteenth record. The first
    // eight, c0 to c7, are stored; the rest no longer count as part of the chain, so the address
    // is dropped too.
    message_builder m = response(id, 0, "c0.example.com", 1, 13, 0);
    for (int i = 0; i < 12; i++)
        m.record("c" + std::to_string(i) + ".example.com", 5, 60, name_rdata("c" + std::to_string(i + 1) + ".example.com"));
    m.record("c12.example.com", 1, 60, ipv4_rdata(192, 0, 2, 12));
    EXPECT_TRUE(r.parse_response(m.build(), id));
    EXPECT_EQ(cached("c7.example.com", dns_type_cname), "c8.example.com");
    EXPECT_EQ(cached("c8.example.com", dns_type_cname), "<none>");   // beyond the chain limit
    EXPECT_EQ(cached("c12.example.com", dns_type_a), "<none>");

    id = start("loop.example.com", dns_type_a);
    message_builder l = response(id, 0, "loop.example.com", 1, 2, 0);
    l.record("loop.example.com", 5, 60, name_rdata("pool.example.com"))
        .record("pool.example.com", 5, 60, name_rdata("loop.example.com"));
    EXPECT_TRUE(r.parse_response(l.build(), id));
    // Neither alias leads to an address, so the lookup has to give up instead of going round
    // between the two names.
    EXPECT_EQ(cached("loop.example.com", dns_type_a), "<none>");
}

TEST_F(dns_message_test, compression_loops_in_records_do_not_hang) {
    unsigned id = start("www.example.com", dns_type_a);
    message_builder m = response(id, 0, "www.example.com", 1, 2, 0);
    // The offset at which the next byte will be written, so a pointer with this value leads to
    // itself. Pointers have 14 bits for an offset, six of them in the first byte.
    int loop_at = int(m.bytes.size());
    // An owner that is a pointer to itself, then a record whose RDATA name loops.
    m.u8(0xC0 | (loop_at >> 8)).u8(loop_at & 0xFF).u16(1).u16(1).u32(60).u16(4).raw(ipv4_rdata(6, 6, 6, 6));
    // The owner points to offset 12, the question's name, so this record belongs to the question.
    // Only the alias target inside it loops.
    m.u8(0xC0).u8(12).u16(5).u16(1).u32(60).u16(2);
    int rdata_at = int(m.bytes.size());
    m.u8(0xC0 | (rdata_at >> 8)).u8(rdata_at & 0xFF);
    EXPECT_TRUE(r.parse_response(m.build(), id));
    EXPECT_EQ(r.cache_size(), 1u);   // only the negative entry for the question
    EXPECT_EQ(cached("www.example.com", dns_type_a), "");
}

// 2,000 records whose owners all point into one chain of 15,000 labels:
// each owner is read as its first 128 labels, so the message costs about as
// much as its size, and none of those records is taken.
TEST_F(dns_message_test, owners_pointing_into_a_long_label_chain) {
    // Keeps the thousands of ignored records from filling the log.
    log_set_level(log_dns, str("0"));
    unsigned id = start("www.example.com", dns_type_a);
    const int chain = 30000;
    const int records = 2000;
    message_builder m = response(id, 0, "www.example.com", 1, records + 1, 0);
    // The label chain travels as the data of a record of type 99, which is skipped as a whole. Its
    // length is 30000 bytes of labels plus the closing zero.
    m.u8(0xC0).u8(12).u16(99).u16(1).u32(60).u16(chain + 1);
    int chain_at = int(m.bytes.size());
    for (int i = 0; i < chain / 2; i++) m.u8(1).u8('a');
    m.u8(0);
    for (int i = 0; i < records; i++)
        m.u8(0xC0 | (chain_at >> 8)).u8(chain_at & 0xFF).u16(1).u16(1).u32(60).u16(4).raw(ipv4_rdata(6, 6, 6, 6));
    // Each of the 2000 records takes 16 bytes. With the chain and the start of the message that
    // makes about 62000, within the 16-bit limit on message size.
    ASSERT_LT(m.bytes.size(), 65536u);
    EXPECT_TRUE(r.parse_response(m.build(), id));
    EXPECT_EQ(r.cache_size(), 1u);   // only the negative entry for the question
    EXPECT_EQ(cached("www.example.com", dns_type_a), "");
}

TEST_F(dns_message_test, truncated_responses_are_processed) {
    unsigned id = start("www.example.com", dns_type_a);
    message_builder m;
    // 0x8380 is the usual 0x8180 with the truncation bit 0x0200 added. The records that did arrive
    // are used all the same.
    m.header(int(id), 0x8380, 1, 1, 0, 0).question("www.example.com", 1).record("www.example.com", 1, 60,
                                                                               ipv4_rdata(192, 0, 2, 1));
    EXPECT_TRUE(r.parse_response(m.build(), id));
    EXPECT_EQ(cached("www.example.com", dns_type_a), "192.0.2.1");
    // 61 seconds in microseconds, one more than the record's TTL. The entry is then gone, not
    // turned into a negative one.
    advance(61000000);
    EXPECT_EQ(cached("www.example.com", dns_type_a), "<none>");
}

TEST_F(dns_message_test, damaged_responses_stay_within_the_message) {
    log_set_level(log_dns, str("0"));
    unsigned id = start("www.example.com", dns_type_srv);
    message_builder srv;
    // The target is the label "sip" and a pointer to offset 16. That skips the four bytes of "www"
    // in the question, so it reads sip.example.com.
    srv.u16(10).u16(20).u16(5060).u8(3).raw("sip").u8(0xC0).u8(12 + 4);
    message_builder good = response(id, 0, "www.example.com", 33, 2, 1);
    good.record("www.example.com", 33, 60, srv.bytes)
        .record("www.example.com", 5, 60, name_rdata("x.example.com"))
        .record("example.com", 6, 60, soa_rdata("example.com", 30));
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    uint32_t x = 7;
    // The comma operator first advances x and then returns its bits 16 to 30, a number from 0 to
    // 32767. The low bits of such a generator repeat after few steps and are not used.
    auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
    for (int round = 0; round < 3000; round++) {
        std::string bytes = good.bytes;
        int changes = 1 + int(next() % 6);
        for (int c = 0; c < changes; c++) {
            // The 12 header bytes are left alone, so id, flags and counts stay valid and the
            // parser gets as far as the damaged part.
            size_t at = 12 + next() % (bytes.size() - 12);
            bytes[at] = char(next() & 0xFF);
        }
        // About one message in four is also cut short, but never to less than its header.
        if (next() % 4 == 0) bytes.resize(12 + next() % (bytes.size() - 12));
        r.parse_response(str(bytes.data(), int(bytes.size())), id);
    }
    // No round may end the query, whether its message was accepted or not. Otherwise the remaining
    // rounds would be turned away for their id and test nothing.
    EXPECT_TRUE(r.is_pending(id));
}

}  // namespace

}  // namespace dns_message_test
