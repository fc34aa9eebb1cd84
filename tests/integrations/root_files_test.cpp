#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "clients/root_database.h"
#include "config/columns/accesslist.h"
#include "config/columns/cdr.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "storage/storage_config.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "integrations/rootdb/file_fetch.h"
#include "integrations/rootdb/file_replication.h"
#include "integrations/rootdb/full_replication.h"
#include "media/wav_format.h"
#include "storage/disk_table.h"
#include "storage/replication.h"
#include "tests/common/account_rows.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace root_files_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

struct sent_command {
    std::string database, command;
    bson_map document;
};

// The commands queued on the client "@", taken off.
std::vector<sent_command> take_commands() {
    std::vector<sent_command> out;
    mongodb_client& c = mongodb_client_for(str("@"));
    for (const mongodb_request& r : c.pending) {
        std::string ns(r.message.data() + 20);
        sent_command sc;
        sc.database = ns.substr(0, ns.size() - 5);
        bson_parse(r.message.substr(20 + int(ns.length()) + 1 + 8), sc.document);
        sc.command = s(sc.document.begin()->first);
        for (const char* first : {"insert", "delete", "find", "getMore"})
            if (sc.document.count(str(first))) sc.command = first;
        out.push_back(sc);
    }
    c.pending.clear();
    return out;
}

str wav(int tag, int channels, const str& samples) {
    str fmt = str("fmt ") + le32_bytes(16) + str(char(tag), 1) + str(char(0), 1) + str(char(channels), 1) +
              str(char(0), 1) + le32_bytes(8000) + le32_bytes(16000) + str(char(2), 1) + str(char(0), 1) +
              str(char(16), 1) + str(char(0), 1);
    return str("RIFF") + le32_bytes(uint32_t(4 + fmt.length() + 8 + samples.length())) + str("WAVE") + fmt +
           str("data") + le32_bytes(uint32_t(samples.length())) + samples;
}

class root_files_test : public loaded_dir_test {
protected:
    int tenant = 0, sales = 0;
    void SetUp() override {
        loaded_dir_test::SetUp();
        mongodb_client_for(str("@")).database = str("root");
        ctrl_write_setting(setting_rootdb_url, str("mongodb://127.0.0.1/root"));
        storage_setting.provide(settings_value_for_storage);
        tenant = account_rows::add_tenant("Shared.Test");
        int ext = extensions::rows.new_row(false);
        sales = account_rows::add_account(tenant, "extensions", ext, {"sales"});
    }
    void TearDown() override {
        file_fetch_clear();
        ctrl_write_setting(setting_rootdb_url, str());
        storage_setting.provide(nullptr);
        mongodb_clients_clear();
        loaded_dir_test::TearDown();
    }
};

TEST_F(root_files_test, local_names_map_to_account_names_and_owners) {
    int alias = account_rows::add_account(tenant, "extensions", extensions::rows.new_row(false), {"night"});
    int alias_row = users::rows.get(alias, users::alias).to_int();
    int message = messages::rows.new_row(false);
    messages::rows.set(message, messages::user, str(sales), false, false);
    int call = cdr::rows.new_row(false);
    cdr::rows.set(call, cdr::p, str("recordings/cap1.pcap"), false);
    cdr::rows.set(call, cdr::d, str(tenant), true);
    // Imported under another id than its file's number.
    int imported = messages::rows.new_row(false);
    messages::rows.set(imported, messages::user, str(sales), false, false);
    std::string far = std::to_string(imported + 1000);
    messages::rows.set(imported, messages::filename, str(("recordings/msg" + far + ".wav").c_str()), false, false);
    std::string a = std::to_string(sales), m = std::to_string(message);
    struct {
        std::string local, root;
        int owner;
    } cases[] = {
        {"recordings/acd3_" + a + ".wav", "recordings/acd-3_sales.wav", tenant},
        {"recordings/acd" + a + ".wav", "", 0},
        {"recordings/att" + a + ".wav", "recordings/att-sales.wav", tenant},
        {"recordings/att2_" + a + ".wav", "recordings/att-2_sales.wav", tenant},
        {"recordings/pag" + a + ".wav", "recordings/pag-sales.wav", tenant},
        {"recordings/hunt" + a + ".wav", "recordings/hunt-sales.wav", tenant},
        {"recordings/ivr" + a + ".wav", "recordings/ivr-sales.wav", tenant},
        {"recordings/conference" + a + ".wav", "recordings/conference-sales.wav", tenant},
        {"recordings/name" + a + ".wav", "recordings/name-sales.wav", tenant},
        {"recordings/ringback" + a + ".wav", "recordings/ringback-sales.wav", tenant},
        {"recordings/ringbackx.wav", "recordings/ringback-.wav", 0},
        {"recordings/alias" + std::to_string(alias_row) + ".wav", "recordings/alias-night.wav", tenant},
        {"recordings/msg" + m + ".wav", "recordings/msg" + m + ".wav", tenant},
        {"recordings/comment" + m + ".wav", "recordings/comment" + m + ".wav", tenant},
        {"recordings/msg" + m + ".mp3", "recordings/msg" + m + ".mp3", tenant},
        {"recordings/msg" + far + ".wav", "recordings/msg" + far + ".wav", tenant},
        {"recordings/conf-1700000000-" + a + ".wav", "recordings/conf-1700000000_sales.wav", tenant},
        {"recordings/conf7.wav", "", 0},
        {"recordings/personal" + a + "-2.wav", "recordings/personal-sales_2.wav", tenant},
        {"recordings/cap1.pcap", "recordings/cap1.pcap", tenant},
        {"recordings/other.pcap", "", 0},
        {"audio_en/vm.wav", "audio_en/vm.wav", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(root_file_name(0, str(c.local.c_str()))), c.root) << c.local;
        EXPECT_EQ(recording_file_owner(str(c.local.c_str())), c.owner) << c.local;
    }
}

