#include "integrations/pms/fias_records.h"
#include "integrations/pms/pms_actions.h"
#include "integrations/pms/pms_link.h"
#include "integrations/pms/pms_postings.h"
#include "integrations/pms/uhll_messages.h"
#include "config/account_settings.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "net/ip_port.h"
#include "net/tcp_listener.h"
#include "net/tcp_socket.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include "util/timezone.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <vector>

namespace pms_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

str raw_ip(const char* t) {
    unsigned char a[4];
    inet_pton(AF_INET, t, a);
    return str(a, 4);
}

TEST(pms_frames, cut_from_the_buffer) {
    struct row {
        std::string in;
        bool uhll;
        std::vector<std::string> frames;
        std::string rest;
    } rows[] = {
        {"\x02" "A\x03\x02" "B\x03", false, {"A", "B"}, ""},
        {"\x02" "AB", false, {}, "\x02" "AB"},
        {"xy\x02" "A\x03", false, {"A"}, ""},
        {"\x03z\x02" "A\x03", false, {"A"}, ""},
        {"\x02" "A\x03" "c\x02" "B\x03" "d", true, {"A", "B"}, ""},
        {"\x02" "A\x03\x02" "B", false, {"A"}, "\x02" "B"},
        {"\x02\r\n\x03\x04", true, {"\r\n"}, ""},
    };
    for (const row& r : rows) {
        str buffer = b(r.in);
        std::vector<str> frames;
        EXPECT_FALSE(pms_take_frames(buffer, r.uhll, frames));
        std::vector<std::string> got;
        for (const str& f : frames) got.push_back(s(f));
        EXPECT_EQ(got, r.frames) << r.in;
        EXPECT_EQ(s(buffer), r.rest) << r.in;
    }
    // A split frame is handled once its ETX comes.
    str buffer = b("\x02" "GI|RN1");
    std::vector<str> frames;
    pms_take_frames(buffer, false, frames);
    EXPECT_TRUE(frames.empty());
    buffer += b("01|\x03");
    pms_take_frames(buffer, false, frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(s(frames[0]), "GI|RN101|");
    str big(static_cast<unsigned char>('x'), pms_receive_most + 1);
    EXPECT_TRUE(pms_take_frames(big, false, frames));
    EXPECT_TRUE(big.empty());
}

TEST(pms_names, split) {
    struct row {
        const char* name;
        const char* first;
        const char* last;
    } rows[] = {{"John Smith", "John", "Smith"}, {"Smith", "", "Smith"}, {"", "", ""},
                {"Anna  Maria  Lopez", "Anna Maria", "Lopez"}};
    for (const row& r : rows) {
        auto [first, last] = pms_split_name(str(r.name));
        EXPECT_EQ(s(first), r.first) << r.name;
        EXPECT_EQ(s(last), r.last) << r.name;
    }
    EXPECT_EQ(s(pms_clean_name(b("Jo\x01hn\r\n"))), "John");
}

TEST(fias, record_and_field) {
    std::map<str, str> fields{{str("TI"), str("1")}, {str("DA"), str("2")}, {str("DD"), b("123|TA0\x03")}};
    EXPECT_EQ(s(fias_record(str("PS"), fields)), "PS|DA2|DD123TA0|TI1|");
    EXPECT_EQ(s(fias_record(str("PS"), {})), "");
    str record("GI|RN101|GNSmith||GFJohn|");
    EXPECT_EQ(s(fias_field(record, str("GF"))), "John");
    EXPECT_EQ(s(fias_field(record, str("CS"))), "");
    EXPECT_EQ(s(fias_field(record, str("GI"))), "");
}

TEST(uhll, fields_header_counter) {
    str text = uhll_field(174, str("101")) + b("008005Ann");
    int code = 0;
    str value;
    ASSERT_TRUE(uhll_take_field(text, code, value));
    EXPECT_EQ(code, 174);
    EXPECT_EQ(s(value), "101");
    ASSERT_TRUE(uhll_take_field(text, code, value));
    EXPECT_EQ(code, 8);
    EXPECT_EQ(s(value), "Ann");   // shorter than its length
    EXPECT_FALSE(uhll_take_field(text, code, value));
    EXPECT_EQ(s(uhll_fields_text(0, b("174003101999002ab"))), " StationNumber=101\r\n 999=ab\r\n");
    EXPECT_EQ(s(uhll_fields_text(0, b("174009101"))), "");
    EXPECT_EQ(s(uhll_field(1, b("a\x02" "b\x03"))), "001002ab");
    EXPECT_EQ(uhll_field(1, str(static_cast<unsigned char>('x'), 1200)).length(), 6 + 999);
    pms_connection link;
    link.dmm = str("abcd");
    EXPECT_EQ(s(uhll_header(link, 45, 12, 9999)), "45qlx0000129999");
    link.dmm = str("abc");
    EXPECT_EQ(s(uhll_header(link, 7, 1, 2)), "07abc0000010002");
    int last = 0;
    for (int i = 0; i < 10000; ++i) {
        int next = uhll_next_transaction();
        EXPECT_NE(next, 0);
        if (last == 9999) {
            EXPECT_EQ(next, 1);
        }
        last = next;
    }
}

TEST(pms_postings, wakeup_moment) {
    local_time_fields now;
    now.hour = 6;
    now.minute = 59;
    EXPECT_EQ(pms_wakeup_moment(1000, now, 7, 0), 1060);
    EXPECT_EQ(pms_wakeup_moment(1000, now, 6, 59), 1000);
    EXPECT_EQ(pms_wakeup_moment(1000, now, 6, 58), 1000 + 1439 * 60);
}

class pms_test : public loaded_dir_test {
protected:
    int tenant = 0, room101 = 0, room102 = 0;
    tcp_listener listener;
    tcp_socket peer;

    void SetUp() override {
        loaded_dir_test::SetUp();
        tenant = account_rows::add_tenant("hotel");
        room101 = account_rows::add_extension(tenant, "101", "s101");
        room102 = account_rows::add_extension(tenant, "102", "s102");
        domains::rows.set(tenant, domains::country_code, str("1"), false, false);
        domains::rows.set(tenant, domains::area_code, str("978"), false, false);
        ASSERT_TRUE(listener.open(0, raw_ip("127.0.0.1")));
    }
    void TearDown() override {
        pms_disconnect_run(tenant);
        peer.release();
        loaded_dir_test::TearDown();
    }
    pms_connection& link(const char* type) {
        str address = str("127.0.0.1:") + str(int(listener.port()));
        pms_connect_run(tenant, address, str("qlx"), str(type));
        pollfd p{listener.descriptor(), POLLIN, 0};
        EXPECT_GT(poll(&p, 1, 5000), 0);
        peer.release();
        listener.accept(peer);
        return *pms_link_of(tenant);
    }
    // What the peer received, cut into frames.
    std::vector<std::string> received(bool uhll) {
        str buffer;
        for (;;) {
            pms_link_of(tenant)->socket.send(str());
            pollfd p{peer.descriptor(), POLLIN, 0};
            if (poll(&p, 1, buffer.empty() ? 500 : 50) <= 0) break;
            str got = peer.receive();
            if (got.empty()) break;
            buffer += got;
        }
        std::vector<str> frames;
        pms_take_frames(buffer, uhll, frames);
        std::vector<std::string> out;
        for (const str& f : frames) out.push_back(s(f));
        return out;
    }
    void ext_set(int account, const char* column, const char* value) {
        extensions::rows.set(users::rows.get(account, users::id).to_int(), column_named(extensions::rows, str(column)), str(value), false, false);
    }
    std::string setting(int account, const char* name) { return s(account_setting(account, str(name))); }
};

TEST_F(pms_test, fias_link_start_answer) {
    pms_connection& l = link("gcpabx");
    fias_receive(l, str("LS|DA260101|TI120000|"));
    std::vector<std::string> got = received(false);
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0].rfind("LD|DA", 0), 0u);
    EXPECT_NE(got[0].find("|IFPB|"), std::string::npos);
    EXPECT_NE(got[0].find("|RL2000|"), std::string::npos);
    const char* middle[] = {"LR|RIGI|FLGFGNRNCS|", "LR|RIGC|FLGFGNRNROCS|", "LR|RIGO|FLRN|",
                            "LR|RIRE|FLRNDNRS|",   "LR|RIWR|FLRNDATI|",     "LR|RIPS|FLRNTADUDDPTDATIPC|",
                            "LR|RIPA|FLRNASDATI|", "LR|RIWC|FLRNDATI|",     "LR|RIWA|FLRNDATIAS|"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[size_t(i + 1)], middle[i]);
    EXPECT_EQ(got[10].rfind("LA|DA", 0), 0u);
    fias_receive(l, str("LA|"));
    fias_receive(l, str("X"));
    EXPECT_TRUE(test_log::logged("PMS: Unknown message type: X"));
    EXPECT_TRUE(received(false).empty());
}

