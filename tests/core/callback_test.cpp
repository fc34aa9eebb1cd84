/*
 * Checks callback_argument, which stores a function with its arguments for a later call, and the
 * registry that names such functions and counts their live instances. Tests build, copy, assign,
 * clear and destroy these objects, then compare the counts in the statistics JSON with those taken
 * before. Invoked callbacks append a line to the shared calls list, which a test clears before it
 * looks at it. The registry lives as long as the process, so tests compare against a starting
 * count instead of assuming zero, and name their functions through register_names first where they
 * need names.
 */
#include "core/callback.h"
#include "core/named_mutex.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace callback_test {

namespace {

// Takes the length from the str, so the copy does not depend on a terminating zero.
std::string text_of(const str& v) { return std::string(v.data(), size_t(v.length())); }

// What the callbacks saw, in call order.
std::vector<std::string> calls;

void cb_none() { calls.push_back("none"); }
void cb_text(const str& a) { calls.push_back("text " + text_of(a)); }
void cb_int(int n) { calls.push_back("int " + std::to_string(n)); }
void cb_text_text(const str& a, const str& b) { calls.push_back("text_text " + text_of(a) + "," + text_of(b)); }
void cb_text_int(const str& a, int n) { calls.push_back("text_int " + text_of(a) + "," + std::to_string(n)); }
void cb_text3(const str& a, const str& b, const str& c) {
    calls.push_back("text3 " + text_of(a) + "," + text_of(b) + "," + text_of(c));
}
// Reads through the pointer at call time, so the target must still be alive when the callback is
// invoked.
void cb_pointer_int(void* p, int n) {
    calls.push_back("pointer_int " + std::to_string(*static_cast<int*>(p)) + "," + std::to_string(n));
}
void cb_unnamed() {}

// Pairs a name the registry accepts with a test function of one signature. The names serve as keys
// for count_of; what the test functions do has nothing to do with them.
struct named { const char* name; callback_function fn; };
const named names[] = {
    {"resend_packet", callback_function_id(cb_none)},
    {"clear_http", callback_function_id(cb_text)},
    {"keep_alive_timer", callback_function_id(cb_int)},
    {"tls::session_delete", callback_function_id(cb_text_text)},
    {"domain_acme", callback_function_id(cb_text_int)},
    {"webclient::read_timeout", callback_function_id(cb_text3)},
    {"rtp_port::next_rtp_batch", callback_function_id(cb_pointer_int)},
};

// Can be run by many tests in one process, so registering the same pair again must succeed too. A
// failed ASSERT leaves this helper but not the test that called it.
void register_names() {
    for (const named& n : names) ASSERT_TRUE(callback_function_register(n.name, n.fn)) << n.name;
}

// The live count of a member of the statistics object; a function that never had
// an instance is not in it yet, which is a count of 0 too.
int count_of(const char* name) {
    std::string json = text_of(callback_statistics_json());
    // The quotes and the colon are part of the key, so a name that is merely the tail of a longer
    // one does not match. atoi then reads the digits and stops at the comma or brace behind them.
    std::string key = std::string("\"") + name + "\":";
    size_t p = json.find(key);
    if (p == std::string::npos) return 0;
    return std::atoi(json.c_str() + p + key.size());
}

TEST(callback, every_kind_calls_with_its_arguments) {
    register_names();
    int target = 17;
    const callback_argument args[] = {
        callback_argument(cb_none),
        callback_argument(cb_text, str("a")),
        callback_argument(cb_int, -3),
        callback_argument(cb_text_text, str("a"), str("a long text of more than fifteen bytes")),
        callback_argument(cb_text_int, str("b"), 9),
        callback_argument(cb_text3, str("x"), str("y"), str("z")),
        callback_argument(cb_pointer_int, &target, 4),
    };
    const char* want[] = {
        "none", "text a", "int -3", "text_text a,a long text of more than fifteen bytes", "text_int b,9",
        "text3 x,y,z", "pointer_int 17,4",
    };
    for (size_t i = 0; i < std::size(args); i++) {
        // The order of args fixes the expected kind: the function without arguments is 1, the
        // single int is 3, and pointer with int is 7.
        EXPECT_EQ(args[i].kind, uint32_t(i + 1));
        calls.clear();
        args[i].invoke();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], want[i]);
    }
}

