// The fixed pages of the older tools over a real connection: an extension's
// outside call state by password or shared token, and the paging request by
// session or credentials.
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/emergency_calls.h"
#include "config/account_change.h"
#include "config/account_settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "tests/common/account_rows.h"
#include "tests/web/web_test_util.h"
#include "util/encoding.h"
#include "web/dictionary.h"
#include "web/legacy_pages.h"
#include <cstdint>
#include <string>
#include <vector>

namespace legacy_pages_test {

namespace {

const char* strong = "Tq7mZ2vR9kL4xW8p";   // 16 characters, more than 8 different

std::vector<std::string> plays;
std::vector<int> dialog_updates;

class legacy_pages_test : public web_connection_test {
protected:
    int t = 0, ext = 0;
    void SetUp() override {
        web_connection_test::SetUp();
        builtin_files()[str("welcome.htm")] = str("<html>welcome</html>");
        t = account_rows::add_tenant("t.test");
        ext = account_rows::add_extension(t, "40", "sip-secret");
        account_set_setting(ext, str("web_pass"), str(strong));
        plays.clear();
        dialog_updates.clear();
        hoot_play_request.provide([](int requester, int tenant, const str& target, const str& file, page_urgency,
                                     page_requester) {
            plays.push_back(std::to_string(requester) + " " + std::to_string(tenant) + " " + s(target) + " " + s(file));
        });
        dialog_state_schedule_update.provide([](int account) { dialog_updates.push_back(account); });
    }
    void TearDown() override {
        hoot_play_request.provide(nullptr);
        dialog_state_schedule_update.provide(nullptr);
        web_connection_test::TearDown();
    }
    std::string get(const std::string& target, const std::string& extra = "") {
        connect_client();
        send_text("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
        std::string reply = received(8);
        close(client);
        client = -1;
        reset();
        return reply;
    }
    static std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    std::string setting(const char* name) { return s(account_setting(ext, str(name))); }
};

// The stamp read back: 16 hexadecimal digits, least significant byte first.
uint64_t stamp_value(const std::string& stamp) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | std::stoul(stamp.substr(size_t(i) * 2, 2), nullptr, 16);
    return v;
}

TEST_F(legacy_pages_test, call_state_by_password_or_token) {
    ctrl_write_setting(setting_presence_auth_token, str("shared-token"));
    struct row {
        std::string query;
        const char* status;
        const char* extcall;
    };
    const std::string base = "/call_state.htm?domain=t.test&user=40";
    const row rows[] = {
        {base + "&password=" + strong + "&number=4930111", "HTTP/1.1 200 Ok", "4930111"},
        {base + "&password=wrong&token=shared-token&number=4930222", "HTTP/1.1 200 Ok", "4930222"},
        {base + "&password=wrong&token=other&number=4930333", "HTTP/1.1 404 Not Found", "4930222"},
        {base + "&number=4930333", "HTTP/1.1 404 Not Found", "4930222"},
        {"/call_state.htm?domain=t.test&user=99&token=shared-token&number=1", "HTTP/1.1 404 Not Found", "4930222"},
        {"/call_state.htm?user=40&token=shared-token&number=1", "HTTP/1.1 404 Not Found", "4930222"},
        {base + "&token=shared-token&number=", "HTTP/1.1 200 Ok", ""},
    };
    for (const row& r : rows) {
        std::string reply = get(r.query);
        EXPECT_EQ(status_line(reply), r.status) << r.query;
        EXPECT_EQ(setting("extcall"), r.extcall) << r.query;
        if (std::string(r.status).find("404") != std::string::npos) {
            EXPECT_NE(reply.find("Please provide the parameters"), std::string::npos) << r.query;
        }
    }
    // The empty number cleared the stamp too.
    EXPECT_EQ(setting("extts"), "");
    EXPECT_EQ(dialog_updates.size(), 3u);

    // Without a token of the system the token opens nothing.
    ctrl_write_setting(setting_presence_auth_token, str());
    EXPECT_EQ(status_line(get(base + "&token=&number=5")), "HTTP/1.1 404 Not Found");

    // "expires" 0 stands for the tenant's longest call; else the seconds given.
    for (const char* expires : {"0", "", "90"}) {
        uint64_t before = scheduler_now().v;
        EXPECT_EQ(status_line(get(base + "&password=" + strong + "&number=7&expires=" + expires)),
                  "HTTP/1.1 200 Ok");
        uint64_t after = scheduler_now().v;
        int64_t seconds = std::string(expires) == "90" ? 90 : domain_max_call_duration(t);
        std::string stamp = setting("extts");
        ASSERT_EQ(stamp.size(), 16u) << expires;
        uint64_t v = stamp_value(stamp);
        EXPECT_GE(v, before + uint64_t(seconds) * 1000000u) << expires;
        EXPECT_LE(v, after + uint64_t(seconds) * 1000000u) << expires;
    }
    EXPECT_EQ(s(call_state_stamp(0x0102030405060708ull, 0)), "0807060504030201");
}

TEST_F(legacy_pages_test, playpage_by_credentials) {
    std::string basic = "Authorization: Basic " + s(base64_encode(str((std::string("40@t.test:") + strong).c_str()), -1)) +
                        "\r\n";
    // The sole tenant: a user part without "@" stands for the address.
    std::string short_basic =
        "Authorization: Basic " + s(base64_encode(str((std::string("40:") + strong).c_str()), -1)) + "\r\n";
    std::string wrong = "Authorization: Basic " + s(base64_encode(str("40@t.test:nope"), -1)) + "\r\n";
    struct row {
        std::string target;
        std::string extra;
        const char* status;
        size_t plays;
    };
    const row rows[] = {
        {"/playpage.wav?user=40@t.test&dest=50&file=hello.wav", basic, "HTTP/1.1 200 Ok", 1},
        {"/playpage.wav?user=40@t.test&dest=50&file=hello.wav", short_basic, "HTTP/1.1 200 Ok", 2},
        {"/playpage.wav?user=40@t.test&dest=50&file=hello.wav&auth=40@t.test:" + std::string(strong), "",
         "HTTP/1.1 200 Ok", 3},
        {"/playpage.wav?user=40@t.test&dest=50&file=hello.wav", wrong, "HTTP/1.1 401 Unauthorized", 3},
        // Valid credentials, no destination: challenged again.
        {"/playpage.wav?user=40@t.test&file=hello.wav", basic, "HTTP/1.1 401 Unauthorized", 3},
        {"/playpage.wav?user=41@t.test&dest=50&file=hello.wav", basic, "HTTP/1.1 401 Unauthorized", 3},
    };
    for (const row& r : rows) {
        std::string reply = get(r.target, r.extra);
        // A played page answers with the web file of its name (none here).
        bool challenged = status_line(reply) == "HTTP/1.1 401 Unauthorized";
        EXPECT_EQ(challenged, std::string(r.status).find("401") != std::string::npos) << r.target << " " << reply;
        EXPECT_EQ(plays.size(), r.plays) << r.target << " " << r.extra;
        if (std::string(r.status).find("401") != std::string::npos) {
            EXPECT_NE(reply.find("realm=\"t.test\""), std::string::npos) << reply;
        }
    }
    ASSERT_FALSE(plays.empty());
    EXPECT_EQ(plays[0], std::to_string(ext) + " " + std::to_string(t) + " 50 hello.wav");
}

TEST_F(legacy_pages_test, ajax_user_lookups_for_a_session) {
    web_session session;
    session.level = session_level_user;
    session.id = ext;
    session.attributes[str("id")] = str(ext);
    session.attributes[str("domain")] = str(t);
    str key = web_session_new_key();
    std::string cookie = "Cookie: session=" + s(key) + "\r\n";
    // Each request's connection ends with the sessions: the session again.
    auto get = [&](const std::string& target, const std::string& extra) {
        web_sessions()[web_session_store_key(key)] = session;
        web_sessions()[web_session_store_key(key)].key = key;
        return legacy_pages_test::get(target, extra);
    };
    struct row {
        const char* query;
        const char* body;
    };
    const std::string id = std::to_string(ext);
    const row rows[] = {
        {"/ajax.htm?action=get_user_id&user=40", id.c_str()},
        {"/ajax.htm?action=get_user_type&user=40", "extensions"},
        {"/ajax.htm?action=get_user_id&user=99", ""},
    };
    for (const row& r : rows) {
        std::string reply = get(r.query, cookie);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 200 Ok") << r.query << " " << reply;
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), r.body) << r.query;
    }
    // An action without an answer is not replied to here.
    EXPECT_EQ(get("/ajax.htm?action=load_everything", cookie), "");
}