TEST_F(root_files_test, a_file_is_deleted_then_stored_in_pieces_of_its_samples) {
    str samples(char(0x55), 2 * root_file_piece + 1);
    std::string local = "recordings/acd3_" + std::to_string(sales) + ".wav";
    write_file(wav(1, 1, samples), str(local.c_str()));
    replicate_audio_file_copy(tenant, str(local.c_str()));
    std::vector<sent_command> sent = take_commands();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].database, "shared_test");
    EXPECT_EQ(sent[0].command, "delete");
    int64_t first = 0;
    size_t total = 0;
    for (size_t i = 1; i < 4; i++) {
        EXPECT_EQ(sent[i].command, "insert");
        bson_map documents, d;
        bson_parse_member(sent[i].document, str("documents"), documents);
        bson_parse_member(documents, str("0"), d);
        EXPECT_EQ(s(bson_member_string(d, str("filename"))), "recordings/acd-3_sales.wav");
        EXPECT_EQ(s(bson_member_string(d, str("type"))), "wav/1/1");
        if (i == 1) first = bson_member_int64(d, str("time"));
        EXPECT_EQ(bson_member_int64(d, str("time")), first + int64_t(i) - 1);
        total += size_t(bson_member_binary(d, str("content")).length() - 1);
    }
    EXPECT_EQ(total, size_t(samples.length()));
    // A vanished file only loses its copies.
    remove_file(str(local.c_str()));
    replicate_audio_file_copy(tenant, str(local.c_str()));
    sent = take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, "delete");
    // Without a root database nothing is sent.
    ctrl_write_setting(setting_rootdb_url, str());
    replicate_audio_file_copy(tenant, str(local.c_str()));
    EXPECT_TRUE(take_commands().empty());
}

std::vector<std::string> fetched;
void on_fetched(int, const str& argument, const str& path, const str& content, int64_t time) {
    fetched.push_back(s(argument) + " " + s(path) + " " + std::to_string(content.length()) + " " +
                      std::to_string(time));
}

str chunk(int64_t time, const str& type, const str& bytes, int subtype = 0) {
    return bson_string(str("filename"), str("x")) + bson_string(str("type"), type) + bson_int64(str("time"), time) +
           bson_binary(str("content"), uint8_t(subtype), bytes);
}

str reply(const char* array, const std::vector<str>& documents, int64_t id) {
    str items;
    for (size_t i = 0; i < documents.size(); i++) items += bson_subdocument(str(int(i)), documents[i], false);
    return bson_document(
        bson_subdocument(str("cursor"), bson_array(str(array), items) + bson_int64(str("id"), id), false) +
        bson_double(str("ok"), 1));
}

TEST_F(root_files_test, requests_share_a_query_and_pieces_join_in_time_order) {
    fetched.clear();
    std::string path = "recordings/msg" + std::to_string(messages::rows.new_row(false)) + ".wav";
    file_fetch_request(str("a"), str(path.c_str()), on_fetched);
    file_fetch_request(str("b"), str(path.c_str()), on_fetched);
    std::vector<sent_command> sent = take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, "find");
    file_fetch_on_reply(str(path.c_str()), str("firstBatch"),
                        reply("firstBatch", {chunk(5, str("pdf"), str("C")), chunk(3, str("pdf"), str("A"))}, 9));
    sent = take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, "getMore");
    file_fetch_on_reply(str(path.c_str()), str("nextBatch"),
                        reply("nextBatch", {chunk(4, str("pdf"), str("B")), chunk(6, str("pdf"), str("Z"), 4)}, 0));
    EXPECT_EQ(fetched, (std::vector<std::string>{"a " + path + " 3 3", "b " + path + " 3 3"}));
    // A late reply finds no fetch; a path the root lacks gives nothing, time 0.
    file_fetch_on_reply(str(path.c_str()), str("nextBatch"), reply("nextBatch", {}, 0));
    EXPECT_EQ(fetched.size(), 2u);
    file_fetch_request(str("c"), str("audio_en/none.wav"), on_fetched);
    file_fetch_on_reply(str("audio_en/none.wav"), str("firstBatch"),
                        bson_document(bson_double(str("ok"), 0)));
    EXPECT_EQ(fetched.back(), "c audio_en/none.wav 0 0");
}

