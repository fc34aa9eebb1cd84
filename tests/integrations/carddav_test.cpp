#include "integrations/contacts/carddav_account.h"
#include "integrations/contacts/carddav_sync.h"
#include "clients/webclient.h"
#include "config/columns/adrbook.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/file.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace carddav_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

class carddav_test : public loaded_dir_test {
protected:
    int t = 0, e = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        save_file_plain("carddav.json",
                        "{\"token_url\":\"http://127.0.0.1:9/o/oauth2/token\","
                        "\"principals_url\":\"http://127.0.0.1:9/carddav/v1/principals\","
                        "\"scope\":\"https://contacts.test/auth/carddav\",\"client_id\":\"inst-client\","
                        "\"client_secret\":\"inst-secret\"}");
        t = account_rows::add_tenant("a.test");
        e = account_rows::add_extension(t, "100", "pw");
        extensions::rows.set(users::rows.get(e, users::id).to_int(), extensions::carddav_email, str("ann@a.test"), false, false);
        carddav_accounts().clear();
        webclient_reset_all();
    }
    void TearDown() override {
        carddav_accounts().clear();
        webclient_reset_all();
        loaded_dir_test::TearDown();
    }
    static void save_file_plain(const char* name, const std::string& text) {
        FILE* f = fopen(name, "w");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    str key() const { return str(e); }
    carddav_account& authorised() {
        carddav_authcode_entered(t, e, str("code"));
        carddav_account& r = *carddav_account_find(e);
        r.access_token = str("tok");
        r.sync_token = str();
        webclient_reset_all();
        return r;
    }
    std::vector<std::vector<std::string>> book() const {
        std::vector<std::vector<std::string>> rows;
        for (int id : adrbook::rows.find_all(adrbook::user, str(e)))
            rows.push_back({s(adrbook::rows.get(id, adrbook::first)), s(adrbook::rows.get(id, adrbook::name)),
                            s(adrbook::rows.get(id, adrbook::display_number)), s(adrbook::rows.get(id, adrbook::mobile))});
        return rows;
    }
    static int due(const timer& tm) { return tm.seconds_until_due(usec_time::monotonic_now()); }
};

TEST_F(carddav_test, token_answers_arm_refresh_and_listing) {
    struct row {
        const char* body;
        int refresh;
    } rows[] = {
        {"{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_in\":3600}", 3590},
        {"{\"access_token\":\"a\",\"expires_in\":10}", 60},
        {"{\"access_token\":\"a\",\"expires_in\":0}", 60},
        {"{\"access_token\":\"a\",\"expires_in\":-30}", 60},
        {"{\"access_token\":\"a\"}", 60},
        {"not json", 60},
    };
    for (const row& r : rows) {
        carddav_authcode_entered(t, e, str("c"));
        carddav_account* record = carddav_account_find(e);
        ASSERT_NE(record, nullptr);
        record->sync_token = str("old");
        carddav_token_response(key(), str(), str(), 200, str(r.body), http_headers());
        EXPECT_EQ(due(record->refresh_timer), r.refresh) << r.body;
        EXPECT_EQ(due(record->initial_sync_timer), 5) << r.body;
        EXPECT_EQ(s(record->sync_token), "") << r.body;
    }
}

TEST_F(carddav_test, token_request_form_and_client_values) {
    carddav_authcode_entered(t, e, str("4/a&b=c"));
    std::vector<web_request> sent = webclient_pending_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(s(sent[0].path), "/o/oauth2/token");
    EXPECT_FALSE(sent[0].log_body);
    EXPECT_EQ(sent[0].attempts, 3);
    EXPECT_EQ(s(sent[0].body),
              "grant_type=authorization_code&client_id=inst-client&client_secret=inst-secret&scope=https%3a%2f%2f"
              "contacts.test%2fauth%2fcarddav&code=4%2fa%26b%3dc&redirect_uri=urn%3aietf%3awg%3aoauth%3a2.0%3aoob");
    EXPECT_EQ(s(carddav_account_find(e)->email), "ann@a.test");

    webclient_reset_all();
    ctrl_write_registry(setting_cdav_scope, str("own-scope"), false);
    carddav_authcode_entered(t, e, str("x"));
    sent = webclient_pending_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(s(sent[0].body), "grant_type=authorization_code&client_id=&client_secret=&scope=own-scope&code=x&"
                               "redirect_uri=");
}