TEST_F(pms_test, fias_guest_records) {
    pms_connection& l = link("gcpabx");
    fias_receive(l, b("GI|RN101|GFJohn\x01|GNSmith|CS2|"));
    EXPECT_EQ(setting(room101, "first_name"), "John");
    EXPECT_EQ(setting(room101, "display_name"), "Smith");
    EXPECT_EQ(setting(room101, "checked_in"), "true");
    EXPECT_EQ(setting(room101, "access_level"), "2");
    fias_receive(l, str("GI|RN101|GFJohn|GNSmith|CS2|"));
    EXPECT_EQ(extlog::rows.count(extlog::m, str("Setting name from PMS")), 1);
    fias_receive(l, str("RE|RN101|DNY|"));
    EXPECT_EQ(setting(room101, "dnd"), "true");
    fias_receive(l, str("WR|RN101|DA260101|TI0700|"));
    EXPECT_EQ(setting(room101, "wakeup"), "7:00");   // the account layer writes no leading zero
    fias_receive(l, str("WR|RN101|DA260102|TI0800|"));
    EXPECT_EQ(setting(room101, "wakeup"), "8:00");
    EXPECT_EQ(s(l.wakeup_requests[str("101")]), "260101:0700");
    int message = messages::rows.new_row(false);
    messages::rows.set(message, messages::user, str(room101), false, false);
    fias_receive(l, str("GC|RO101|RN102|GFJohn|GNSmith|"));
    EXPECT_EQ(s(messages::rows.get(message, messages::user)), std::to_string(room102));
    EXPECT_EQ(setting(room102, "first_name"), "John");
    EXPECT_EQ(setting(room102, "access_level"), "2");
    EXPECT_EQ(setting(room102, "wakeup"), "8:00");
    EXPECT_EQ(setting(room101, "checked_in"), "false");
    EXPECT_EQ(setting(room101, "first_name"), "Room");
    EXPECT_EQ(setting(room101, "display_name"), "101");
    fias_receive(l, str("GC|RO109|RN101|GNX|"));
    EXPECT_EQ(setting(room101, "first_name"), "Room");
    fias_receive(l, str("GO|RN102|"));
    EXPECT_EQ(setting(room102, "display_name"), "102");
    EXPECT_EQ(setting(room102, "mb_enable"), "false");
    EXPECT_EQ(setting(room102, "wakeup"), "");
    EXPECT_TRUE(messages::rows.find_all(messages::user, str(room102)).empty());
    fias_receive(l, str("WC|RN101|"));
    EXPECT_EQ(l.wakeup_requests.count(str("101")), 0u);
}

