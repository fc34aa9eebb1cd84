#include "integrations/ldap/ldap_directory.h"
#include "integrations/ldap/ldap_search.h"
#include "integrations/ldap/ldap_server.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/cells.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "net/ber_writer.h"
#include "net/blocking.h"
#include "net/ip_port.h"
#include "net/connection_protocols.h"
#include "net/tcp_connection.h"
#include "net/tcp_ports.h"
#include "net/tcp_listener.h"
#include "net/tcp_socket.h"
#include "sip/phone_number_forms.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "web/http_connections.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace ldap_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

str raw_ip(const char* t) {
    unsigned char a[4];
    inet_pton(AF_INET, t, a);
    return str(a, 4);
}

str ber(int tag, const str& value) { return ber_element(tag, value); }
str octets(const std::string& v) { return ber(0x04, b(v)); }
str message(const std::string& id, int op, const str& value) { return ber(0x30, ber(0x02, b(id)) + ber(op, value)); }
str bind_request(const std::string& id, const std::string& name, const std::string& password) {
    return message(id, 0x60, ber(0x02, str("\x03")) + octets(name) + ber(0x80, b(password)));
}

// Filters in their BER forms.
str eq(const std::string& a, const std::string& v) { return ber(0xa3, octets(a) + octets(v)); }
str ge(const std::string& a, const std::string& v) { return ber(0xa5, octets(a) + octets(v)); }
str le(const std::string& a, const std::string& v) { return ber(0xa6, octets(a) + octets(v)); }
str approx(const std::string& a, const std::string& v) { return ber(0xa8, octets(a) + octets(v)); }
str sub(const std::string& a, int choice, const std::string& v) {
    return ber(0xa4, octets(a) + ber(0x30, ber(0x80 | choice, b(v))));
}
str sub2(const std::string& a, const std::string& initial, const std::string& final_part) {
    return ber(0xa4, octets(a) + ber(0x30, ber(0x80, b(initial)) + ber(0x82, b(final_part))));
}
str present(const std::string& a) { return ber(0x87, b(a)); }
str all_of(const std::vector<str>& f) {
    str v;
    for (const str& x : f) v += x;
    return ber(0xa0, v);
}
str any_of(const std::vector<str>& f) {
    str v;
    for (const str& x : f) v += x;
    return ber(0xa1, v);
}
str none_of(const str& f) { return ber(0xa2, f); }

str search_request(const std::string& id, const str& filter, const std::vector<std::string>& attributes,
                   uint32_t size_limit = 0, const std::string& base = "dc=tenant1", int scope = 2) {
    str attrs;
    for (const std::string& a : attributes) attrs += octets(a);
    str limit;
    if (size_limit == 0) limit = str(char(0));
    else {
        char sb[4] = {char(size_limit >> 24), char(size_limit >> 16), char(size_limit >> 8), char(size_limit)};
        limit = str(sb, 4);
    }
    str value = octets(base) + ber(0x0a, str(char(scope))) + ber(0x0a, str(char(0))) + ber(0x02, limit) +
                ber(0x02, str(char(0))) + ber(0x01, str(char(0))) + filter + ber(0x30, attrs);
    return message(id, 0x63, value);
}

struct answer {
    int op = 0;
    std::string id;
    str value;
};

struct entry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
};

int result_code(const answer& a) {
    str v = a.value, code;
    unsigned char tag = 0;
    return ber_read_element(v, tag, code) && code.length() == 1 ? code.at(0) : -1;
}
std::string diagnostic(const answer& a) {
    str v = a.value, x;
    unsigned char tag = 0;
    ber_read_element(v, tag, x);
    ber_read_element(v, tag, x);
    ber_read_element(v, tag, x);
    return s(x);
}

entry entry_of(const answer& a) {
    entry e;
    str v = a.value, dn, list;
    unsigned char tag = 0;
    ber_read_element(v, tag, dn);
    ber_read_element(v, tag, list);
    e.dn = s(dn);
    str one;
    while (ber_read_element(list, tag, one)) {
        str name, set, value;
        ber_read_element(one, tag, name);
        ber_read_element(one, tag, set);
        std::vector<std::string> values;
        while (ber_read_element(set, tag, value)) values.push_back(s(value));
        e.attributes.emplace_back(s(name), values);
    }
    return e;
}

std::vector<std::string> values_of(const entry& e, const std::string& name) {
    for (const auto& [n, v] : e.attributes)
        if (n == name) return v;
    return {};
}

class ldap_test : public loaded_dir_test {
protected:
    int tenant = 0, other = 0, ext201 = 0, ext202 = 0, ext203 = 0, ext301 = 0, dect = 0, queue = 0;
    tcp_listener listener;
    tcp_socket client;
    tcp_connection* conn = nullptr;

