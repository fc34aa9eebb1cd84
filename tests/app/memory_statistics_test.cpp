#include "app/memory_statistics.h"
#include "app_test_util.h"
#include "clients/webclient.h"
#include "config/columns/mohs.h"
#include "core/callback.h"
#include "core/timer.h"
#include "media/media_engine.h"
#include "storage/table.h"
#include "util/json.h"

namespace memory_statistics_test {

using app_test::s;

namespace {

class memory_statistics_test : public app_test::app_dir_test {};

std::string python_keys(const std::string& json) {
    std::string path = "stats.json";
    FILE* f = fopen(path.c_str(), "w");
    fputs(json.c_str(), f);
    fclose(f);
    std::string cmd =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(\"stats.json\")); print(\",\".join(d))'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(memory_statistics_test, one_object_in_the_fixed_order) {
    // Nothing queued; the per-host request counts of earlier tests of the
    // program stay (the reset keeps them), so they are read, not assumed.
    webclient_reset_all();
    allocate_call_port(str("x@y"));
    std::string json = s(memory_statistics_json());
    EXPECT_EQ(json.find(' '), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    std::string keys = python_keys(json);
    EXPECT_EQ(keys.rfind("call_port_index,ip_adr_cache,reg_ins,ipadr2regs,confmixs,srvtrunks,log_entries,", 0), 0u)
        << keys;
    EXPECT_NE(keys.find("timeout_objects,sip_packet_logs,unproven_packets,unproven_packets_shed,unproven_call_ports_shed,"
                        "pending_answer_bytes,domains,domain_alias,users,"),
              std::string::npos);
    EXPECT_NE(keys.find("dial_plan_entry,cobjs,legs,messages,"), std::string::npos);
    EXPECT_NE(keys.find("billing_cdr,csta_sessions,csta,sbc,acd,"), std::string::npos);
    ASSERT_GE(keys.size(), 14u);
    EXPECT_EQ(keys.substr(keys.size() - 14), "syslog,rsa,pnp") << keys;
    EXPECT_EQ(json.rfind("{\"call_port_index\":1,", 0), 0u);
    std::string requests = "\"web_requests\":" + s(web_requests_size());
    EXPECT_EQ(requests.rfind("\"web_requests\":{\"count\":0,\"counters\":[", 0), 0u) << requests;
    EXPECT_NE(json.find(requests), std::string::npos) << json;
    EXPECT_NE(json.find("\"ctrl_queue\":0,"), std::string::npos);
}

TEST_F(memory_statistics_test, tables_show_next_id_size_and_indexes) {
    mohs::rows.delete_all_rows();
    json_value v = json_value::from_text(memory_statistics_json());
    const json_value& t = v.get_object(str("mohs"));
    EXPECT_EQ(t.get_int(str("size")), 0);
    EXPECT_EQ(t.get_int(str("idx")), 1);
    EXPECT_TRUE(t.has_object(str("lookup")));
    const json_value& store = v.get_object(str("legs"));
    EXPECT_TRUE(store.has_number(str("idx")));
    EXPECT_FALSE(store.has_object(str("lookup")));
    EXPECT_TRUE(v.get_object(str("callback_objects")).has_number(str("none")));
    EXPECT_EQ(s(empty_json_object()), "{}");
}

void nothing_to_do() {}

// Armed timers are counted as such: a callback name with commas in it (the
// queue's JSON text) counts once.
TEST_F(memory_statistics_test, the_control_queue_counts_its_armed_timers) {
    callback_function_register("count,me,once", callback_function_id(nothing_to_do));
    int64_t before = json_value::from_text(memory_statistics_json()).get_int(str("http_thread_queue"));
    timer a, b;
    a.start(control_timer_queue, usec_from_seconds(60), callback_argument(nothing_to_do));
    b.start(control_timer_queue, usec_from_seconds(60), callback_argument(nothing_to_do));
    EXPECT_EQ(json_value::from_text(memory_statistics_json()).get_int(str("http_thread_queue")), before + 2);
    a.cancel();
    EXPECT_EQ(json_value::from_text(memory_statistics_json()).get_int(str("http_thread_queue")), before + 1);
}

// The started RTP loop arms its 10-second tick in its own queue.
TEST_F(memory_statistics_test, the_rtp_queue_shows_the_media_tick) {
    media_engine_reset();
    int64_t before = json_value::from_text(memory_statistics_json()).get_int(str("rtp_thread_queue"));
    media_loop_start();
    EXPECT_EQ(json_value::from_text(memory_statistics_json()).get_int(str("rtp_thread_queue")), before + 1);
    media_loop_start();
    EXPECT_EQ(json_value::from_text(memory_statistics_json()).get_int(str("rtp_thread_queue")), before + 1);
    media_engine_reset();
    EXPECT_EQ(json_value::from_text(memory_statistics_json()).get_int(str("rtp_thread_queue")), before);
}

}  // namespace

}  // namespace memory_statistics_test