// The queue pages' call lists are kept one per queue; the memory statistics
// count them.
TEST_F(legacy_pages_test, queue_call_lists_are_kept_per_queue) {
    ajax_acd_answers_clear();
    int first = account_rows::add_account(t, "acds", 1, {"300"});
    int second = account_rows::add_account(t, "acds", 2, {"301"});
    str key = web_session_new_key();
    std::string cookie = "Cookie: session=" + s(key) + "\r\n";
    auto ask = [&](int queue) {
        web_session session;
        session.level = session_level_user;
        session.id = ext;
        session.attributes[str("id")] = str(ext);
        session.attributes[str("domain")] = str(t);
        session.attributes[str("queue")] = str(queue);
        web_sessions()[web_session_store_key(key)] = session;
        web_sessions()[web_session_store_key(key)].key = key;
        return get("/ajax.htm?action=acd_calls", cookie);
    };
    struct row {
        int queue;
        int kept;
    } rows[] = {{0, 0}, {first, 1}, {first, 1}, {second, 2}};
    for (const row& r : rows) {
        std::string reply = ask(r.queue);
        if (r.queue) { EXPECT_NE(reply.find("<ResultSet><Calls></Calls></ResultSet>"), std::string::npos) << reply; }
        EXPECT_EQ(ajax_acd_call_count(), r.kept) << r.queue;
    }
    EXPECT_EQ(ajax_acd_agent_count(), 0);
    ajax_acd_answers_clear();
}

