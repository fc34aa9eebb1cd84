// A queue's daily statistics record as exposition-format metrics, and the
// block writers every exposition text is made of.
#include "core/str.h"
#include "rest/queue_metrics.h"
#include "util/exposition.h"
#include "tests/common/shell.h"
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>

namespace queue_metrics_test {

namespace {

// Copies by length instead of up to a terminating zero, so the comparisons see the complete text.
std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

// The sample line of the metric ("name value").
std::string sample(const std::string& all, const std::string& name) {
    // The newline in front ties the match to the start of a line, which skips the "# HELP" and "#
    // TYPE" lines, and the space behind ends the name, so "calls" does not find "calls_in". A
    // sample on the very first line would be missed, but the head lines stand before it.
    size_t at = all.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    size_t end = all.find('\n', at + 1);
    // If the last line has no newline, end is npos and the length becomes huge; substr then cuts
    // it at the end of the text.
    return all.substr(at + 1, end - at - 1);
}

// Counts metrics by their "# HELP " lines, of which the writers put one at the head of a block.
int blocks(const std::string& all) {
    int n = 0;
    for (size_t at = all.find("# HELP "); at != std::string::npos; at = all.find("# HELP ", at + 1)) n++;
    return n;
}

// The plain writers pass the value text through unchanged, so "3 17" stays as it is. The double
// writers print six decimals (0.25 becomes 0.250000), and the head writer stops after the type
// line so that a caller can add samples of its own.
TEST(queue_metrics, block_writers) {
    EXPECT_EQ(text(exposition_gauge(str("a"), str("Help a"), str("3 17"))), "# HELP a Help a\n# TYPE a gauge\na 3 17\n");
    EXPECT_EQ(text(exposition_counter(str("b"), str("B"), str("1"))), "# HELP b B\n# TYPE b counter\nb 1\n");
    EXPECT_EQ(text(exposition_gauge_double(str("c"), str("C"), 0.25)), "# HELP c C\n# TYPE c gauge\nc 0.250000\n");
    EXPECT_EQ(text(exposition_counter_double(str("d"), str("D"), 12)), "# HELP d D\n# TYPE d counter\nd 12.000000\n");
    EXPECT_EQ(text(exposition_counter_int(str("e"), str("E"), -7)), "# HELP e E\n# TYPE e counter\ne -7\n");
    EXPECT_EQ(text(exposition_head(str("f"), str("F"), "histogram")), "# HELP f F\n# TYPE f histogram\n");
}

// A missing field, a value of the wrong type such as "5" in quotes, an array and broken JSON all
// give zero. Times go from milliseconds to seconds (12500 to 12.5), whole-number metrics are cut
// rather than rounded (2.9 to 2), and a quotient with a zero base is 0 instead of a division: 1 of
// 4 is 0.25, 3 of 0 is 0.
TEST(queue_metrics, records) {
    struct record_case {
        const char* record;
        const char* metric;
        const char* line;
    } cases[] = {
        {"{}", "calls", "calls 0.000000"},
        {"{}", "connected", "connected 0"},
        {"{}", "reason_callback", "reason_callback 0"},
        {"not json", "avg_wait", "avg_wait 0.000000"},
        {"[1,2]", "missed", "missed 0"},
        {"{\"calls-abandoned\":3,\"calls-abandon-base\":0}", "abandoned_rate", "abandoned_rate 0.000000"},
        {"{\"calls-abandoned\":3,\"calls-abandon-base\":0}", "abandoned_calls", "abandoned_calls 3"},
        {"{\"calls-abandoned\":3,\"calls-abandon-base\":0}", "abandoned_base", "abandoned_base 0"},
        {"{\"calls-abandoned\":1,\"calls-abandon-base\":4}", "abandoned_rate", "abandoned_rate 0.250000"},
        {"{\"avgdurationwait\":12500}", "avg_wait", "avg_wait 12.500000"},
        {"{\"max_talk\":1500}", "max_talk", "max_talk 1.500000"},
        {"{\"connected\":2.9}", "connected", "connected 2"},
        {"{\"connected\":\"5\"}", "connected", "connected 0"},
        {"{\"calls\":12}", "calls", "calls 12.000000"},
        {"{\"incalls\":2,\"outcalls\":1}", "calls_out", "calls_out 1.000000"},
        {"{\"availsum\":9,\"availcnt\":4}", "avg_agents", "avg_agents 2.250000"},
        {"{\"availsum\":9,\"availcnt\":0}", "avg_agents", "avg_agents 0.000000"},
        {"{\"avgrating\":4.5}", "avg_rating", "avg_rating 4.500000"},
        {"{\"calls-in-soa\":7}", "calls_time", "calls_time 7.000000"},
        {"{\"soap\":2,\"cb\":1}", "reason_api", "reason_api 2"},
        {"{\"ra\":5}", "reason_spam", "reason_spam 5"},
    };
    for (const record_case& c : cases) {
        std::string all = text(acd_stats_exposition(str(c.record)));
        // The number of metrics does not depend on the record; "not json" gives the same 34 as a
        // filled one. A new metric changes this number, the name list below and the parser's
        // expected output.
        EXPECT_EQ(blocks(all), 34) << c.record;
        EXPECT_EQ(sample(all, c.metric), c.line) << c.record;
    }
}

TEST(queue_metrics, order_and_ends) {
    std::string all = text(acd_stats_exposition(str("{}")));
    // rfind from position 0 can match only at the very start, so this is a prefix test. It also
    // pins the empty line between two blocks.
    EXPECT_EQ(all.rfind("# HELP calls Total number of calls\n# TYPE calls counter\ncalls 0.000000\n\n# HELP calls_in ", 0),
              0u);
    const std::string tail = "# TYPE reason_callback counter\nreason_callback 0\n";
    // Without this check a text shorter than the tail would make the unsigned subtraction below
    // wrap round.
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
    EXPECT_NE(all.find("# HELP abandoned_rate Total number of abandoned calls\n# TYPE abandoned_rate gauge\n"),
              std::string::npos);
    // The names in their fixed order.
    const char* names[] = {"calls", "calls_in", "calls_out", "abandoned_rate", "abandoned_calls", "abandoned_base",
                           "abandoned_ignored", "avg_agents", "connected", "missed", "avg_ivr", "avg_ring",
                           "avg_wait", "avg_talk", "avg_hold", "avg_idle", "max_ivr", "max_ring", "max_wait",
                           "max_talk", "max_hold", "max_idle", "calls_late", "calls_time", "rated_calls",
                           "avg_rating", "reason_waiting", "reason_ringing", "reason_spam", "reason_user",
                           "reason_admin", "reason_max_calls", "reason_api", "reason_callback"};
    size_t at = 0;
    for (const char* name : names) {
        // Each search starts behind the last hit, so a name that is present but too early counts
        // as missing. The stop on npos matters: npos + 1 is 0 and would restart the search from
        // the beginning.
        size_t next = all.find("# HELP " + std::string(name) + " ", at);
        ASSERT_NE(next, std::string::npos) << name;
        at = next + 1;
    }
}

// The monitors' own readers take the text: promtool's linter (its only
// findings the fixed names' counters without "_total") and the Python
// client's parser, which finds the 34 metrics with their values (a counter's
// sample it names with "_total", its family by the name as written).
TEST(queue_metrics, read_by_prometheus_tools) {
    std::string record = "{\"calls\":12,\"calls-abandoned\":1,\"calls-abandon-base\":4,\"avgdurationwait\":12500,"
                         "\"connected\":2.9,\"availsum\":9,\"availcnt\":4}";
    // The process id keeps test processes running at the same time from sharing a file.
    std::string path = "/tmp/queue_metrics_" + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes the stream, and so writes out its buffer, before promtool opens
        // the file.
        std::ofstream f(path);
        f << text(acd_stats_exposition(str(record.c_str())));
    }
    std::string out;
    int lint = test_shell::run("promtool check metrics < " + path, out);
    // 127 is the shell's status for a command it can't find.
    ASSERT_NE(lint, 127) << "promtool is missing: install the Debian package prometheus (scripts/setup.sh installs it)";
    // Status 3 is how promtool reports lint findings, which are expected here; the loop below then
    // accepts only the one about the suffix.
    EXPECT_TRUE(lint == 0 || lint == 3) << out;
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.empty()) continue;
        EXPECT_NE(line.find("counter metrics should have \"_total\" suffix"), std::string::npos) << line;
    }
    // The script is passed to the shell inside double quotes, so it must itself do without double
    // quotes, dollar signs and backticks.
    std::string script =
        "import sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "fs = list(text_string_to_metric_families(open(sys.argv[1]).read()))\n"
        "v = {f.name: f.samples[0].value for f in fs}\n"
        "print(len(fs), v['calls'], v['abandoned_rate'], v['avg_wait'], v['connected'], v['avg_agents'])\n";
    int parsed = test_shell::run("/usr/bin/python3 -c \"" + script + "\" " + path, out);
    EXPECT_EQ(parsed, 0) << "python3-prometheus-client (Debian package) must read the text: " << out;
    // Worked from the record: 1 / 4 = 0.25, 12500 ms = 12.5 s, 2.9 cut to 2, and 9 / 4 = 2.25.
    EXPECT_EQ(out, "34 12.0 0.25 12.5 2.0 2.25\n");
    unlink(path.c_str());
}

}  // namespace

}  // namespace queue_metrics_test
