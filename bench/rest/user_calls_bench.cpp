// A user's live calls over REST while 200 calls are up: sipp as extension 100
// (127.0.0.2, digest) holds 200 answered calls to a sipp phone registered as
// 101, and wrk (one thread, 4 keep-alive connections, 10 s) sends requests
// with 100's session cookie, per second of the server's CPU time. No other
// program serves these resources, so the figures go against budgets:
// - rest_user_calls_list: GET /rest/user/self/calls, all 200 calls with the
//   address-book names of both parties;
// - rest_user_call_one: GET with id=, one call with its permissions;
// - rest_user_call_control: POST of "cmc" on one of the calls, the values
//   alternating (a Lua script of wrk's).
#include "bench/calls/call_scenarios.h"
#include "bench/core/bench_ratio.h"
#include "bench/rest/rest_bench_client.h"
#include <algorithm>
#include <string>

namespace {

using namespace bench;

// Serves as sipp's limit of calls at once, as its total, and as the exact count of connected calls
// the main function waits for, so the three cannot drift apart.
constexpr int held_calls = 200;
const std::string web_password = "Bench#User100-9x";

// Works on its own copy of the text and goes on after each inserted piece, so a replacement that
// contains the searched text is not replaced again. The searched text must not be empty: an empty
// match is found at every position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// Counts matches that do not overlap: "aa" is found once in "aaa". The searched text must not be
// empty, or the position would never advance.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
}