    void SetUp() override {
        loaded_dir_test::SetUp();
        blocking_reset();
        tenant = account_rows::add_tenant("tenant1");
        other = account_rows::add_tenant("tenant2");
        ext201 = account_rows::add_extension(tenant, "201", "sip201");
        ext202 = account_rows::add_extension(tenant, "202", "sip202");
        ext203 = account_rows::add_extension(tenant, "203", "sip203");
        ext301 = account_rows::add_extension(other, "301", "sip301");
        dect = account_rows::add_extension(tenant, "dect", "sipdect");
        queue = account_rows::add_account(tenant, "acds", acds::rows.new_row(false), {"300"});
        acds::rows.set(users::rows.get(queue, users::id).to_int(), acds::display, str("Sales Queue"), false, false);
        ext(ext201, "ldap_pass", "ldap201");
        ext(ext201, "web_pass", "Str0ng-Pass_w100");
        ext(ext201, "first_name", "John");
        ext(ext201, "display_name", "Smith");
        ext(ext201, "email_address", "bad; John Smith <John.Smith@Example.com>");
        ext(ext201, "position", "Boss");
        ext(ext202, "ldap_pass", "ldap202");
        ext(ext202, "euse", "resident");
        ext(ext202, "first_name", "Rita");
        ext(ext203, "web_pass", "password");
        ext(ext203, "display_name", "Weak");
        ext(ext301, "ldap_pass", "ldap301");
        ext(dect, "ldap_pass", "dectpw");
        ASSERT_TRUE(listener.open(0, raw_ip("127.0.0.1")));
        connect();
    }
    void TearDown() override {
        http_requests_clear();
        blocking_reset();
        loaded_dir_test::TearDown();
    }
    void connect() {
        client.release();
        client.connect(ip_port(raw_ip("127.0.0.1"), listener.port()));
        pollfd p{listener.descriptor(), POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        connection_protocol_withdraw(connection_kind::ldap);
        ldap_protocol_register();
        conn = tcp_connection_create();
        listener.accept(conn->socket);
        conn->kind = connection_kind::ldap;
    }
    void ext(int account, const char* column, const char* value) {
        extensions::rows.set(users::rows.get(account, users::id).to_int(), column_named(extensions::rows, str(column)), str(value), false, false);
    }
    int adrbook_row(int user, const char* first, const char* name, const char* number, const char* extra_column = nullptr,
                    const char* extra_value = nullptr) {
        int row = adrbook::rows.new_row(false);
        adrbook::rows.set(row, adrbook::domain, str(tenant), false, false);
        adrbook::rows.set(row, adrbook::user, user ? str(user) : str(), false, false);
        adrbook::rows.set(row, adrbook::first, str(first), false, false);
        adrbook::rows.set(row, adrbook::name, str(name), false, false);
        adrbook::rows.set(row, adrbook::number, str(number), false, false);
        if (extra_column) adrbook::rows.set(row, column_named(adrbook::rows, str(extra_column)), str(extra_value), false, false);
        return row;
    }
    void feed(const str& bytes) {
        conn->input += bytes;
        ldap_process_input(*conn);
    }
    std::vector<answer> answers() {
        str buffer;
        while (true) {
            // Answers are queued before the handler returns: once something
            // came, a short wait finds the rest.
            pollfd p{client.descriptor(), POLLIN, 0};
            if (poll(&p, 1, buffer.empty() ? 200 : 20) <= 0) break;
            str got = client.receive();
            if (got.empty()) break;
            buffer += got;
        }
        std::vector<answer> out;
        unsigned char tag = 0;
        str m;
        while (ber_read_element(buffer, tag, m)) {
            answer a;
            str id, op;
            unsigned char op_tag = 0;
            ber_read_element(m, tag, id);
            ber_read_element(m, op_tag, op);
            a.op = op_tag;
            a.id = s(id);
            a.value = op;
            out.push_back(a);
        }
        return out;
    }
    int bind(const std::string& name, const std::string& password) {
        feed(bind_request("\x01", name, password));
        std::vector<answer> a = answers();
        if (a.size() != 1 || a[0].op != 0x61) return -1;
        return result_code(a[0]);
    }
    // A SASL bind: the mechanism, and credentials unless empty.
    int sasl_bind(const std::string& name, const std::string& mechanism, const std::string& credentials) {
        str choice = octets(mechanism);
        if (!credentials.empty()) choice += octets(credentials);
        feed(message("\x01", 0x60, ber(0x02, str("\x03")) + octets(name) + ber(0xa3, choice)));
        std::vector<answer> a = answers();
        if (a.size() != 1 || a[0].op != 0x61) return -1;
        return result_code(a[0]);
    }
    std::vector<entry> search(const str& filter, const std::vector<std::string>& attributes, int* code = nullptr,
                              uint32_t size_limit = 0, const std::string& base = "dc=tenant1", int scope = 2) {
        feed(search_request("\x02", filter, attributes, size_limit, base, scope));
        std::vector<entry> out;
        int done = -1;
        for (const answer& a : answers()) {
            if (a.op == 0x64) out.push_back(entry_of(a));
            if (a.op == 0x65) done = result_code(a);
        }
        EXPECT_NE(done, -1);
        if (code) *code = done;
        return out;
    }
    std::vector<std::string> dns(const std::vector<entry>& entries) {
        std::vector<std::string> out;
        for (const entry& e : entries) out.push_back(e.dn);
        return out;
    }
};

TEST(ber_read, lengths_and_framing) {
    struct row {
        std::string input;
        bool whole;
        int tag;
        std::string value, left;
    } rows[] = {
        {std::string("\x04\x84\x00\x00\x00\x03" "abcX", 10), true, 4, "abc", "X"},
        {std::string("\x04\x83\x00\x00\x02" "ab", 7), true, 4, "ab", ""},
        {std::string("\x04\x88" "rest", 6), true, 4, "", "rest"},
        {std::string("\x04\x80" "x", 3), true, 4, "", "x"},
        {std::string("\x04\x05" "abc", 5), false, 0, "", ""},
        {std::string("\x04", 1), false, 0, "", ""},
        {std::string("\x04\x84\xff\xff\xff\xff" "ab", 8), false, 0, "", ""},
        {std::string("\x04\x87\xff\xff\xff\xff\xff\xff\xff", 9), false, 0, "", ""},
        {std::string("\x04\x82\x00", 3), false, 0, "", ""},
        {std::string("\x02\x01\x07\x02\x01\x08", 6), true, 2, "\x07", std::string("\x02\x01\x08", 3)},
    };
    for (const row& r : rows) {
        str buffer = b(r.input), value;
        unsigned char tag = 0;
        EXPECT_EQ(ber_read_element(buffer, tag, value), r.whole) << r.input;
        if (r.whole) {
            EXPECT_EQ(int(tag), r.tag);
            EXPECT_EQ(s(value), r.value);
            EXPECT_EQ(s(buffer), r.left);
        } else {
            EXPECT_EQ(s(buffer), r.input);
        }
    }
}

TEST(ber_write, length_forms) {
    struct row {
        int n;
        std::string header;
    } rows[] = {{0, std::string("\x04\x00", 2)},       {127, "\x04\x7f"},
                {128, "\x04\x81\x80"},                 {255, "\x04\x81\xff"},
                {256, std::string("\x04\x82\x01\x00", 4)}, {65535, "\x04\x82\xff\xff"},
                {65536, std::string("\x04\x84\x00\x01\x00\x00", 6)}};
    for (const row& r : rows) {
        str e = ber_element(4, str('a', r.n));
        EXPECT_EQ(s(e.left(int(r.header.size()))), r.header) << r.n;
        EXPECT_EQ(e.length(), int(r.header.size()) + r.n);
    }
}

TEST_F(ldap_test, split_joined_messages_and_message_id) {
    str one = bind_request(std::string("\x00\xff", 2), "cn=201,dc=tenant1", "ldap201");
    feed(one.left(5));
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(conn->input.length(), 5);
    feed(one.substr(5));
    std::vector<answer> a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, std::string("\x00\xff", 2));
    EXPECT_EQ(result_code(a[0]), 0);
    EXPECT_TRUE(conn->input.empty());
    feed(bind_request("\x05", "cn=201,dc=tenant1", "ldap201") + bind_request("\x06", "cn=201,dc=tenant1", "wrong"));
    a = answers();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].id, "\x05");
    EXPECT_EQ(result_code(a[0]), 0);
    EXPECT_EQ(a[1].id, "\x06");
    EXPECT_EQ(result_code(a[1]), 49);
    // The exact bytes of a refused bind's answer: invalidCredentials.
    feed(bind_request("\x07", "x", "y"));
    a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(s(ldap_message(b("\x07"), 0x61, a[0].value)),
              std::string("\x30\x0c\x02\x01\x07\x61\x07\x0a\x01\x31\x04\x00\x04\x00", 14));
}