TEST_F(carddav_test, refresh_keeps_refresh_token_and_needs_one) {
    carddav_authcode_entered(t, e, str("c"));
    carddav_account* record = carddav_account_find(e);
    carddav_token_response(key(), str(), str(), 200, str("{\"access_token\":\"a1\",\"expires_in\":100}"),
                           http_headers());
    webclient_reset_all();
    carddav_timer_token_refresh(key());
    EXPECT_TRUE(webclient_pending_requests().empty());

    record->refresh_token = str("r1");
    carddav_timer_token_refresh(key());
    std::vector<web_request> sent = webclient_pending_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(s(sent[0].body), "client_id=inst-client&client_secret=inst-secret&refresh_token=r1&grant_type="
                               "refresh_token");
    record->sync_token = str("st");
    carddav_refresh_response(key(), str(), str(), 200,
                             str("{\"access_token\":\"a2\",\"refresh_token\":\"r2\",\"expires_in\":600}"),
                             http_headers());
    EXPECT_EQ(s(record->access_token), "a2");
    EXPECT_EQ(s(record->refresh_token), "r1");
    EXPECT_EQ(s(record->sync_token), "st");
    EXPECT_EQ(due(record->refresh_timer), 590);

    record->refresh_timer.cancel();
    carddav_refresh_response(key(), str(), str(), 401, str("{}"), http_headers());
    EXPECT_FALSE(record->refresh_timer.is_armed());
    EXPECT_EQ(s(record->access_token), "a2");
    EXPECT_TRUE(test_log::logged("Carddav: Failed to refresh access token. Error code = 401"));
}

TEST_F(carddav_test, entries_and_logout_races) {
    carddav_authcode_entered(t, e, str());
    EXPECT_EQ(carddav_account_find(e), nullptr);
    carddav_authcode_entered(t, e, str("c"));
    ASSERT_NE(carddav_account_find(e), nullptr);
    carddav_logout_entered(e, str("later"));
    ASSERT_NE(carddav_account_find(e), nullptr);
    webclient_reset_all();
    carddav_authcode_entered(t, e, str());
    std::vector<web_request> sent = webclient_pending_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(s(sent[0].method), "REPORT");
    EXPECT_EQ(s(sent[0].path), "/carddav/v1/principals/ann@a.test/lists/default");

    carddav_logout_entered(e, str("logout"));
    EXPECT_EQ(carddav_account_find(e), nullptr);
    carddav_token_response(key(), str(), str(), 200, str("{}"), http_headers());
    carddav_refresh_response(key(), str(), str(), 200, str("{}"), http_headers());
    carddav_sync_collection_response(key(), str(), str(), 207, str(), http_headers());
    carddav_timer_sync(key());
    EXPECT_TRUE(test_log::logged("Carddav: token response: No carddav object found."));
    EXPECT_TRUE(test_log::logged("Carddav: refresh access token response: No carddav object found."));
    EXPECT_TRUE(test_log::logged("Carddav: new sync token response: No carddav object found."));
    EXPECT_TRUE(test_log::logged("Carddav: No carddav object found."));
}

TEST_F(carddav_test, failed_token_answer_leaves_record_idle) {
    carddav_authcode_entered(t, e, str("c"));
    carddav_token_response(key(), str(), str(), 408, str(), http_headers());
    carddav_account* record = carddav_account_find(e);
    EXPECT_FALSE(record->refresh_timer.is_armed());
    EXPECT_FALSE(record->initial_sync_timer.is_armed());
    EXPECT_TRUE(test_log::logged("Carddav: Failed to get token. Error code = 408"));
}

TEST_F(carddav_test, requests_carry_bearer_without_line_breaks) {
    carddav_account& r = authorised();
    r.access_token = str("tok\r\nX-Evil: 1");
    carddav_initial_sync(r);
    std::vector<web_request> sent = webclient_pending_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(s(sent[0].method), "PROPFIND");
    EXPECT_EQ(s(sent[0].headers.value_of(str("Authorization"))), "Bearer tokX-Evil: 1");
    EXPECT_EQ(s(sent[0].headers.value_of(str("X-Evil"))), "");
    EXPECT_EQ(s(sent[0].headers.value_of(str("Depth"))), "1");
    EXPECT_EQ(s(carddav_collection_href(r)), "/carddav/v1/principals/ann@a.test/lists/default/");
    r.email = str("a/b c@x");
    EXPECT_EQ(s(carddav_addressbook_url(r)), "http://127.0.0.1:9/carddav/v1/principals/a%2Fb%20c@x/lists/default");
}