TEST_F(pms_test, fias_postings) {
    pms_connection& l = link("gcpabx");
    received(false);
    local_time_fields start;
    start.year = 2026;
    start.month = 1;
    start.day = 2;
    start.hour = 3;
    start.minute = 4;
    start.second = 5;
    struct row {
        const char* number;
        const char* charge;
        int duration;
        const char* expected;
    } rows[] = {
        {"+19785551234", "", 3725, "|DU010205|PCL|PTC|RN101|TA0|TI030405|"},
        {"+12125551234", "1.5", 65, "|DU000105|PCLD|PTC|RN101|TA1.5|TI030405|"},
        {"+4930123", "", 65, "|DU000105|PCF|PTC|RN101|TA0|TI030405|"},
    };
    for (const row& r : rows) {
        pms_post_call_charge(l, str(r.number), str(r.charge), str("101"), start, r.duration);
        std::vector<std::string> got = received(false);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rfind("PS|DA260102|DD", 0), 0u) << got[0];
        EXPECT_NE(got[0].find(r.expected), std::string::npos) << got[0];
    }
    domains::rows.set(tenant, domains::uhll_call_charge, str("false"), false, false);
    pms_post_call_charge(l, str("+1"), str(), str("101"), start, 1);
    EXPECT_TRUE(received(false).empty());
    ext_set(room101, "checked_in", "true");
    pms_post_room_status(l, str("101"), str("8"));
    pms_post_room_status(l, str("102"), str("1"));
    pms_post_dnd(l, str("101"), str("1"));
    EXPECT_EQ(received(false), (std::vector<std::string>{"RE|RN101|RS6|", "RE|RN102|RS3|", "RE|DNY|RN101|"}));
    pms_post_wakeup_result(l, str("101"), str("OK"));
    EXPECT_TRUE(received(false).empty());
    pms_post_wakeup_request(l, str("101"), str("07:00"));
    std::string first = s(l.wakeup_requests[str("101")]);
    pms_post_wakeup_request(l, str("101"), str("08:00"));
    EXPECT_EQ(s(l.wakeup_requests[str("101")]), first);
    std::vector<std::string> got = received(false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("WR|DA", 0), 0u);
    pms_post_wakeup_result(l, str("101"), str("OK"));
    pms_post_wakeup_result(l, str("101"), str("OK"));
    got = received(false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "WA|ASOK|DA" + first.substr(0, 6) + "|RN101|TI" + first.substr(7) + "|");
}