TEST_F(ldap_test, bind_names) {
    struct row {
        std::string name, password;
        int code;
        int* account;
    } rows[] = {
        {"cn=201,dc=tenant1", "ldap201", 0, &ext201},
        {"CN = 201 , DC = tenant1, dc=other", "sip201", 0, &ext201},
        {"cn=201,dc=tenant1", "Str0ng-Pass_w100", 0, &ext201},
        // RFC 4511's codes: a password that opens nothing (a weak web
        // password, a wrong one, an unknown name or tenant, a resident's)
        // is invalidCredentials (49).
        {"cn=203,dc=tenant1", "password", 49, nullptr},
        {"cn=201,dc=tenant1", "wrong", 49, nullptr},
        {"uid=dect_201", "dectpw", 0, &ext201},
        {"uid=dect_201", "wrong", 49, nullptr},
        {"uid=201", "ldap201", 49, nullptr},
        {"tenant1\\201", "ldap201", 0, &ext201},
        {"tenant1", "ldap201", 0, &ext201},
        {"cn=999,dc=tenant1", "ldap201", 0, &ext201},
        {"cn=999,dc=tenant1", "wrong", 49, nullptr},
        {"cn=201,dc=nowhere", "wrong", 49, nullptr},
        {"tenant1", "ldap301", 49, nullptr},
        {"cn=202,dc=tenant1", "ldap202", 49, nullptr},
        // A name without a password (RFC 4513's unauthenticated bind) is
        // unwillingToPerform (53); an anonymous bind, neither name nor
        // password, inappropriateAuthentication (48).
        {"cn=201,dc=tenant1", "", 53, nullptr},
        {"", "", 48, nullptr},
    };
    for (const row& r : rows) {
        log_limit_clear();   // a refusal of one row would hold back the next one's from this client
        conn->account_id = 0;
        conn->domain_id = 0;
        EXPECT_EQ(bind(r.name, r.password), r.code) << r.name << " / " << r.password;
        EXPECT_EQ(conn->account_id, r.account ? *r.account : 0) << r.name;
        EXPECT_EQ(conn->domain_id, r.account ? tenant : 0) << r.name;
    }
    // A SASL bind (the authentication choice [3]) is authMethodNotSupported (7),
    // also when its bytes are a password of the extension it names.
    conn->account_id = 0;
    EXPECT_EQ(sasl_bind("cn=201,dc=tenant1", "PLAIN", std::string("\0" "201\0" "ldap201", 12)), 7);
    EXPECT_EQ(conn->account_id, 0);
    str sasl_bytes = octets("PLAIN") + octets("x");
    ext(ext201, "ldap_pass", s(sasl_bytes).c_str());
    EXPECT_EQ(sasl_bind("cn=201,dc=tenant1", "PLAIN", "x"), 7);
    EXPECT_EQ(sasl_bind("tenant1", "PLAIN", "x"), 7);
    EXPECT_EQ(conn->account_id, 0);
    EXPECT_EQ(bind("cn=201,dc=tenant1", s(sasl_bytes)), 0);
    ext(ext201, "ldap_pass", "ldap201");
    EXPECT_TRUE(test_log::logged("Anonymous bind refused"));
    EXPECT_TRUE(test_log::logged("Using user \"dect\" to authenticate \"201\""));
    EXPECT_TRUE(test_log::logged("Successfully bind to user tenant1\\201"));
}

