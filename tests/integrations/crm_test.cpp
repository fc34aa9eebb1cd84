#include "integrations/crm/crm_request.h"
#include "integrations/crm/salesforce.h"
#include "integrations/crm/sugarcrm.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "media/media_event_handlers.h"
#include "net/tcp_connection.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/json.h"
#include "crypto/tls.h"
#include "media/wav_file.h"
#include "web/http_request.h"
#include "web/websocket.h"
#include "calls/call_records.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace crm_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

std::vector<std::pair<int, std::string>> pushed;

class crm_test : public loaded_dir_test {
protected:
    int tn = 0, e = 0;
    str key;
    void SetUp() override {
        loaded_dir_test::SetUp();
        tn = account_rows::add_tenant("a.test");
        e = account_rows::add_extension(tn, "100", "pw");
        key = b(std::to_string(tn) + ":" + std::to_string(e));
        int ext = users::rows.get(e, users::id).to_int();
        extensions::rows.set(ext, extensions::crm_username, str("ann@crm.test"), false, false);
        extensions::rows.set(ext, extensions::crm_password, str("p&<w"), false, false);
        extensions::rows.set(ext, extensions::crm_address, str("https://login.crm.test"), false, false);
        crm_objects().clear();
        webclient_reset_all();
        pushed.clear();
        account_websocket_send.provide([](int account, const str& text) { pushed.push_back({account, s(text)}); });
    }
    void TearDown() override {
        account_websocket_send.provide(nullptr);
        cobjs.clear();
        legs.clear();
        crm_objects().clear();
        webclient_reset_all();
        loaded_dir_test::TearDown();
    }
    std::vector<web_request> sent() {
        std::vector<web_request> out = webclient_pending_requests();
        webclient_reset_all();
        return out;
    }
    int call_with_leg(int account, const char* from) {
        int call = cobjs.new_row();
        cobjs.set(call, cobj_col::domain, tn);
        cobjs.set(call, cobj_col::from, str(from));
        cobjs.set(call, cobj_col::talking_ms, 65000);
        // Call ids are texts of their own, unlike the store's row numbers.
        cobjs.set(call, cobj_col::call_id, b("c0ffee" + std::to_string(call)));
        int leg = legs.new_row();
        legs.set(leg, leg_col::call, call);
        legs.set(leg, leg_col::account, account);
        return call;
    }
    void add_to_crm(int call) { add_to_crm_id("\"c0ffee" + std::to_string(call) + "\""); }
    void add_to_crm_id(const std::string& id) {
        tcp_connection link;
        http_request c(link);
        c.tcp.domain_id = tn;
        c.tcp.account_id = e;
        crm_add_to_crm(c, json_value::from_text(b("{\"action\":\"add-to-crm\",\"id\":" + id +
                                                  ",\"sub\":\"+1 (555) 123-4567\",\"des\":\"talk\"}")));
    }
};

const char* const login_answer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\"><soapenv:Body><loginResponse><result><metadataServerUrl>x</metadataServerUrl><serverUrl>"
    "https://eu1.crm.test/services/Soap/u/34.0/00D</serverUrl><sessionId>SESSION-SECRET</sessionId></result>"
    "</loginResponse></soapenv:Body></soapenv:Envelope>";