TEST_F(legacy_pages_test, ajax_checks_suggestions_and_texts) {
    int ext41 = account_rows::add_extension(t, "41", "sip-secret");
    account_rows::add_account(t, "ivrnodes", 1, {"400"});
    account_rows::add_account(t, "srvflags", 1, {"44"});
    (void)ext41;
    web_session session;
    session.level = session_level_user;
    session.id = ext;
    session.attributes[str("id")] = str(ext);
    session.attributes[str("domain")] = str(t);
    str key = web_session_new_key();
    std::string cookie = "Cookie: session=" + s(key) + "\r\n";
    auto body = [&](const std::string& target) {
        web_sessions()[web_session_store_key(key)] = session;
        web_sessions()[web_session_store_key(key)].key = key;
        std::string reply = legacy_pages_test::get(target, cookie);
        return reply.empty() ? std::string("(none)") : reply.substr(reply.find("\r\n\r\n") + 4);
    };
    const std::string head = "<?xml version=\"1.0\"?>\r\n";
    auto check = [&](int code, const char* explanation) {
        return head + "<params><code>" + std::to_string(code) + "</code><explanation>" + explanation +
               "</explanation></params>\r\n";
    };
    auto list = [&](const char* entries) { return head + "<ResultSet>" + entries + "</ResultSet>\r\n"; };
    struct row {
        const char* query;
        std::string answer;
    };
    const row rows[] = {
        {"/ajax.htm?action=verify_extension&extension=40", check(1, "")},
        {"/ajax.htm?action=verify_extension&extension=400", check(0, "Unknown account 400")},
        {"/ajax.htm?action=verify_agents&accounts=40,41", check(1, "")},
        {"/ajax.htm?action=verify_agents&accounts=40,44", check(0, "Unknown account 44")},
        {"/ajax.htm?action=verify_agents&accounts=", check(0, "Empty")},
        {"/ajax.htm?action=verify_service_flag&service_flag=44", check(1, "")},
        {"/ajax.htm?action=verify_service_flag&service_flag=40", check(0, "Unknown account 40")},
        // The first kind given wins: extensions, not IVR nodes.
        {"/ajax.htm?action=search_suggest&extension=4&ivr=4", list("<L>40</L><L>41</L>")},
        {"/ajax.htm?action=search_suggest&ivr=4", list("<L>400</L>")},
        {"/ajax.htm?action=search_suggest&extension=9", list("")},
        {"/ajax.htm?action=search_suggest&accounts=44", list("<L>44</L>")},
        {"/ajax.htm?action=search_suggest", "(none)"},
    };
    for (const row& r : rows) EXPECT_EQ(body(r.query), r.answer) << r.query;

    dict_set_translation(str("en"), str("users"), str("title"), str("Users"));
    dict_set_translation(str("en"), str("users"), str("save"), str("Save"));
    dict_set_translation(str("de"), str("users"), str("title"), str("Benutzer & Co"));
    const std::string de = "{&quot;save&quot;:&quot;Save&quot;,&quot;title&quot;:&quot;Benutzer &amp; Co&quot;}";
    EXPECT_EQ(body("/ajax.htm?action=load_translation&page=users.htm&lang=de"),
              head + "<resultSet><content>" + de + "</content></resultSet>\r\n");
    EXPECT_NE(body("/ajax.htm?action=load_translation&page=users.htm&lang=de&default=true").find("Users"),
              std::string::npos);
    dict_clear();
    // A user reads its own copy of a page, never another tenant's.
    EXPECT_EQ(body("/ajax.htm?action=load_template&page=welcome.htm"),
              head + "<resultSet><content>&lt;html&gt;welcome&lt;/html&gt;</content></resultSet>\r\n");
    EXPECT_EQ(body("/ajax.htm?action=load_template&page=welcome.htm&domain=99"), "(none)");
}

}  // namespace

}  // namespace legacy_pages_test