TEST_F(ldap_test, failed_bind_keeps_binding_and_guesses_block) {
    EXPECT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    EXPECT_EQ(bind("cn=203,dc=tenant1", "wrong"), 49);
    EXPECT_EQ(conn->account_id, ext201);
    EXPECT_EQ(conn->domain_id, tenant);
    // Each refusal counts against the address: after enough of them even the
    // right password is refused, as a wrong one is.
    // Anonymous binds and names without a password guess nothing and are not
    // counted.
    // Nor do SASL binds, whose credentials are never tried.
    for (int i = 0; i < 2 * sign_in_failure_threshold; i++) {
        EXPECT_EQ(bind("", ""), 48);
        EXPECT_EQ(bind("cn=201,dc=tenant1", ""), 53);
        EXPECT_EQ(sasl_bind("", "DIGEST-MD5", ""), 7);
        EXPECT_EQ(sasl_bind("cn=201,dc=tenant1", "PLAIN", "guess"), 7);
    }
    EXPECT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    // One refused bind is one failed sign-in, whatever number of extensions
    // it tried (203's wrong password above was the first): a block comes
    // with the threshold's guess, not before.
    for (int i = 2; i < sign_in_failure_threshold; i++) EXPECT_EQ(bind("tenant1", "guess" + std::to_string(i)), 49);
    EXPECT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    EXPECT_EQ(bind("tenant1", "guess"), 49);
    EXPECT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 49);
}

// Only a bind that tests a password writes the line of a wrong one, under
// that line's once-a-minute budget per client; the binds that guess nothing
// are told apart below the default level and take nothing of that budget.
TEST_F(ldap_test, refusals_that_guess_nothing_are_told_apart) {
    struct {
        bool sasl;
        std::string name, password;
        const char* line;
    } rows[] = {
        {true, "", "", "SASL bind refused (simple binds only)"},
        {true, "cn=201,dc=tenant1", "", "SASL bind refused (simple binds only) for user cn=201,dc=tenant1"},
        {false, "", "", "Anonymous bind refused"},
        {false, "cn=201,dc=tenant1", "", "Bind without a password refused for user cn=201,dc=tenant1"},
    };
    for (const auto& r : rows) {
        log_limit_clear();
        log_clear();
        EXPECT_NE(r.sasl ? sasl_bind(r.name, "DIGEST-MD5", r.password) : bind(r.name, r.password), 0);
        EXPECT_TRUE(test_log::logged(r.line)) << r.line;
        EXPECT_FALSE(test_log::logged_prefix("Failed to bind")) << r.line;
        // The same client's wrong password next is written all the same.
        EXPECT_EQ(bind("cn=201,dc=tenant1", "wrong"), 49);
        EXPECT_TRUE(test_log::logged("Failed to bind to user cn=201,dc=tenant1")) << r.line;
    }
    // A name a client makes long is quoted within the bound for peer text.
    log_limit_clear();
    log_clear();
    std::string dn = "cn=" + std::string(3000, 'x') + ",dc=tenant1";
    EXPECT_EQ(bind(dn, "wrong"), 49);
    bool quoted = false;
    for (const std::string& line : test_log::texts())
        if (line.rfind("Failed to bind to user cn=xxx", 0) == 0)
            quoted = line.size() < 400 && line.find("bytes more") != std::string::npos;
    EXPECT_TRUE(quoted);
}

TEST_F(ldap_test, check_password) {
    ext(ext203, "ldap_pass", "");
    struct row {
        int* account;
        std::string password;
        bool ok;
    } rows[] = {{&ext201, "ldap201", true}, {&ext201, "sip201", true}, {&ext201, "Str0ng-Pass_w100", true},
                {&ext201, "", false},       {&ext201, "LDAP201", false}, {&ext203, "password", false},
                {&ext203, "", false},        {&ext203, "sip203", true}};
    for (const row& r : rows) EXPECT_EQ(ldap_check_password(*r.account, b(r.password)), r.ok) << r.password;
}

