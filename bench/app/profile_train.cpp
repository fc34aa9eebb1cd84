// The training run of the profile-guided release build (scripts/profile.sh):
// quilmd, built to count where its time goes, serves the signalling a PBX
// serves most, each kind for a few seconds: keep-alive OPTIONS, REGISTER with
// digest, calls between two extensions (challenge, ring, answer, hang-up),
// INVITEs from a carrier's trunk to numbers that route nowhere, and the web
// side's REST requests with Basic credentials and challenge sign-ins. The
// counts are written when quilmd stops on SIGTERM (its way out calls the
// counts writer).
//
//   profile_train <quilmd>
#include "bench/calls/call_scenarios.h"
#include "bench/core/server_process.h"
#include "bench/sip/sipp_options.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One sipp run of count calls of the scenario at the rate from the address;
// false (its screen on stderr) when a call failed.
bool sipp_run(const std::string& dir, const std::string& scenario, const std::string& options, int port, int count,
              int rate) {
    std::string command = "cd " + dir + " && sipp -sf " + dir + "/" + scenario + options + " -m " +
                          std::to_string(count) + " -r " + std::to_string(rate) + " -l 2000" +
                          " -timeout 120 -timeout_error -recv_timeout 10000 127.0.0.1:" + std::to_string(port) + " >" +
                          dir + "/train.out 2>&1";
    if (system(command.c_str()) == 0) return true;
    fprintf(stderr, "profile_train: %s failed:\n%s\n", scenario.c_str(), bench::read_text(dir + "/train.out").c_str());
    return false;
}

// Root's password for the web side, and the MD5 digest the settings keep of it.
const char* root_password = "train-root-pw";
const char* root_password_md5 = "e50819a2ca5d22b0543870eec6713b1e";
const char* root_basic = "YWRtaW46dHJhaW4tcm9vdC1wdw==";   // admin:train-root-pw

// Challenge sign-ins of root, one after the other on a keep-alive connection.
const char* signin_script =
    "import hashlib, http.client, json, sys\n"
    "port, password, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])\n"
    "stored = hashlib.md5(password.encode()).hexdigest()\n"
    "c = http.client.HTTPConnection('127.0.0.1', port)\n"
    "def post(body):\n"
    "    c.request('POST', '/rest/system/login', json.dumps(body), {'Content-Type': 'application/json'})\n"
    "    r = c.getresponse()\n"
    "    return r, r.read()\n"
    "for i in range(count):\n"
    "    r, d = post({'method': 'get-password', 'username': 'admin'})\n"
    "    j = json.loads(d)\n"
    "    h = hashlib.sha256(('admin:' + stored + ':' + j['challenge']).encode()).hexdigest()\n"
    "    r, d = post({'method': 'login-password', 'id': j['id'], 'username': 'admin', 'hash': h})\n"
    "    if r.status != 200 or 'session=' not in (r.getheader('Set-Cookie') or ''):\n"
    "        sys.exit('sign-in failed: %d %s' % (r.status, d))\n";

bool web_run(const std::string& dir, int http_port) {
    std::string url = "http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/2nd";
    std::string get = "wrk -t1 -c8 -d3s -H 'Authorization: Basic " + std::string(root_basic) + "' " + url + " >" +
                      dir + "/train.out 2>&1";
    if (system(get.c_str()) != 0 || bench::read_text(dir + "/train.out").find("Non-2xx") != std::string::npos) {
        fprintf(stderr, "profile_train: wrk failed:\n%s\n", bench::read_text(dir + "/train.out").c_str());
        return false;
    }
    bench::write_text(dir + "/signin.py", signin_script);
    std::string signin = "python3 " + dir + "/signin.py " + std::to_string(http_port) + " " + root_password +
                         " 1500 >" + dir + "/train.out 2>&1";
    if (system(signin.c_str()) == 0) return true;
    fprintf(stderr, "profile_train: sign-ins failed:\n%s\n", bench::read_text(dir + "/train.out").c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: profile_train <quilmd>\n");
        return 2;
    }
    for (const char* program : {"sipp", "wrk", "python3"}) {
        if (system(("command -v " + std::string(program) + " >/dev/null").c_str()) != 0) {
            fprintf(stderr, "profile_train: %s is missing (Debian package %s)\n", program,
                    std::string(program) == "sipp" ? "sip-tester" : program);
            return 1;
        }
    }
    char tmpl[] = "/tmp/quilm_train_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    call_bench::write_scenarios(dir);
    bench::write_text(dir + "/register100.xml", call_bench::register_scenario("100"));
    bench::write_text(dir + "/refuse.xml", call_bench::refuse_scenario());
    bench::write_text(dir + "/options.xml", bench::sipp_options_scenario());
    // The carrier's trunk at 127.0.0.3 beside the tenant's two extensions.
    mkdir((dir + "/trunks").c_str(), 0755);
    bench::write_text(dir + "/trunks/1.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><domain>1</domain>"
                                             "<name>Carrier</name><aadr>127.0.0.3</aadr></row>");

    int port = 0, phone_port = 0, http_port = 0;
    pid_t phone = 0;
    pid_t server = call_bench::start_quilmd_with_phone(
        argv[1], dir, port, phone_port, phone,
        {{"out_of_dialog_options", "true"}, {"pw_pass", root_password_md5}, {"pw_api", "true"}}, &http_port);
    if (server < 0) return 1;
    bool ok = sipp_run(dir, "options.xml", " -i 127.0.0.1", port, 20000, 2000) &&
              sipp_run(dir, "register100.xml", " -i 127.0.0.2 -au 100 -ap pw100secret", port, 3000, 500) &&
              sipp_run(dir, "caller.xml", call_bench::caller_options(), port, 1500, 150) &&
              sipp_run(dir, "refuse.xml", " -i 127.0.0.3", port, 6000, 1000) && web_run(dir, http_port);
    bench::stop(phone);
    bench::stop(server);
    std::string remove = "rm -rf " + dir;
    if (system(remove.c_str()) != 0) {
        fprintf(stderr, "profile_train: could not remove %s\n", dir.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}
