// The resolver's cache and synchronous lookups: names, the static table, the
// hosts file, stored records with expiry, CNAME chains and the status listing.
#include "config/columns/dnsentries.h"
#include "dns_test_util.h"

namespace dns_resolver_test {

using dns_test::advance;
using dns_test::text;

namespace {

class dns_cache_test : public dns_test::resolver_fixture {
protected:
    dns_resolver& r = dns_resolver_instance();

    // Adds a row to the static table in memory. The fixture deletes all rows before and after each
    // test, so callers need not remove them.
    static int static_entry(const char* type, const char* adr, const char* value) {
        int id = dnsentries::rows.new_row(false);
        dnsentries::rows.set(id, dnsentries::type, str(type), false, false);
        dnsentries::rows.set(id, dnsentries::adr, str(adr), false, false);
        dnsentries::rows.set(id, dnsentries::value, str(value), false, false);
        return id;
    }
};

TEST_F(dns_cache_test, names_normalise_to_one_key) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Host.Example.COM.", "host.example.com"},
        {"host.example.com", "host.example.com"},
        {"mail", "mail"},   // no default domain configured
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(dns_normalize_name(str(c.in))), c.out) << c.in;
    // Storing under one spelling and reading under another shows that the cache lookup normalises
    // names itself.
    r.add_record(str("host.example.com"), str("192.0.2.1"), 60, dns_type_a, false);
    EXPECT_EQ(cached("HOST.example.com.", dns_type_a), "192.0.2.1");
}

TEST_F(dns_cache_test, default_domain_completes_names_without_dot_in_every_source) {
    std::string conf = hosts_path + ".resolv";
    FILE* f = fopen(conf.c_str(), "wb");
    // Two search domains are listed, but only the first, corp, is used to complete a name.
    fputs("nameserver 192.0.2.53\nsearch corp other\n", f);
    fclose(f);
    // Starts from the current settings so that only resolv_conf changes; the hosts path set up by
    // the fixture has to stay for write_hosts to take effect.
    net_platform p = net_platform_current();
    p.resolv_conf = str(conf.c_str());
    net_platform_set(p);
    write_hosts("192.0.2.7 mail.corp\n192.0.2.8 bare\n");
    EXPECT_EQ(text(dns_normalize_name(str("mail"))), "mail.corp");
    EXPECT_EQ(cached("mail", dns_type_a), "192.0.2.7");
    EXPECT_EQ(cached("bare", dns_type_a), "<none>");   // looked up as bare.corp
    static_entry("TXT", "info.corp", "hello");
    // The static table is searched under the completed name as well: info is found as info.corp.
    EXPECT_EQ(cached("info", dns_type_txt), "hello");
    unlink(conf.c_str());
}

TEST_F(dns_cache_test, static_entries_answer_first_or_all_addresses) {
    // One static row can hold several addresses separated by spaces. A plain lookup returns the
    // first, while asking for all returns the value as written, not joined by newlines as cached
    // records are.
    static_entry("A", "pbx.example.com", "192.0.2.1 192.0.2.2");
    static_entry("SRV", "_sip._udp.example.com", "10 20 pbx.example.com 5060\r\n");
    EXPECT_EQ(cached("pbx.example.com", dns_type_a), "192.0.2.1");
    EXPECT_EQ(cached("pbx.example.com", dns_type_a, true), "192.0.2.1 192.0.2.2");
    EXPECT_EQ(cached("_sip._udp.example.com", dns_type_srv), "10 20 pbx.example.com 5060\r\n");
    // The static table wins over the cache.
    r.add_record(str("pbx.example.com"), str("198.51.100.1"), 60, dns_type_a, false);
    EXPECT_EQ(cached("pbx.example.com", dns_type_a), "192.0.2.1");
}