TEST_F(ldap_test, unbind_abandon_extended_and_ignored_operations) {
    feed(ber(0x31, str("ab")) + message("\x01", 0x66, str("x")) + message("\x02", 0x6e, str("x")) +
         message("\x03", 0x50, ber(0x02, str("\x01"))));
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(test_log::logged("Could not process LDAP request type 49"));
    EXPECT_TRUE(test_log::logged("Abandon request"));

    feed(message("\x04", 0x77, ber(0x80, str("1.2.3"))));
    std::vector<answer> a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].op, 0x78);
    EXPECT_EQ(result_code(a[0]), 1);
    EXPECT_EQ(diagnostic(a[0]), "Not Supported");

    feed(message("\x05", 0x42, str()) + bind_request("\x06", "cn=201,dc=tenant1", "ldap201"));
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(conn->close_when_done);
    EXPECT_TRUE(conn->input.empty());
    EXPECT_EQ(conn->account_id, 0);
}

TEST_F(ldap_test, start_tls_discards_what_came_along) {
    // A bind that came in the clear with the request would otherwise count as
    // sent through TLS.
    feed(message("\x02", 0x77, ber(0x80, str("1.3.6.1.4.1.1466.20037"))) +
         bind_request("\x03", "cn=201,dc=tenant1", "ldap201"));
    std::vector<answer> a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].op, 0x78);
    EXPECT_EQ(result_code(a[0]), 0);
    EXPECT_EQ(diagnostic(a[0]), "Ok");
    EXPECT_TRUE(conn->input.empty());
    EXPECT_EQ(conn->account_id, 0);
    EXPECT_EQ(conn->tls_flag, 1);
    ASSERT_TRUE(conn->tls_session != nullptr);
}

TEST_F(ldap_test, start_tls_inside_tls_changes_nothing) {
    // TLS flag without a session: answers still leave in the clear here.
    conn->tls_flag = 1;
    feed(message("\x02", 0x77, ber(0x80, str("1.3.6.1.4.1.1466.20037"))));
    std::vector<answer> a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(result_code(a[0]), 1);
    EXPECT_TRUE(conn->tls_session == nullptr);
}

TEST_F(ldap_test, filters) {
    domains::rows.set(tenant, domains::country_code, str("49"), false, false);
    domains::rows.set(tenant, domains::area_code, str("89"), false, false);
    int smith = adrbook_row(0, "Anna", "Smith", "+4930123456", "fax", "555");
    int smithers = adrbook_row(0, "Smithers", "", "");
    int black = adrbook_row(0, "Bad", "Caller", "666", "type", "black");
    int synced = syncedcontacts::rows.new_row(false);
    syncedcontacts::rows.set(synced, syncedcontacts::domain, str(tenant), false);
    syncedcontacts::rows.set(synced, syncedcontacts::first, str("Sam"), false);
    syncedcontacts::rows.set(synced, syncedcontacts::number, str("777"), false);
    int cell = cells::rows.new_row(false);
    cells::rows.set(cell, cells::user, str(ext201), false, false);
    cells::rows.set(cell, cells::number, str("0170123"), false, false);
    ASSERT_EQ(phone_number_forms::domain_local_number(tenant, str("+4930123456")).at(0), '0');
    directory_candidate a201{candidate_account, ext201}, aq{candidate_account, queue}, ab{candidate_adrbook, smith},
        abs{candidate_adrbook, smithers}, abb{candidate_adrbook, black}, sc{candidate_synced, synced};
    struct row {
        const char* what;
        str filter;
        directory_candidate d;
        bool match;
    } rows[] = {
        {"cn=* extension", present("cn"), a201, true},
        {"cn=* queue", present("cn"), aq, true},
        {"cn=* black", present("cn"), abb, false},
        {"mobile=* queue", present("mobile"), aq, false},
        {"mobile=* no show_cell", present("mobile"), a201, false},
        {"!(fax=*) account", none_of(present("fax")), a201, true},
        {"!(fax=*) synced", none_of(present("fax")), sc, true},
        {"!(fax=*) adrbook", none_of(present("fax")), ab, false},
        {"sn=smi* Smith", sub("sn", 0, "smi"), ab, true},
        {"sn=smi* Smithers", sub("sn", 0, "smi"), abs, true},
        {"telephonenumber=0*", sub("telephonenumber", 0, "0"), ab, true},
        {"telephonenumber=+*", sub("telephonenumber", 0, "+"), ab, false},
        {"cn=*ohn*", sub("cn", 1, "ohn"), a201, true},
        {"cn=jo*hn uses the first", sub2("cn", "jo", "xx"), a201, true},
        {"cn=*mith", sub("cn", 2, "mith"), a201, true},
        {"cn=*mit", sub("cn", 2, "mit"), a201, false},
        {"empty initial", sub("cn", 0, ""), a201, false},
        {"substring choice 3", sub("cn", 3, "x"), a201, false},
        {"cn~=john", approx("cn", "john"), a201, false},
        {"(&)", all_of({}), a201, true},
        {"(|)", any_of({}), a201, false},
        {"CN=JOHN SMITH", eq("CN", "JOHN SMITH"), a201, true},
        {"telephonenumber=201", eq("telephoneNumber", "201"), a201, true},
        {"sn>=s", ge("sn", "s"), a201, true},
        {"sn<=s", le("sn", "s"), a201, false},
        {"objectclass=user", eq("objectclass", "user"), aq, true},
        {"objectclass=contact", eq("objectclass", "contact"), sc, true},
        {"mail", eq("mail", "john.smith@example.com"), a201, true},
        {"unknown attribute", present("foo"), a201, false},
        {"not unknown", none_of(present("foo")), a201, true},
        {"or", any_of({eq("cn", "x"), sub("sn", 0, "smi")}), a201, true},
        {"and broken", all_of({present("cn")}) + str(), a201, true},
        {"and with truncated inner", ber(0xa0, present("cn") + str("\x87\x05" "cn")), a201, false},
        {"or with truncated inner after a match", ber(0xa1, present("cn") + str("\x87\x05" "cn")), a201, true},
    };
    for (const row& r : rows) {
        str rest = r.filter, value;
        unsigned char tag = 0;
        ASSERT_TRUE(ber_read_element(rest, tag, value)) << r.what;
        conn->domain_id = tenant;
        EXPECT_EQ(ldap_filter_match(*conn, tag, value, r.d), r.match) << r.what;
    }
    EXPECT_TRUE(test_log::logged("Received LDAP request type 8"));
    EXPECT_TRUE(test_log::logged("LDAP substring request 3"));
    domains::rows.set(tenant, domains::show_cell, str("true"), false, false);
    str rest = present("mobile"), value;
    unsigned char tag = 0;
    ber_read_element(rest, tag, value);
    EXPECT_TRUE(ldap_filter_match(*conn, tag, value, a201));
}