TEST_F(pms_test, uhll_messages_and_postings) {
    pms_connection& l = link("uhll");
    uhll_receive(l, b("14qlx0000120034") + uhll_field(174, str("101")) + uhll_field(8, str(" Ann Lee ")) +
                        uhll_field(183, str("3")));
    EXPECT_EQ(setting(room101, "first_name"), "Ann");
    EXPECT_EQ(setting(room101, "display_name"), "Lee");
    EXPECT_EQ(setting(room101, "access_level"), "3");
    uhll_receive(l, b("\r\n"));
    EXPECT_TRUE(test_log::logged("PMS: Unknown message type 0"));
    uhll_receive(l, b("19qlx0000130001") + uhll_field(174, str("101")) + uhll_field(144, str("1")));
    EXPECT_EQ(setting(room101, "dnd"), "true");
    struct lang {
        const char* value;
        const char* audio;
    } langs[] = {{"4", "en"}, {"9", "en"}, {"2", "fr"}};
    for (const lang& r : langs) {
        uhll_receive(l, b("63qlx0000140001") + uhll_field(174, str("101")) + uhll_field(164, str(r.value)));
        EXPECT_EQ(setting(room101, "lang_audio"), r.audio);
    }
    EXPECT_TRUE(test_log::logged("PMS: station 101 is set to use language jp"));
    uhll_receive(l, b("54qlx0000150001") + uhll_field(174, str("101")) + uhll_field(89, str(" 50")));
    EXPECT_EQ(s(users::rows.get(room101, users::credit)), " 50");
    uhll_receive(l, b("15qlx0000160001") + uhll_field(174, str("101")) + uhll_field(175, str("101")));
    EXPECT_EQ(setting(room101, "checked_in"), "false");
    std::vector<std::string> got = received(true);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0], "45qlx0000120034");
    EXPECT_EQ(got[1], "45qlx0000000000");
    local_time_fields start;
    start.year = 2026;
    start.month = 1;
    start.day = 2;
    start.hour = 3;
    start.minute = 4;
    start.second = 5;
    pms_post_call_charge(l, str("+19785551234"), str(), str("101"), start, 3725);
    got = received(true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 2), "67");
    EXPECT_EQ(got[0].substr(11, 4), "9999");
    std::string fields = got[0].substr(15);
    EXPECT_EQ(fields.find("149"), std::string::npos);
    EXPECT_NE(fields.find("1740031011960081/2/20261970053:4:5198005" "62:05"), std::string::npos) << fields;
    pms_post_wakeup_result(l, str("101"), str("OK"));
    EXPECT_TRUE(received(true).empty());
}

}  // namespace

namespace {

TEST_F(pms_test, link_table_and_switches) {
    pms_connect_run(0, str("127.0.0.1:1"), str(), str("gcpabx"));
    EXPECT_EQ(pms_link_of(0), nullptr);
    pms_connection& l = link("gcpabx");
    l.wakeup_requests[str("101")] = str("260101:070000");
    pms_connection& again = link("gcpabx");
    EXPECT_EQ(&again, &l);
    EXPECT_EQ(s(l.wakeup_requests[str("101")]), "260101:070000");
    EXPECT_TRUE(test_log::logged_prefix("PMS: Connection found at domain hotel. Reconnecting to 127.0.0.1:"));
    domains::rows.set(tenant, domains::uhll_maid_code, str("false"), false, false);
    domains::rows.set(tenant, domains::uhll_dnd, str("false"), false, false);
    pms_post_room_status(l, str("101"), str("8"));
    pms_post_dnd(l, str("101"), str("1"));
    domains::rows.set(tenant, domains::uhll_dnd, str(), false, false);
    pms_post_dnd(l, str("101"), str("0"));
    EXPECT_EQ(received(false), (std::vector<std::string>{"RE|DNN|RN101|"}));
    pms_disconnect_run(tenant);
    EXPECT_EQ(pms_link_of(tenant), nullptr);
    EXPECT_TRUE(test_log::logged("PMS: Disconnecting uhll connection from domain hotel"));
}

TEST_F(pms_test, uhll_room_move_keeps_messages_and_level) {
    pms_connection& l = link("uhll");
    uhll_receive(l, b("14qlx0000010001") + uhll_field(174, str("101")) + uhll_field(8, str("Ann Lee")) +
                        uhll_field(183, str("4")));
    int message = messages::rows.new_row(false);
    messages::rows.set(message, messages::user, str(room101), false, false);
    uhll_receive(l, b("18qlx0000020001") + uhll_field(175, str("101")) + uhll_field(169, str("102")) +
                        uhll_field(8, str("Ann Lee")));
    EXPECT_EQ(s(messages::rows.get(message, messages::user)), std::to_string(room102));
    EXPECT_EQ(setting(room102, "display_name"), "Lee");
    EXPECT_EQ(setting(room102, "access_level"), "4");
    EXPECT_EQ(setting(room101, "checked_in"), "false");
    EXPECT_TRUE(test_log::logged_prefix("PMS: room_move. Name=Ann Lee"));
}

}  // namespace

}  // namespace pms_test