TEST(callback, nothing_to_call) {
    calls.clear();
    int none_before = count_of("none");
    {
        // An object without a function is counted as well, under "none", so its destructor has to
        // take that count back.
        callback_argument empty;
        EXPECT_EQ(count_of("none"), none_before + 1);
        empty.invoke();
        callback_argument odd(cb_int, 5);
        // The kind selects how the function is called, so an unknown value must lead to no call at
        // all. The function itself is still cb_int, and its count is released as usual at the end
        // of the block.
        odd.kind = 9;   // outside 1 to 7
        odd.invoke();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(count_of("none"), none_before);
}

TEST(callback, copies_are_independent_and_counted) {
    register_names();
    int before = count_of("tls::session_delete");
    calls.clear();
    // Lives on the heap so that it can be destroyed before the copy is used. If the copy merely
    // pointed at the texts of the original, the invoke below would read freed memory. The second
    // text has 28 bytes, which covers the longer texts as well.
    callback_argument* first = new callback_argument(cb_text_text, str("left"), str("right side text, long enough"));
    callback_argument copy(*first);
    EXPECT_EQ(count_of("tls::session_delete"), before + 2);
    delete first;
    EXPECT_EQ(count_of("tls::session_delete"), before + 1);
    copy.invoke();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "text_text left,right side text, long enough");
}

TEST(callback, clear_moves_the_count_to_none) {
    register_names();
    int before = count_of("keep_alive_timer");
    int none_before = count_of("none");
    callback_argument a(cb_int, 7);
    EXPECT_EQ(count_of("keep_alive_timer"), before + 1);
    // Clearing drops the function, not the object: one count leaves keep_alive_timer and one
    // arrives at "none", because the object still exists.
    a.clear();
    EXPECT_EQ(count_of("keep_alive_timer"), before);
    EXPECT_EQ(count_of("none"), none_before + 1);
    EXPECT_EQ(a.kind, 3u);   // kind and number stay
    EXPECT_EQ(a.number, 7);
    calls.clear();
    a.invoke();
    EXPECT_TRUE(calls.empty());
    a.clear();   // twice is harmless
    EXPECT_EQ(count_of("none"), none_before + 1);

    callback_argument t(cb_text3, str("1"), str("2"), str("3"));
    t.clear();
    EXPECT_TRUE(t.text1.empty() && t.text2.empty() && t.text3.empty());
}

TEST(callback, assignment_moves_counts) {
    register_names();
    int a_before = count_of("keep_alive_timer");
    int b_before = count_of("resend_packet");
    callback_argument a(cb_int, 3);
    callback_argument b(cb_none);
    EXPECT_EQ(count_of("keep_alive_timer"), a_before + 1);
    EXPECT_EQ(count_of("resend_packet"), b_before + 1);
    // The target gives up its old function before or while it takes the new one: resend_packet
    // returns to its start and keep_alive_timer goes from one to two above its start.
    b = a;
    EXPECT_EQ(count_of("keep_alive_timer"), a_before + 2);
    EXPECT_EQ(count_of("resend_packet"), b_before);
    EXPECT_EQ(b.kind, 3u);
    EXPECT_EQ(b.number, 3);
    // The reference hides from the compiler that both sides are the same object, which avoids a
    // self-assignment warning.
    const callback_argument& same_b = b;
    b = same_b;  // self-assignment
    EXPECT_EQ(count_of("keep_alive_timer"), a_before + 2);
    b = a;   // the same function again
    EXPECT_EQ(count_of("keep_alive_timer"), a_before + 2);
    int none_before = count_of("none");
    // The temporary is counted under "none" too, but it is gone by the end of the statement, so
    // just the instance now held by b remains.
    b = callback_argument();
    EXPECT_EQ(count_of("keep_alive_timer"), a_before + 1);
    EXPECT_EQ(count_of("none"), none_before + 1);
}

TEST(callback, names) {
    register_names();
    EXPECT_EQ(text_of(callback_function_name(callback_function_id(cb_int))), "keep_alive_timer");
    EXPECT_EQ(text_of(callback_function_name(callback_function_id(cb_unnamed))), "unknown");
    EXPECT_EQ(text_of(callback_function_name(nullptr)), "unknown");
    // A name outside the registry's table is refused, as is a null name, and the function stays
    // "unknown".
    EXPECT_FALSE(callback_function_register("no_such_callback", callback_function_id(cb_unnamed)));
    EXPECT_FALSE(callback_function_register(nullptr, callback_function_id(cb_unnamed)));
    EXPECT_EQ(text_of(callback_function_name(callback_function_id(cb_unnamed))), "unknown");
}