TEST_F(ldap_test, display_name_order) {
    ctrl_write_setting(setting_nameformat, str("l_comma_f"));
    int row = users::rows.get(ext201, users::id).to_int();
    EXPECT_EQ(s(ldap_extension_display_name(tenant, row)), "Smith, John");
    domains::rows.set(tenant, domains::display_format, str("l_space_f"), false, false);
    EXPECT_EQ(s(ldap_extension_display_name(tenant, row)), "Smith John");
    domains::rows.set(tenant, domains::display_format, str("f_comma_l"), false, false);
    EXPECT_EQ(s(ldap_extension_display_name(tenant, row)), "John, Smith");
    int company = adrbook_row(0, "", "", "1");
    adrbook::rows.set(company, adrbook::company, str("ACME"), false, false);
    EXPECT_EQ(s(adrbook_display_name(tenant, company)), "ACME");
    EXPECT_EQ(s(first_email_address(str("x; y <a@B.com>; c@d.e"))), "a@b.com");
    EXPECT_EQ(s(first_email_address(str("nothing"))), "");
}

TEST_F(ldap_test, filter_text) {
    struct row {
        str filter;
        std::string text;
    } rows[] = {
        {sub("cn", 0, "John"), "cn=John*"},
        {all_of({any_of({sub("cn", 0, "a"), sub("sn", 0, "a")}), present("objectclass")}),
         "(&((|(cn=a*)(sn=a*)))(objectclass=*))"},
        {none_of(eq("CN", "X")), "(!(CN=X))"},
        {ge("sn", "a"), "sn>=a"},
        {le("sn", "a"), "sn<=a"},
        {sub("cn", 1, "oh"), "cn=*oh*"},
        {sub("cn", 2, "hn"), "cn=*hn"},
        {sub("cn", 0, ""), "cn=???"},
        {sub("cn", 3, "x"), "cn=???"},
        {approx("cn", "x"), "???"},
        {all_of({}), "(&)"},
    };
    for (const row& r : rows) {
        str rest = r.filter, value;
        unsigned char tag = 0;
        ASSERT_TRUE(ber_read_element(rest, tag, value));
        EXPECT_EQ(s(ldap_filter_text(*conn, tag, value)), r.text);
    }
}

TEST_F(ldap_test, dn_escape_and_unescape) {
    struct row {
        std::string in, out;
    } rows[] = {{"Smith", "Smith"},      {" Smith", "\\ Smith"},  {"Smith, John", "Smith\\, John"},
                {"a=b", "a=b"},          {"a=b,c", "a\\=b\\,c"}, {"#1 x", "\\#1 x"},
                {"x ", "x\\ "},          {"a#b", "a#b"},          {"a\"b", "a\\\"b"},
                {"a+b<c>d;e", "a\\+b\\<c\\>d\\;e"}, {"a\\b", "a\\\\b"}, {std::string("a\0b", 3), std::string("a\0b", 3)}};
    for (const row& r : rows) EXPECT_EQ(s(ldap_dn_escape(b(r.in))), r.out) << r.in;
    EXPECT_EQ(s(ldap_unescape(str("Smith\\, John"))), "Smith, John");
    EXPECT_EQ(s(ldap_unescape(str("a\\2Cb"))), "a2Cb");
    EXPECT_EQ(s(ldap_unescape(str("end\\"))), "end\\");
    EXPECT_EQ(s(ldap_unescape(str("plain"))), "plain");
}

TEST_F(ldap_test, search_needs_bind_and_served_attributes) {
    int code = -1;
    EXPECT_TRUE(search(present("cn"), {}, &code).empty());
    EXPECT_EQ(code, 13);
    EXPECT_TRUE(test_log::logged("Not logged in for search"));
    ASSERT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    EXPECT_TRUE(search(present("cn"), {"cn", "department"}, &code).empty());
    EXPECT_EQ(code, 16);
    EXPECT_TRUE(search(present("cn"), {"supportedControl"}, &code).empty());
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(search(present("cn"), {"*"}, &code).empty());
    EXPECT_EQ(code, 16);
}