const char* const listing =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">\n"
    "<d:response>\n<d:href>/carddav/v1/principals/ann@a.test/lists/default/</d:href>\n"
    "<d:propstat>\n<d:prop>\n<d:displayname>Ann's</d:displayname>\n</d:prop>\n"
    "<d:status>HTTP/1.1 200 OK</d:status>\n</d:propstat>\n</d:response>\n"
    "<d:response>\n<d:href>/carddav/v1/principals/ann@a.test/lists/default/c1.vcf</d:href>\n"
    "<d:propstat>\n<d:prop>\n<d:getetag>\"e1\"</d:getetag>\n</d:prop>\n"
    "<d:status>HTTP/1.1 200 OK</d:status>\n</d:propstat>\n"
    "<d:propstat>\n<d:prop>\n<d:displayname/>\n</d:prop>\n<d:status>HTTP/1.1 404 Not Found</d:status>\n"
    "</d:propstat>\n</d:response>\n"
    "<d:response>\n<d:href>/carddav/v1/principals/ann@a.test/lists/default/c2.vcf</d:href>\n"
    "<d:propstat>\n<d:prop>\n<d:getetag>\"e2\"</d:getetag>\n</d:prop>\n"
    "<d:status>HTTP/1.1 200 OK</d:status>\n</d:propstat>\n</d:response>\n"
    "</d:multistatus>\n";

std::string card_response(const std::string& href, const std::string& etag, const std::string& card) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag><card:address-data>" + card +
           "</card:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
}

std::string multistatus(const std::string& inner) {
    return "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">\n" + inner +
           "</d:multistatus>";
}

const std::string base = "/carddav/v1/principals/ann@a.test/lists/default/";

TEST_F(carddav_test, listing_puts_members_on_the_fetch_list) {
    carddav_account& r = authorised();
    std::vector<str> fetch;
    carddav_read_multistatus(r, str(listing), fetch);
    ASSERT_EQ(fetch.size(), 2u);
    EXPECT_EQ(s(fetch[0]), base + "c1.vcf");
    EXPECT_EQ(s(r.display_name), "Ann's");
    EXPECT_EQ(s(r.sync_token), "");
    EXPECT_EQ(r.cards.size(), 2u);   // the propstat's 404 is about a property, not the member
    EXPECT_TRUE(book().empty());
}

TEST_F(carddav_test, cards_become_address_book_rows) {
    struct row {
        const char* card;
        std::vector<std::string> stored;   // first, last, display, mobile; empty: nothing stored
    } rows[] = {
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nTEL;TYPE=WORK:030 1234\r\nTEL;TYPE=CELL:0170-1\r\nEND:VCARD",
         {"Ann", "Lee", "030 1234", "01701"}},
        {"BEGIN:VCARD\nVERSION:3.0\nN:;Bo\ntel;type=cell:0171\nEND:VCARD", {"Bo", "", "0171", "0171"}},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Solo\r\nTEL;TYPE=WORK,VOICE:1\r\nEND:VCARD", {"", "Solo", "", ""}},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:M&amp;M;Tom\r\nTEL;TYPE=WORK:2\r\nEND:VCARD", {"Tom", "M&M", "2", ""}},
        {"BEGIN:VCARD\r\nVERSION:4.0\r\nN:Four;Fay\r\nTEL;TYPE=WORK:4\r\nEND:VCARD", {}},
    };
    for (const row& c : rows) {
        adrbook::rows.delete_rows(adrbook::user, str(e));
        carddav_account& r = authorised();
        std::vector<str> fetch;
        carddav_read_multistatus(r, b(multistatus(card_response(base + "x.vcf", "\"1\"", c.card))), fetch);
        std::vector<std::vector<std::string>> got = book();
        if (c.stored.empty()) {
            EXPECT_TRUE(got.empty()) << c.card;
            EXPECT_EQ(r.cards.count(b(base + "x.vcf")), 1u);
        } else {
            ASSERT_EQ(got.size(), 1u) << c.card;
            EXPECT_EQ(got[0], c.stored) << c.card;
        }
        carddav_accounts().clear();
    }
}