TEST_F(crm_test, a_call_goes_from_login_to_task_and_crmcontact) {
    int call = call_with_leg(e, "\"Someone\" <sip:200@a.test>");
    add_to_crm(call_with_leg(e + 1000, "x"));   // no leg of this account
    EXPECT_TRUE(sent().empty());
    // The store's row number is no call id, whatever the form; nor is an
    // empty one.
    for (const std::string& id : {std::to_string(call), "\"" + std::to_string(call) + "\"", std::string("\"\"")}) {
        add_to_crm_id(id);
        EXPECT_TRUE(sent().empty()) << id;
    }
    // A call of another tenant with the same id is not this one.
    int other = call_with_leg(e, "x");
    cobjs.set(other, cobj_col::call_id, b("c0ffee" + std::to_string(call)));
    cobjs.set(other, cobj_col::domain, tn + 1);
    add_to_crm(call);
    std::vector<web_request> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].host), "login.crm.test:443");
    EXPECT_EQ(s(r[0].path), "/services/Soap/u/34.0");
    EXPECT_FALSE(r[0].log_body);
    EXPECT_NE(s(r[0].body).find("<username>ann@crm.test</username><password>p&amp;&lt;w</password>"),
              std::string::npos);
    crm_request record = get_crm_object(key);
    EXPECT_EQ(s(record.direction), "Inbound");
    EXPECT_EQ(s(record.duration), "65000");

    crm_on_login(key, str(), str(), 200, str(login_answer), http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].host), "eu1.crm.test:443");
    EXPECT_NE(s(r[0].path).find("FieldDefinition"), std::string::npos);
    EXPECT_EQ(s(r[0].headers.value_of(str("Authorization"))), "Bearer SESSION-SECRET");
    EXPECT_FALSE(test_log::logged_prefix("CRM response: code=200, body=<"));

    std::string fields = "{\"records\":[";
    for (int i = 0; i < 10; i++) fields += std::string(i ? "," : "") + "{\"QualifiedApiName\":\"F" + std::to_string(i) + "\"}";
    crm_on_phone_fields(key, str(), str(), 200, b(fields + "]}"), http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(get_crm_object(key).phone_fields.size(), 9u);
    EXPECT_NE(s(r[0].path).find("F8='"), std::string::npos);
    EXPECT_EQ(s(r[0].path).find("F9='"), std::string::npos);

    std::string found = "{\"records\":[{\"Id\":\"003\\\"x\",\"Name\":\"Bo\"}]}";
    crm_on_contact_found(key, str(), str(), 200, b(found), http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].path), "/services/data/v34.0/sobjects/Task");
    json_value task = json_value::from_text(r[0].body);
    EXPECT_EQ(s(task.get_string(str("WhoId"))), "003\"x");
    EXPECT_EQ(s(task.get_string(str("WhatId"))), "");
    EXPECT_EQ(s(task.get_string(str("Subject"))), "Inbound Call");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].first, e);
    json_value message = json_value::from_text(b(pushed[0].second));
    EXPECT_EQ(s(message.get_string(str("action"))), "crmcontact");
    EXPECT_EQ(s(message.get_string(str("serverurl"))), "https://eu1.crm.test");
    EXPECT_EQ(s(message.get_string(str("data"))), found);

    // The next command of the account skips the phone fields.
    add_to_crm(call);
    sent();
    crm_on_login(key, str(), str(), 200, str(login_answer), http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(s(r[0].path).find("FROM+Contact+WHERE+"), std::string::npos);
    for (const std::string& line : test_log::texts()) EXPECT_EQ(line.find("SESSION-SECRET"), std::string::npos) << line;
}

TEST_F(crm_test, contact_conditions) {
    crm_request record;
    record.phone_fields = {str("Phone=")};
    struct row {
        const char* number;
        const char* condition;
    } rows[] = {
        {"5551234567", "Phone='5551234567'+OR+Phone='(555)+123-4567'"},
        {"+15551234567", "Phone='%2b15551234567'+OR+Phone='(555)+123-4567'"},
        {"15551234567", "Phone='15551234567'+OR+Phone='(555)+123-4567'+OR+Phone='%2b15551234567'"},
        {"123", "Phone='123'+OR+Phone='(23)+-'+OR+Phone='%2b123'"},
        {"555", "Phone='555'"},
        {"5' OR x", "Phone='5%5c%27%20OR%20x'"},
    };
    for (const row& r : rows) EXPECT_EQ(s(crm_contact_condition(record, str(r.number))), r.condition) << r.number;
    record.phone_fields.push_back(str("MobilePhone="));
    EXPECT_EQ(s(crm_contact_condition(record, str("555"))), "Phone='555'+OR+MobilePhone='555'");
    record.phone_fields.clear();
    EXPECT_EQ(s(crm_contact_condition(record, str("555"))), "");
}

TEST_F(crm_test, answers_without_a_record_or_result) {
    crm_on_contact_found(str("9:9"), str(), str(), 200, str("{}"), http_headers());
    EXPECT_TRUE(test_log::logged("CRM: Could not find valid response object for corresponding request."));
    EXPECT_EQ(crm_objects().count(str("9:9")), 1u);
    add_to_crm(call_with_leg(e, "x"));
    sent();
    crm_on_login(key, str(), str(), 500, str("<soapenv:Envelope><soapenv:Body><soapenv:Fault/></soapenv:Body>"
                                             "</soapenv:Envelope>"),
                 http_headers());
    EXPECT_TRUE(sent().empty());
    crm_on_contact_found(key, str(), str(), 200, str("{\"records\":[]}"), http_headers());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(pushed.size(), 1u);
}

}  // namespace