TEST_F(ldap_test, search_lists_merges_and_orders) {
    ASSERT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    adrbook_row(ext201, "John", "Smith", "555");
    adrbook_row(0, "Zed", "Last", "999");
    adrbook_row(0, "john", "smith", "111");
    adrbook_row(0, "", "", "123", "company", "");
    // A synced contact of the tenant: its number filters in local form and is
    // returned as stored.
    domains::rows.set(tenant, domains::country_code, str("49"), false, false);
    domains::rows.set(tenant, domains::area_code, str("89"), false, false);
    int synced = syncedcontacts::rows.new_row(false);
    syncedcontacts::rows.set(synced, syncedcontacts::domain, str(tenant), false);
    syncedcontacts::rows.set(synced, syncedcontacts::first, str("Zoe"), false);
    syncedcontacts::rows.set(synced, syncedcontacts::name, str("Synced"), false);
    syncedcontacts::rows.set(synced, syncedcontacts::number, str("+4930123456"), false);
    int code = -1;
    std::vector<entry> e = search(present("cn"), {}, &code);
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().dn, "cn=Zoe Synced");
    EXPECT_EQ(values_of(e.back(), "telephoneNumber"), std::vector<std::string>{"+4930123456"});
    str local = phone_number_forms::domain_local_number(tenant, str("+4930123456"));
    EXPECT_EQ(search(eq("telephonenumber", s(local)), {"cn"}).size(), 1u);
    e.pop_back();
    // 202 (resident, still listed) shows its first name alone; "dect" has no
    // name and is not shown, nor is the queue, nor the entry without names.
    std::vector<std::string> want = {"cn=john smith", "cn=Rita", "cn=Weak", "cn=Zed Last"};
    EXPECT_EQ(dns(e), want);
    ASSERT_EQ(e.size(), want.size());
    EXPECT_EQ(values_of(e[0], "telephoneNumber"), (std::vector<std::string>{"111", "201", "555"}));
    EXPECT_EQ(values_of(e[0], "cn"), (std::vector<std::string>{"john smith"}));
    EXPECT_EQ(values_of(e[0], "sn"), (std::vector<std::string>{"Smith", "smith"}));
    // Attributes in byte order of their names: cn, gn, sn, telephoneNumber.
    std::vector<std::string> names;
    for (const auto& [n, v] : e[0].attributes) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"cn", "gn", "sn", "telephoneNumber"}));
    std::vector<entry> mail = search(eq("cn", "john smith"), {"mail", "title", "company"});
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(values_of(mail[0], "mail"), (std::vector<std::string>{"john.smith@example.com"}));
    EXPECT_EQ(values_of(mail[0], "title"), (std::vector<std::string>{"Boss"}));
}

TEST(ldap_search_budget, every_hundredth_candidate_reads_the_clock) {
    // A search that has used none of its 100 ms: it starts a minute ahead,
    // so that a test paused on a busy machine does not use them up.
    usec_time now = usec_time::monotonic_now();
    usec_time fresh(now.value() + 60000000);
    usec_time spent(now.value() - 200000);
    int counter = 0;
    for (int i = 1; i < 100; i++) EXPECT_TRUE(ldap_search_in_time(counter, spent)) << i;
    EXPECT_FALSE(ldap_search_in_time(counter, spent));
    EXPECT_TRUE(ldap_search_in_time(counter, spent));
    counter = 0;
    for (int i = 1; i <= 100; i++) EXPECT_TRUE(ldap_search_in_time(counter, fresh)) << i;
}