TEST_F(dns_cache_test, hosts_file_lines) {
    write_hosts(
        "# comment 192.0.2.99 commented\n"
        "192.0.2.5\tone.example  Two.Example\r\n"
        "0.0.0.0 blocked.example\n"
        "  2001:db8::5 six.example\n"
        "192.0.2.6 two.example\n"
        "\n");
    const struct {
        const char* name;
        int type;
        const char* expect;
    } cases[] = {
        {"one.example", dns_type_a, "192.0.2.5"},
        {"two.example", dns_type_a, "192.0.2.6"},   // a later line wins
        {"blocked.example", dns_type_a, "<none>"},
        {"commented", dns_type_a, "<none>"},
        {"six.example", dns_type_aaaa, "2001:db8::5"},
        {"six.example", dns_type_a, "<none>"},      // an IPv6 address answers no A lookup
        {"one.example", dns_type_aaaa, "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(cached(c.name, c.type), c.expect) << c.name << " " << c.type;
}

TEST_F(dns_cache_test, records_append_update_and_expire) {
    r.add_record(str("multi.example.com"), str("192.0.2.1"), 30, dns_type_a, false);
    // The last argument chooses between adding to the entry and replacing it. The later call with
    // false therefore drops both earlier addresses and leaves only 192.0.2.3.
    r.add_record(str("multi.example.com"), str("192.0.2.2"), 30, dns_type_a, true);
    EXPECT_EQ(cached("multi.example.com", dns_type_a), "192.0.2.1");
    EXPECT_EQ(cached("multi.example.com", dns_type_a, true), "192.0.2.1\n192.0.2.2");
    EXPECT_TRUE(logged_contains("DNS: Create A multi.example.com (ttl=30): 192.0.2.1"));
    EXPECT_TRUE(logged_contains("DNS: Add A multi.example.com (ttl=30): 192.0.2.2"));
    r.add_record(str("multi.example.com"), str("192.0.2.3"), 30, dns_type_a, false);
    EXPECT_EQ(cached("multi.example.com", dns_type_a, true), "192.0.2.3");
    EXPECT_TRUE(logged_contains("DNS: Update A multi.example.com (ttl=30): 192.0.2.3"));

    // A time to live of 0 keeps the entry for one second.
    r.add_record(str("zero.example.com"), str("192.0.2.9"), 0, dns_type_a, false);
    EXPECT_TRUE(logged_contains("DNS: TTL 0 is less that 1 sec, default it to 1"));
    // Half a second is within the one second minimum, so the entry must still be there; the step
    // to 1.5 seconds passes it.
    advance(500000);
    EXPECT_EQ(cached("zero.example.com", dns_type_a), "192.0.2.9");
    advance(1500000);
    EXPECT_EQ(cached("zero.example.com", dns_type_a), "<none>");
    EXPECT_TRUE(logged_contains("DNS: A zero.example.com expired"));
    EXPECT_EQ(cached("multi.example.com", dns_type_a), "192.0.2.3");
    // advance counts from the real clock, not from the step before, so this one step has to exceed
    // the whole 30 seconds.
    advance(31000000);
    EXPECT_EQ(cached("multi.example.com", dns_type_a), "<none>");
}

TEST_F(dns_cache_test, negative_entry_answers_empty) {
    // An empty value makes a negative entry. It covers its own type only: AAAA answers empty,
    // while A remains unknown and could still be asked.
    r.add_record(str("none.example.com"), str(), 60, dns_type_aaaa, false);
    EXPECT_EQ(cached("none.example.com", dns_type_aaaa), "");
    EXPECT_EQ(cached("none.example.com", dns_type_a), "<none>");
}

TEST_F(dns_cache_test, cname_chains_are_followed_and_bounded) {
    r.add_record(str("alias.example.com"), str("target.example.com"), 60, dns_type_cname, false);
    r.add_record(str("target.example.com"), str("192.0.2.1"), 60, dns_type_a, false);
    r.add_record(str("target.example.com"), str("192.0.2.2"), 60, dns_type_a, true);
    EXPECT_EQ(cached("alias.example.com", dns_type_a), "192.0.2.1");
    EXPECT_EQ(cached("alias.example.com", dns_type_a, true), "192.0.2.1");   // through a CNAME: first only
    EXPECT_EQ(text(r.follow_cname(str("alias.example.com"))), "target.example.com");
    // A name without a CNAME entry comes back unchanged, so callers need no check beforehand.
    EXPECT_EQ(text(r.follow_cname(str("plain.example.com"))), "plain.example.com");

    // A name pointing at itself.
    r.add_record(str("self.example.com"), str("self.example.com"), 60, dns_type_cname, false);
    EXPECT_EQ(text(r.follow_cname(str("self.example.com"))), "self.example.com");
    EXPECT_EQ(cached("self.example.com", dns_type_a), "<none>");

    // A loop through three names ends, and so does a chain longer than the limit.
    r.add_record(str("l1.example.com"), str("l2.example.com"), 60, dns_type_cname, false);
    r.add_record(str("l2.example.com"), str("l3.example.com"), 60, dns_type_cname, false);
    r.add_record(str("l3.example.com"), str("l1.example.com"), 60, dns_type_cname, false);
    EXPECT_EQ(cached("l1.example.com", dns_type_a), "<none>");
    // The expected end agrees with a limit of eight steps: from l1, steps 1 and 2 reach l2 and l3,
    // step 3 is back at l1, and step 8 lands on l3 again, since 8 mod 3 is 2.
    str end = r.follow_cname(str("l1.example.com"));
    EXPECT_TRUE(end == "l3.example.com") << text(end);
    // Builds 20 links, c0 to c20, with an address only at the end. From c15 it is 5 links away and
    // found; from c0 it is 20 away and out of reach.
    for (int i = 0; i < 20; i++)
        r.add_record(str(("c" + std::to_string(i) + ".example.com").c_str()),
                     str(("c" + std::to_string(i + 1) + ".example.com").c_str()), 60, dns_type_cname, false);
    r.add_record(str("c20.example.com"), str("192.0.2.20"), 60, dns_type_a, false);
    EXPECT_EQ(cached("c0.example.com", dns_type_a), "<none>");
    EXPECT_EQ(cached("c15.example.com", dns_type_a), "192.0.2.20");
    // A chain that is too long yields the name reached after eight steps, not an empty string or
    // the starting name.
    EXPECT_EQ(text(r.follow_cname(str("c0.example.com"))), "c8.example.com");
}

TEST_F(dns_cache_test, cache_is_bounded) {
    r.set_cache_limit(50);
    // All names are different and live 60 seconds, so 150 of the 200 must go because of the limit
    // and not through expiry.
    for (int i = 0; i < 200; i++)
        r.add_record(str(("n" + std::to_string(i) + ".example.com").c_str()), str("192.0.2.1"), 60, dns_type_a, false);
    EXPECT_EQ(r.cache_size(), 50u);
    // The newest entry is always there.
    EXPECT_EQ(cached("n199.example.com", dns_type_a), "192.0.2.1");
    EXPECT_TRUE(logged_contains("DNS: Cache full, dropping"));
}

TEST_F(dns_cache_test, listing_is_valid_json_with_durations) {
    r.add_record(str("pbx.example.com"), str("192.0.2.1"), 120, dns_type_a, false);
    r.add_record(str("_sip._udp.example.com"), str("10 20 \"q\" 5060\r\n"), 30, dns_type_srv, false);
    static_entry("A", "static.example.com", "192.0.2.50");
    str json = r.to_json();
    // Cached entries come first with their duration, then static rows, which have none because
    // they do not expire. The quotes, CR and LF in the SRV value must appear escaped.
    EXPECT_EQ(text(json),
              "[{\"type\":\"A\",\"name\":\"pbx.example.com\",\"value\":\"192.0.2.1\",\"duration\":120},"
              "{\"type\":\"SRV\",\"name\":\"_sip._udp.example.com\",\"value\":\"10 20 \\\"q\\\" 5060\\r\\n\","
              "\"duration\":30},"
              "{\"type\":\"A\",\"name\":\"static.example.com\",\"value\":\"192.0.2.50\"}]");
    // A second opinion from a real parser: Python rejects raw control characters within strings,
    // so a missing escape would give -1 instead of 3.
    EXPECT_EQ(dns_test::python_json_length(json), 3);
}

TEST_F(dns_cache_test, unregister_entry_drops_a_key) {
    r.add_record(str("gone.example.com"), str("192.0.2.1"), 60, dns_type_a, false);
    // The key is the type, a space and the normalised name, the same form that pending_id takes.
    dns_resolver::unregister_entry(str("A gone.example.com"));
    EXPECT_EQ(cached("gone.example.com", dns_type_a), "<none>");
    // Removing an unknown key must neither fail nor create an entry, which the size of 0 confirms.
    dns_resolver::unregister_entry(str("A never.example.com"));   // nothing there
    EXPECT_EQ(r.cache_size(), 0u);
}

}  // namespace

}  // namespace dns_resolver_test