TEST_F(carddav_test, change_poll_removes_fetches_and_keeps_token) {
    carddav_account& r = authorised();
    std::vector<str> fetch;
    std::string ann = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann\r\nTEL;TYPE=WORK:1\r\nEND:VCARD";
    std::string bob = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Bob\r\nTEL;TYPE=WORK:2\r\nEND:VCARD";
    carddav_read_multistatus(
        r, b(multistatus(card_response(base + "a.vcf", "\"1\"", ann) + card_response(base + "b.vcf", "\"1\"", bob))),
        fetch);
    ASSERT_EQ(book().size(), 2u);
    carddav_read_multistatus(r, b(multistatus("<d:sync-token>tok-1</d:sync-token>")), fetch);
    EXPECT_EQ(s(r.sync_token), "tok-1");

    // Another prefix, a default namespace and everything on one line.
    fetch.clear();
    std::string poll =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/carddav/v1/principals/"
        "ann%40a.test/lists/default/a.vcf</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>"
        "<response xmlns=\"DAV:\"><href>" + base + "b.vcf</href><propstat><prop><getetag>\"1\"</getetag></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response><D:response><D:href>" + base +
        "c.vcf</D:href><D:propstat><D:prop><D:getetag>\"7\"</D:getetag></D:prop></D:propstat></D:response>"
        "</D:multistatus>";
    carddav_read_multistatus(r, b(poll), fetch);
    ASSERT_EQ(fetch.size(), 1u);
    EXPECT_EQ(s(fetch[0]), base + "c.vcf");
    EXPECT_EQ(r.cards.count(b(base + "a.vcf")), 0u);
    ASSERT_EQ(book().size(), 1u);
    EXPECT_EQ(book()[0][0], "Bob");
    EXPECT_EQ(s(r.sync_token), "tok-1");

    // A collection href written percent-encoded is still the collection.
    carddav_read_multistatus(r, b(multistatus("<d:response><d:href>/carddav/v1/principals/ann%40a.test/lists/"
                                              "default/</d:href><d:sync-token>tok-2</d:sync-token></d:response>")),
                             fetch);
    EXPECT_EQ(s(r.sync_token), "tok-2");
}

TEST_F(carddav_test, poll_answer_fetches_and_rearms) {
    carddav_account& r = authorised();
    r.sync_token = str("tok-1");
    carddav_sync_collection(r);
    std::vector<web_request> sent = webclient_pending_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(s(sent[0].body).find("<d:sync-token>tok-1</d:sync-token>"), std::string::npos);
    webclient_reset_all();
    carddav_sync_collection_response(
        key(), str(), str(), 207,
        b(multistatus("<d:response><d:href>" + base + "n.vcf</d:href><d:propstat><d:prop><d:getetag>\"9\""
                      "</d:getetag></d:prop></d:propstat></d:response><d:sync-token>tok-2</d:sync-token>")),
        http_headers());
    EXPECT_EQ(due(r.sync_timer), 900);
    EXPECT_EQ(s(r.sync_token), "tok-2");
    sent = webclient_pending_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(s(sent[0].method), "REPORT");
    EXPECT_NE(s(sent[0].body).find("<d:href>" + base + "n.vcf</d:href>\r\n"), std::string::npos);

    r.sync_timer.cancel();
    carddav_sync_collection_response(key(), str(), str(), 401, str(), http_headers());
    EXPECT_FALSE(r.sync_timer.is_armed());
    EXPECT_TRUE(test_log::logged("Carddav: Failed to get new sync token. Error code = 401"));
}

TEST_F(carddav_test, card_values_and_ctag) {
    str card("BEGIN:VCARD\r\nN:Long;Na\r\n me\r\nVERSION: 3.0 \r\nEND:VCARD");
    EXPECT_EQ(s(carddav_card_value(card, str("N"))), "Long;Na\r\n me");
    EXPECT_EQ(s(carddav_card_value(card, str("VERSION"))), "3.0");
    EXPECT_EQ(s(carddav_card_value(card, str("TEL;TYPE=WORK"))), "");
    carddav_account& r = authorised();
    carddav_getctag_response(key(), str(), str(), 207,
                             str("<x:multistatus xmlns:x=\"DAV:\" xmlns:c=\"http://calendarserver.org/ns/\">"
                                 "<x:response><c:getctag>one</c:getctag><c:getctag>two</c:getctag></x:response>"
                                 "</x:multistatus>"),
                             http_headers());
    EXPECT_EQ(s(r.ctag), "two");
}

}  // namespace

TEST_F(carddav_test, new_record_is_empty_with_the_installations_principals) {
    carddav_account r;
    for (const str* text : {&r.domain_id, &r.account_id, &r.access_token, &r.refresh_token, &r.expires_in, &r.token_type,
                            &r.email, &r.sync_token, &r.ctag, &r.display_name, &r.scope, &r.client_id,
                            &r.client_secret, &r.redirect_uri})
        EXPECT_TRUE(text->empty());
    EXPECT_EQ(s(r.principals_url), "http://127.0.0.1:9/carddav/v1/principals");
    EXPECT_FALSE(r.initial_sync_timer.is_armed());
    EXPECT_FALSE(r.sync_timer.is_armed());
    EXPECT_FALSE(r.refresh_timer.is_armed());
    EXPECT_TRUE(r.cards.empty());
}

}  // namespace carddav_test