TEST_F(ldap_test, search_limits) {
    ASSERT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    for (int i = 0; i < 150; i++) adrbook_row(0, "N", ("P" + std::to_string(1000 + i)).c_str(), "1");
    struct row {
        const char* setting;
        uint32_t size_limit;
        size_t entries;
    } rows[] = {{"100", 10, 10}, {"100", 0, 100}, {"100", 500, 100}, {"abc", 0, 0}, {"3", 0, 3}};
    for (const row& r : rows) {
        ctrl_write_setting(setting_ldap_size_limit, str(r.setting));
        EXPECT_EQ(search(sub("sn", 0, "p"), {"cn"}, nullptr, r.size_limit).size(), r.entries) << r.setting;
    }
    ctrl_write_setting(setting_ldap_size_limit, str("100"));
    // A filter whose value is 1023 bytes long is evaluated, one of 1024 not.
    auto filter_of = [](int length) {
        std::string value = "P" + std::string(size_t(length - 9), 'p');
        return ber(0xa3, octets("sn") + octets(value));
    };
    str f1023 = filter_of(1023), f1024 = filter_of(1024);
    ASSERT_EQ(f1023.length() - 4, 1023);
    ASSERT_EQ(f1024.length() - 4, 1024);
    adrbook_row(0, "L", ("P" + std::string(1014, 'p')).c_str(), "1");
    int code = -1;
    EXPECT_EQ(search(f1023, {"cn"}, &code).size(), 1u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(search(f1024, {"cn"}, &code).size(), 0u);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(test_log::logged("Ignoring search request with filter length 1024"));
}

TEST_F(ldap_test, search_base_and_preferences) {
    ASSERT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    adrbook_row(0, "John", "Smith", "1");
    adrbook_row(ext201, "Per", "Sonal", "2");
    domains::rows.set(tenant, domains::display_format, str("l_comma_f"), false, false);
    std::vector<entry> e = search(present("cn"), {"telephoneNumber"}, nullptr, 0, "cn=Smith\\, John", 0);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].dn, "cn=Smith\\, John");
    EXPECT_EQ(values_of(e[0], "telephoneNumber"), (std::vector<std::string>{"1", "201"}));
    EXPECT_TRUE(search(present("cn"), {}, nullptr, 0, "cn=Smith\\, John,dc=tenant1", 0).empty());
    // A subtree search ignores the base.
    EXPECT_GT(search(present("cn"), {}, nullptr, 0, "cn=Smith\\, John", 2).size(), 1u);
    domains::rows.set(tenant, domains::display_format, str(), false, false);

    ext(ext201, "adrbook_pref", "personal");
    EXPECT_EQ(search(eq("sn", "sonal"), {"cn"}).size(), 1u);
    std::vector<entry> own = search(eq("sn", "smith"), {"telephoneNumber"});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(values_of(own[0], "telephoneNumber"), std::vector<std::string>{"201"});
    ext(ext201, "adrbook_pref", "domain");
    EXPECT_EQ(search(eq("sn", "sonal"), {"cn"}).size(), 0u);
    EXPECT_EQ(values_of(search(eq("sn", "smith"), {"telephoneNumber"}).at(0), "telephoneNumber"),
              (std::vector<std::string>{"1", "201"}));
    ext(ext201, "adrbook_pref", "");

    ext(ext201, "include_local", "false");
    EXPECT_EQ(dns(search(present("cn"), {"cn"})), (std::vector<std::string>{"cn=John Smith", "cn=Per Sonal"}));
    ext(ext201, "include_local", "all");
    EXPECT_EQ(search(eq("cn", "Sales Queue"), {"cn"}).size(), 1u);
    ext(ext201, "include_local", "");
    EXPECT_EQ(search(eq("cn", "Sales Queue"), {"cn"}).size(), 0u);
    domains::rows.set(tenant, domains::include_local, str("all"), false, false);
    EXPECT_EQ(search(eq("cn", "Sales Queue"), {"cn"}).size(), 1u);

    ext(ext201, "euse", "hotel");
    EXPECT_EQ(dns(search(present("cn"), {"cn"})), (std::vector<std::string>{"cn=John Smith", "cn=Per Sonal"}));
}

TEST_F(ldap_test, search_returns_the_picture) {
    ASSERT_EQ(bind("cn=201,dc=tenant1", "ldap201"), 0);
    std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\xff\xd9", 14);
    int image = images::rows.new_row(false);
    images::rows.set(image, images::user, str(ext201), false, false);
    images::rows.set(image, images::category, str("picture"), false, false);
    images::rows.set(image, images::resolution, str("150x150"), false, false);
    images::rows.set(image, images::content, b(jpeg), false, false);
    int small = images::rows.new_row(false);
    images::rows.set(small, images::user, str(ext201), false, false);
    images::rows.set(small, images::category, str("picture"), false, false);
    images::rows.set(small, images::resolution, str("50x50"), false, false);
    images::rows.set(small, images::content, str("small"), false, false);
    adrbook_row(0, "Book", "Entry", "1");
    std::vector<entry> e = search(any_of({eq("telephonenumber", "201"), eq("sn", "entry")}), {"jpegPhoto", "cn"});
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].dn, "cn=Book Entry");
    EXPECT_TRUE(values_of(e[0], "jpegPhoto").empty());
    EXPECT_EQ(values_of(e[1], "jpegPhoto"), std::vector<std::string>{jpeg});
}

// A port setting that names no port number falls back to the directory's own
// default port, not the web's, and the line says which.
class ldap_ports_test : public loaded_dir_test {
protected:
    void SetUp() override {
        loaded_dir_test::SetUp();
        tcp_ports_registrations_clear();
        connection_protocol_withdraw(connection_kind::ldap);
        ldap_start();
    }
    void TearDown() override {
        tcp_ports_registrations_clear();
        loaded_dir_test::TearDown();
    }
};

TEST_F(ldap_ports_test, a_port_that_is_no_number_falls_back_to_the_directory_default) {
    struct row {
        int setting;
        bool tls;
        const char* value;
        const char* item;
        int port;
        const char* line;
    } rows[] = {
        {setting_ip_ldap_port, false, "127.0.0.1:70000", "127.0.0.1/70000", 2345,
         "Setting ip_ldap_port: \"127.0.0.1:70000\": \"70000\" is no port number (1 to 65535), using 2345 instead"},
        {setting_ip_ldaps_port, true, "127.0.0.1:x", "127.0.0.1/x", 2346,
         "Setting ip_ldaps_port: \"127.0.0.1:x\": \"x\" is no port number (1 to 65535), using 2346 instead"},
        {setting_ip_ldap_port, false, "127.0.0.1:3890", "127.0.0.1/3890", 3890, nullptr},
    };
    for (const row& r : rows) {
        settings_store_value(r.setting, str(r.value));
        log_clear();
        ip_port p = parse_listen_address(str(r.item), r.tls, connection_kind::ldap);
        EXPECT_EQ(p.port, r.port) << r.value;
        EXPECT_EQ(p.adr, raw_ip("127.0.0.1")) << r.value;
        if (r.line) EXPECT_TRUE(test_log::logged(r.line)) << r.value;
        else EXPECT_FALSE(test_log::logged_prefix("Setting ip_ldap")) << r.value;
    }
}

}  // namespace

}  // namespace ldap_test