// quilmd with the tenant pbx.test, extensions 100 (with its web password) and
// 101, the loopback white-listed; its SIP and HTTP ports.
pid_t start_quilmd(const std::string& quilmd, const std::string& dir, int& sip_port, int& http_port) {
    for (const char* d : {"/accesslist", "/domains", "/domain_alias", "/users", "/user_alias", "/extensions"})
        mkdir((dir + d).c_str(), 0755);
    // The cells go into the XML unescaped, so names and passwords written here must not contain &
    // or <.
    auto row = [&](const std::string& path, const std::string& cells) {
        write_text(dir + "/" + path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + cells + "</row>");
    };
    row("accesslist/1.xml", "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    row("domains/1.xml", "<name>pbx.test</name>");
    row("domain_alias/1.xml", "<domain>1</domain><name>pbx.test</name>");
    // Row 1 is extension 100 and row 2 is 101. The same number names the user, alias and extension
    // files and is what they refer to each other by, so the three rows of an account must change
    // together.
    for (int i : {1, 2}) {
        std::string id = std::to_string(i), name = i == 1 ? "100" : "101";
        row("users/" + id + ".xml", "<alias>" + id + "</alias><domain>1</domain><id>" + id + "</id><type>extensions</type>");
        row("user_alias/" + id + ".xml", "<domain>1</domain><name>" + name + "</name><type>acc</type><user>" + id + "</user>");
        // The SIP password becomes pw100secret for extension 100, which the sipp caller in main
        // passes with -ap; both places must agree. Extension 101 gets no web password, as the REST
        // requests are all made as 100.
        row("extensions/" + id + ".xml", "<password>pw" + name + "secret</password><first_name>First" + name +
                                             "</first_name><display_name>Desk " + name + "</display_name>" +
                                             (i == 1 ? "<web_pass>" + web_password + "</web_pass>" : ""));
    }
    std::vector<std::string> args;
    sip_port = quilmd_first_start(quilmd, dir, args,
                                  {{"max_udp_invite", "0"}, {"log_event_general", "0"}, {"log_event_sip", "0"},
                                   {"log_event_app", "0"}, {"log_event_media", "0"}, {"log_event_webserver", "0"},
                                   {"web_timeout", "600"}, {"max_expires", "3600"}});
    args.insert(args.end(), {"--ipv6", "false"});
    pid_t pid = quilmd_spawn(args, dir, dir + "/quilmd.out", sip_port);
    // The port is the argument after --http-port. The bound i + 1 keeps that read inside the list,
    // and without the option http_port keeps the caller's value.
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port") http_port = atoi(args[i + 1].c_str());
    return pid;
}

// False, naming the Debian package, when sipp or wrk is missing.
bool sipp_and_wrk_present() {
    for (const auto& [program, package] : {std::pair{"sipp", "sip-tester"}, std::pair{"wrk", "wrk"}}) {
        if (system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) != 0) {
            fprintf(stderr, "%s is missing: install the Debian package %s\n", program, package);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int, char** argv) {
    if (!sipp_and_wrk_present()) return 1;
    std::string self = argv[0];
    // Keeps the slash: "out/bench" gives "out/". Without a slash, rfind returns npos, which wraps
    // to 0 when 1 is added, so the prefix is empty.
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);

    int sip_port = 0, http_port = 0;
    pid_t ours = start_quilmd(bin + "quilmd", dir, sip_port, http_port);

    // The phone answers as 101; 100's calls stay up for 120 s each.
    write_text(dir + "/phone.xml", call_bench::phone_scenario());
    // The caller scenario dials 102, but the phone registers as 101, hence the replacement. The
    // 120,000 ms hold has to outlast the wait for all calls and three wrk runs of 10 s each, or
    // the list would shrink while it is measured.
    write_text(dir + "/held.xml", replaced(call_bench::caller_scenario(120000), "102@pbx.test", "101@pbx.test"));
    int phone_port = 0;
    pid_t phone = call_bench::start_phone(dir, phone_port);
    if (!call_bench::register_phone(dir, sip_port, phone_port, "101")) {
        stop(phone);
        stop(ours);
        return 1;
    }
    // With -l and -m both at 200, a call that ends is not replaced by a new one. At 50 new calls
    // per second, placing them takes about 4 seconds.
    pid_t caller = spawn({"sipp", "-sf", dir + "/held.xml", "-i", "127.0.0.2", "-au", "100", "-ap", "pw100secret",
                          "-l", std::to_string(held_calls), "-m", std::to_string(held_calls), "-r", "50", "-nostdin",
                          "-timeout", "300", "127.0.0.1:" + std::to_string(sip_port)},
                         dir + "/caller.out");
    // Stops the child processes before exit, which would not end them itself. The scratch folder
    // is left in place, with the output files of the programs. Usable once the caller runs; the
    // earlier registration failure therefore does its own stopping.
    auto give_up = [&](const std::string& why) {
        fprintf(stderr, "%s\n", why.c_str());
        stop(caller);
        stop(phone);
        stop(ours);
        exit(1);
    };

    std::string cookie = session_cookie(http_port, "100@pbx.test", web_password);
    std::string header = "Cookie: " + cookie + "\r\n";
    const std::string list_path = "/rest/user/self/calls";
    std::string list;
    // Up to 600 tries with 100 ms between them, so about a minute at the least before giving up.
    // The last reply stays in list, which later supplies the call id and the printed size.
    for (int i = 0; i < 600; i++) {
        list = must(http_port, "GET", list_path, "", header).body;
        if (count_of(list, "\"state\":\"connected\"") == size_t(held_calls)) break;
        usleep(100000);
    }
    if (count_of(list, "\"state\":\"connected\"") != size_t(held_calls))
        give_up("the calls did not all come up: " + std::to_string(count_of(list, "\"registrations\"")) + " listed; " +
                read_text(dir + "/caller.out"));
    // The rates divide by quilmd's CPU time, so work left over from setting up the calls would be
    // charged to the first measurement.
    wait_until_quiet(ours, 5);

    std::string call_id = json_member(list, "id");
    const std::string one_path = list_path + "?id=" + call_id;
    std::string one = must(http_port, "GET", one_path, "", header).body;
    if (one.find("\"permissions\":") == std::string::npos) give_up("no permissions in " + one);
    // Sets a value and reads it back before measuring, so that a control request without effect
    // ends the run here.
    must(http_port, "POST", list_path, "{\"cmc\":\"A\",\"id\":\"" + call_id + "\"}", header);
    if (must(http_port, "GET", one_path, "", header).body.find("\"cmc\":\"A\"") == std::string::npos)
        give_up("the cmc was not set");

    std::string url = "http://127.0.0.1:" + std::to_string(http_port);
    // The single quotes keep the cookie header one argument and, around the addresses below, keep
    // a shell from treating the question mark of the id query as a pattern.
    std::string options = "-t1 -c4 -d" + std::to_string(bench::sized(10, 1)) + "s -H 'Cookie: " + cookie + "' ";
    double list_rate = wrk_requests_per_cpu_second(ours, http_port, options + "'" + url + list_path + "'");
    double one_rate = wrk_requests_per_cpu_second(ours, http_port, options + "'" + url + one_path + "'");
    // wrk.format leaves out the -H headers when given its own.
    write_text(dir + "/cmc.lua", "local n = 0\n"
                                 "request = function()\n"
                                 "  n = n + 1\n"
                                 "  local value = (n % 2 == 0) and \"A\" or \"B\"\n"
                                 "  return wrk.format(\"POST\", \"" + list_path + "\", {[\"Cookie\"] = \"" + cookie +
                                     "\", [\"Content-Type\"] = \"application/json\"}, "
                                     "'{\"cmc\":\"' .. value .. '\",\"id\":\"" + call_id + "\"}')\n"
                                 "end\n");
    // No -H here, since the script puts the cookie into each request itself. One thread means one
    // counter n: the first request sends B, which differs from the A set above, the second A, and
    // so on.
    double control_rate = wrk_requests_per_cpu_second(ours, http_port,
                                                      "-t1 -c4 -d" + std::to_string(bench::sized(10, 1)) + "s -s " +
                                                          dir + "/cmc.lua '" + url + list_path + "'");
    // Which letter was written last depends on where wrk stopped, so either one is accepted.
    std::string after = must(http_port, "GET", one_path, "", header).body;
    if (after.find("\"cmc\":\"A\"") == std::string::npos && after.find("\"cmc\":\"B\"") == std::string::npos)
        give_up("the cmc posts did not reach the call: " + after);

    stop(caller);
    stop(phone);
    stop(ours);
    // As CPU time, 300 requests per second allow about 3.3 ms for a list of 200 calls, and 3,000
    // allow about 0.33 ms for a request on one call.
    print_ratio("rest_user_calls_list", list_rate, "budget", 300, "requests/cpu-s", 1);
    print_ratio("rest_user_call_one", one_rate, "budget", 3000, "requests/cpu-s", 1);
    print_ratio("rest_user_call_control", control_rate, "budget", 3000, "requests/cpu-s", 1);
    printf("list of %d calls: %zu bytes; one call: %zu bytes\n", held_calls, list.size(), one.size());
    bench::remove_folder(dir);
    return 0;
}