// The delayed delete of a call object is one of the system's callbacks.
void cb_call_delete(int) {}
TEST(callback, call_object_delete_is_named) {
    ASSERT_TRUE(callback_function_register("cobj_delete", callback_function_id(cb_call_delete)));
    EXPECT_EQ(text_of(callback_function_name(callback_function_id(cb_call_delete))), "cobj_delete");
}

// The timer callbacks the areas name at their start are all in the table:
// none is left "unknown" in the statistics (each logs "Callback %s not named"
// otherwise).
template <int N> void cb_system(const str&) {}
TEST(callback, the_areas_timer_callbacks_have_names) {
    const char* const names[] = {"dtls_session_retransmit", "digest_nonce_expire", "door_close_timer",
                                 "kept_answer_expiry", "mariadb_close_callback", "pending_app_call_expire",
                                 "signal_stop_check", "websocket_client::connect_timeout",
                                 "websocket_client::dns_answer", "websocket_client::read_timeout"};
    // Each template argument yields a function of its own, so the ten names do not overwrite one
    // another and can be read back one by one.
    const callback_function functions[] = {callback_function_id(cb_system<0>), callback_function_id(cb_system<1>),
                                           callback_function_id(cb_system<2>), callback_function_id(cb_system<3>),
                                           callback_function_id(cb_system<4>), callback_function_id(cb_system<5>),
                                           callback_function_id(cb_system<6>), callback_function_id(cb_system<7>),
                                           callback_function_id(cb_system<8>), callback_function_id(cb_system<9>)};
    static_assert(std::size(names) == std::size(functions));
    for (size_t i = 0; i < std::size(names); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(callback_function_register(names[i], functions[i]));
        EXPECT_EQ(text_of(callback_function_name(functions[i])), names[i]);
    }
}

// Every name a source file registers with a literal is in the table, so that
// no start of an area logs "Callback %s not named" for it.
void cb_from_sources() {}
TEST(callback, every_name_the_sources_register_is_named) {
    std::vector<std::string> found;
    const std::string call = "callback_function_register(\"";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QUILM_SOURCE_DIR) + "/src")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Finds only calls whose literal follows the bracket directly; a name passed as a variable
        // is not seen. The search resumes one character further on, so several calls in one file
        // are found.
        for (size_t p = text.find(call); p != std::string::npos; p = text.find(call, p + 1)) {
            size_t from = p + call.size(), to = text.find('"', from);
            if (to != std::string::npos) found.push_back(text.substr(from, to - from));
        }
    }
    // Without this, a wrong source directory or a changed function name would leave the loop below
    // empty and the test would pass without checking anything.
    ASSERT_FALSE(found.empty());
    for (const std::string& name : found)
        EXPECT_TRUE(callback_function_register(name.c_str(), callback_function_id(cb_from_sources))) << name;
    // The loop gave names to cb_from_sources that the table above may use as well, so the test
    // functions are registered again for whatever runs next.
    register_names();
}

// Distinct functions without a name, more of them than the registry's fast
// table of counts holds.
template <int N> void cb_many() {}
// Expands the integer sequence into one instantiation of cb_many per number, so 300 gives 300
// functions.
template <int... N> std::vector<callback_function> many_functions(std::integer_sequence<int, N...>) {
    return {callback_function_id(cb_many<N>)...};
}

// The sum of the counts the statistics show for unnamed functions.
int unknown_total() {
    std::string json = text_of(callback_statistics_json());
    int total = 0;
    // Unnamed functions share one key, so the object can hold it several times and a single lookup
    // would miss the rest. The 10 is the length of the key with its quotes and colon.
    for (size_t p = json.find("\"unknown\":"); p != std::string::npos; p = json.find("\"unknown\":", p + 1))
        total += std::atoi(json.c_str() + p + 10);
    return total;
}