TEST_F(root_files_test, stored_samples_get_their_header_back) {
    struct {
        const char* type;
        int samples;
        int length;
        int riff;
        int channels;
    } cases[] = {
        {"wav/7/1", 8001, 8046, 8038, 1},
        {"wav/49/1", 650, 710, 702, 1},
        {"wav/6/1", 10, 30, 22, 0},
        {"wav/1/1", 100, 144, 136, 1},
        {"wav/1/2", 100, 144, 136, 2},
        {"wav/2/2", 100, 144, 136, 2},
        {"wav/7", 10, 10, 0, 0},
        {"pdf", 10, 10, 0, 0},
    };
    for (const auto& c : cases) {
        file_fetch f;
        f.type = str(c.type);
        f.chunks[1] = str('x', c.samples);
        str content = file_fetch_content(f);
        EXPECT_EQ(content.length(), c.length) << c.type;
        if (c.riff == 0) continue;
        EXPECT_EQ(int(le32_value(content.substr(4, 4))), c.riff) << c.type;
        int data = content.find("data");
        EXPECT_EQ(int(le32_value(content.substr(data + 4, 4))), c.samples) << c.type;
        if (c.channels) {
            EXPECT_EQ(int(uint8_t(content.at(22))), c.channels) << c.type;
        }
    }
    file_fetch none;
    none.type = str("wav/7/1");
    EXPECT_EQ(file_fetch_content(none).length(), 0);
}

}  // namespace

namespace {

std::string update_of(const sent_command& c) {
    bson_map updates, statement, q;
    bson_parse_member(c.document, str("updates"), updates);
    bson_parse_member(updates, str("0"), statement);
    return s(bson_to_json(statement[str("u")].value, true));
}

TEST_F(root_files_test, the_full_copy_goes_system_first_then_tenant_by_tenant) {
    int alias = domain_alias::rows.new_row(false);
    domain_alias::rows.set(alias, domain_alias::domain, str(tenant), false, false);
    domain_alias::rows.set(alias, domain_alias::name, str("other.test"), false, false);
    domains::rows.set(tenant, domains::display, str("Shared"), false, false);
    int access = accesslist::rows.new_row(false);
    accesslist::rows.set(access, accesslist::adr, str("10.0.0.0/8"), false, false);
    create_directory(str("audio_en"));
    create_directory(str("audio_upload"));
    write_file(wav(7, 1, str('u', 10)), str("audio_en/x.wav"));
    write_file(wav(7, 1, str('u', 10)), str("audio_upload/y.wav"));
    root_database_set_load_pending(true);
    replicate_settings();
    std::vector<sent_command> sent = take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].database, "root");
    std::string settings = update_of(sent[0]);
    EXPECT_EQ(settings.find("{\"$set\":{\"name\":\"settings\","), 0u) << settings;
    EXPECT_EQ(settings.find("\"" + s(setting_name(0)) + "\""), std::string::npos);
    EXPECT_NE(settings.find("\"" + s(setting_name(1)) + "\""), std::string::npos);
    EXPECT_EQ(replication_queue_size(), int(domains::rows.all_ids().size()) + 1);

    // The reply: the system's pass, then the first tenant's record.
    replicate_next_domain(str(), str());
    sent = take_commands();
    EXPECT_FALSE(accesslist::rows.object_id(access).empty());
    bool access_written = false;
    size_t record = sent.size();
    for (size_t i = 0; i < sent.size(); i++) {
        if (sent[i].command == "update" && s(bson_member_string(sent[i].document, str("update"))) == "accesslist")
            access_written = sent[i].database == "root";
        if (sent[i].command == "update" && s(bson_member_string(sent[i].document, str("update"))) == "domains" &&
            record == sent.size())
            record = i;
    }
    EXPECT_TRUE(access_written);
    ASSERT_LT(record, sent.size());
    EXPECT_EQ(update_of(sent[record]),
              "{\"$set\":{\"database\":\"shared_test\",\"name\":\"Shared\",\"alias\":[\"Shared.Test\",\"other.test\"]}}");
    EXPECT_TRUE(root_database_load_pending());
    // The last reply: the system's audio folders but the upload folder.
    replicate_next_domain(str(), str());
    sent = take_commands();
    std::vector<std::string> files;
    for (const sent_command& c : sent) {
        if (c.command != "insert") continue;
        bson_map documents, d;
        bson_parse_member(c.document, str("documents"), documents);
        bson_parse_member(documents, str("0"), d);
        files.push_back(c.database + " " + s(bson_member_string(d, str("filename"))));
    }
    EXPECT_EQ(files, (std::vector<std::string>{"root audio_en/x.wav"}));
    EXPECT_FALSE(root_database_load_pending());
}

}  // namespace

}  // namespace root_files_test