namespace {

class sugarcrm_test : public crm_test {
protected:
    void SetUp() override {
        crm_test::SetUp();
        int ext = users::rows.get(e, users::id).to_int();
        extensions::rows.set(ext, extensions::crm_type, str("sugar"), false, false);
        extensions::rows.set(ext, extensions::crm_address, str("https://sugar.test/service/v4/rest.php"), false, false);
    }
    static json_value rest_data(const web_request& r) {
        std::string path = s(r.path);
        size_t at = path.find("rest_data=");
        std::string coded = path.substr(at + 10), plain;
        for (size_t i = 0; i < coded.size(); i++) {
            if (coded[i] == '%' && i + 2 < coded.size() + 0) {
                plain += char(std::stoi(coded.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                plain += coded[i];
            }
        }
        return json_value::from_text(b(plain));
    }
};

TEST_F(sugarcrm_test, a_call_is_logged_and_linked_to_its_contact) {
    int call = call_with_leg(e, "x");
    add_to_crm(call);
    std::vector<web_request> r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(r[0].path).rfind("/service/v4/rest.php?method=login&input_type=json&response_type=json&rest_data=", 0),
              0u);
    EXPECT_FALSE(r[0].log_body);
    EXPECT_EQ(s(r[0].resource).find("password"), std::string::npos);
    json_value login = rest_data(r[0]);
    EXPECT_EQ(s(login.get_object(str("user_auth")).get_string(str("password"))), "d1966ceea9b82737761bbc988937fdea");

    crm_on_login(key, str(), str(), 200,
                 str("{\"id\":\"SESS-SECRET\",\"name_value_list\":{\"user_id\":{\"name\":\"user_id\",\"value\":\"u1\"}}}"),
                 http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    json_value entry = rest_data(r[0]);
    const json_value& values = entry.get_object(str("name_value_list"));
    EXPECT_EQ(s(values.get_object(str("duration_hours")).get_string(str("value"))), "0");
    EXPECT_EQ(s(values.get_object(str("duration_minutes")).get_string(str("value"))), "1");
    EXPECT_EQ(s(values.get_object(str("description")).get_string(str("value"))), "talk");
    EXPECT_FALSE(values.has_object(str("id")));

    crm_on_call_logged(key, str(), str(), 200, str("{\"id\":\"call-7\"}"), http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(s(rest_data(r[0]).get_string(str("query"))), "contacts.phone_work='+1 (555) 123-4567'");

    crm_on_contact_found(key, str(), str(), 200,
                         str("{\"entry_list\":[{\"id\":\"c-9\",\"name_value_list\":{\"phone_work\":{\"name\":"
                             "\"phone_work\",\"value\":\"+1 (555) 123-4567\"}}}]}"),
                         http_headers());
    r = sent();
    ASSERT_EQ(r.size(), 1u);
    json_value link = rest_data(r[0]);
    EXPECT_EQ(s(link.get_string(str("module_id"))), "c-9");
    EXPECT_EQ(s(link.get_string(str("link_field_name"))), "calls");
    for (const std::string& line : test_log::texts()) {
        EXPECT_EQ(line.find("SESS-SECRET"), std::string::npos) << line;
        EXPECT_EQ(line.find("d1966cee"), std::string::npos) << line;
    }
}

TEST_F(sugarcrm_test, durations_and_quoting) {
    struct row {
        const char* duration;
        const char* hours;
        const char* minutes;
    } rows[] = {{"3723000", "1", "2"}, {"59999", "0", "0"}, {"7200000", "2", "0"}, {"", "0", "0"}};
    for (const row& c : rows) {
        crm_request record;
        record.domain = str(tn);
        record.account = str(e);
        record.address = str("https://sugar.test/rest.php");
        record.duration = str(c.duration);
        crm_log_call(record);
        json_value values = rest_data(sent()[0]).get_object(str("name_value_list"));
        EXPECT_EQ(s(values.get_object(str("duration_hours")).get_string(str("value"))), c.hours) << c.duration;
        EXPECT_EQ(s(values.get_object(str("duration_minutes")).get_string(str("value"))), c.minutes) << c.duration;
    }
    EXPECT_EQ(s(crm_query_literal(str("O'Neil \\ \"x\""))), "O''Neil \\\\\\\\ \\\"x\\\"");
}

}  // namespace

namespace {

TEST(crm_request_log, rest_data_stays_out_of_the_logged_request) {
    web_request r;
    r.method = str("POST");
    r.host = str("sugar.test:443");
    r.scheme_kind = 1;
    r.path = str("/rest.php?method=login&input_type=json&rest_data=%7b%22password%22%3a%22d1966cee%22%7d");
    r.log_body = false;
    str text, log;
    r.format(text, log);
    EXPECT_NE(s(text).find("d1966cee"), std::string::npos);
    EXPECT_EQ(s(log).find("d1966cee"), std::string::npos);
    EXPECT_EQ(s(log).rfind("POST /rest.php?method=login&input_type=json&rest_data=******** HTTP/1.1\r\n", 0), 0u);
    r.log_body = true;
    r.format(text, log);
    EXPECT_NE(s(log).find("d1966cee"), std::string::npos);
}

}  // namespace

}  // namespace crm_test