TEST(callback, counts_stay_right_for_more_functions_than_the_fast_table_holds) {
    register_names();
    std::vector<callback_function> fns = many_functions(std::make_integer_sequence<int, 300>());
    int unknown_before = unknown_total();
    std::vector<callback_argument> held;
    // Room for both rounds up front, so the vector does not copy its elements around while the
    // counts build up.
    held.reserve(fns.size() * 2);
    // The first round makes each function known, the second counts functions already known: 2
    // times 300 gives the 600 expected below.
    for (int round = 0; round < 2; round++)
        for (callback_function fn : fns) held.emplace_back(fn);
    EXPECT_EQ(unknown_total(), unknown_before + 600);
    // A named function first counted after the table filled up.
    int before = count_of("domain_acme");
    {
        callback_argument a(cb_text_int, str("x"), 1), b(a);
        EXPECT_EQ(count_of("domain_acme"), before + 2);
    }
    EXPECT_EQ(count_of("domain_acme"), before);
    // Erasing at the front assigns the last 300 elements over the first 300 and then destroys the
    // tail, so assignment and destruction both have to keep the counts right.
    held.erase(held.begin(), held.begin() + 300);
    EXPECT_EQ(unknown_total(), unknown_before + 300);
    held.clear();
    EXPECT_EQ(unknown_total(), unknown_before);
}

// The statistics are one JSON object: Python's json module reads it, "none"
// comes first and a remembered function stays with a count of 0.
TEST(callback, statistics_are_json) {
    register_names();
    { callback_argument gone(cb_text_int, str("x"), 1); }
    // count_of also returns 0 for a missing member. The script below tells the two apart, since
    // d['domain_acme'] fails if the key is absent.
    EXPECT_EQ(count_of("domain_acme"), 0);

    std::string json = text_of(callback_statistics_json());
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.find(' '), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(json.rfind("{\"none\":", 0), 0u) << json;

    char path[] = "/tmp/quilm_callback_stats_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    fputs(json.c_str(), f);
    fclose(f);
    // object_pairs_hook=list keeps the members as pairs in file order, duplicates included, so the
    // script can check which one comes first. The expected count of "none" is put into the command
    // as a number.
    std::string cmd = std::string("/usr/bin/python3 -c \"import json,sys; "
                                  "p=json.load(open(sys.argv[1]), object_pairs_hook=list); "
                                  "assert p[0][0]=='none'; d=dict(p); print(d['domain_acme'], d['none'] == ") +
                      std::to_string(count_of("none")) + ")\" " + path;
    FILE* py = popen(cmd.c_str(), "r");
    ASSERT_NE(py, nullptr);
    char out[64] = {};
    size_t n = fread(out, 1, sizeof out - 1, py);
    // Waits for the script to end, so the file may be removed after it. A failed assert or a parse
    // error in Python shows up as a status other than 0.
    int rc = pclose(py);
    unlink(path);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::string(out, n), "0 True\n");
}

// Both server threads make and drop callbacks at once, of functions both use
// and of functions one of them counts for the first time meanwhile: no change
// may be lost, so every count is back where it started.
void cb_shared() {}
template <int N> void cb_fresh() {}
template <int... N> std::vector<callback_function> fresh_functions(std::integer_sequence<int, N...>) {
    return {callback_function_id(cb_fresh<N>)...};
}

TEST(callback, counts_from_two_threads_at_once_lose_nothing) {
    register_names();
    bool was = named_mutex_disabled;
    // The named mutexes have to work for real here, because two threads change the counts; the old
    // setting is put back after the join.
    named_mutex_disabled = false;
    int acme_before = count_of("domain_acme");
    int unknown_before = unknown_total();
    std::vector<callback_function> fresh = fresh_functions(std::make_integer_sequence<int, 40>());
    auto work = [&](int side) {
        for (int i = 0; i < 20000; i++) {
            callback_argument a(cb_text_int, str("x"), i);
            callback_argument b(cb_shared);
            // The two threads are one function apart: at i = 0 one takes fresh[0] and the other
            // fresh[1]. Thus they keep meeting on functions that have just been counted for the
            // first time.
            callback_argument c(reinterpret_cast<callback_argument::fn_none>(fresh[size_t(i + side) % fresh.size()]));
            callback_argument d(a);
            // Moves a count from domain_acme to cb_shared, and the clear below moves one to
            // "none". With the destructors at the end of each pass, the net change is zero.
            d = b;
            c.clear();
        }
    };
    std::thread other(work, 1);
    work(0);
    // The counts may be compared only after both threads have stopped changing them.
    other.join();
    named_mutex_disabled = was;
    EXPECT_EQ(count_of("domain_acme"), acme_before);
    EXPECT_EQ(unknown_total(), unknown_before);
}

}  // namespace

}  // namespace callback_test
