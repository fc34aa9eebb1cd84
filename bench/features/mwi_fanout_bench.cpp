// Message-waiting NOTIFYs per CPU-second of the server for one account with
// 1,000 subscriptions: quilmd against Kamailio with presence_mwi (one UDP
// listener, one worker, subscriptions in memory, presentities in SQLite).
// sipp keeps the same 1,000 "message-summary" subscriptions on both and
// answers every NOTIFY; the state then changes five times: on quilmd a
// message of the mailbox is marked heard and unheard over REST, on Kamailio
// the same summary body is PUBLISHed. The CPU time is utime + stime of every
// server process over the changes.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

// make bench's quick mode: 10 watchers, 2 changes.
const int watchers = bench::sized(1000, 10);
// The scenario, both driver scripts and the final rate use this number and have to agree on it.
// The changes alternate, beginning with "heard": five of them run heard, unheard, heard, unheard,
// heard.
const int changes = bench::sized(5, 2);
// Goes into sipp's command line between single quotes, so it must not contain one.
const char* const password = "bench-Secret-17";
// Reaches the quilmd script as an unquoted shell word: no spaces or characters special to the
// shell.
const char* const web_password = "Web101-Secret9x";

// Builds one SUBSCRIBE step. With auth set, sipp replaces [authentication] by the header computed
// from the challenge it received; the second request keeps the Call-ID and From tag of the first
// and only raises CSeq. The call number in the Contact gives each subscription a contact of its
// own.
std::string subscribe(int cseq, bool auth) {
    return std::string(R"(  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:101@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:101@pbx.test>
Call-ID: [call_id]
CSeq: )") + std::to_string(cseq) + R"( SUBSCRIBE
Max-Forwards: 70
Contact: <sip:101-[call_number]@[local_ip]:[local_port]>
Expires: 3600
Event: message-summary
Accept: application/simple-message-summary
)" + (auth ? "[authentication]\n" : "") + R"(Content-Length: 0

    ]]>
  </send>
)";
}

const char* const answer_notify = R"(  <recv request="NOTIFY"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
)";

// A challenge is answered when the server sends one (quilmd does, the
// Kamailio route does not); then the first NOTIFY and one per change.
std::string scenario() {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"mwi\">\n";
    s += subscribe(1, false);
    // A 401 jumps to the second SUBSCRIBE, while a 202 or 200 skips it. The last receive of each
    // group is not optional, because sipp needs a mandatory one to wait for after the optional
    // ones.
    s += "  <recv response=\"401\" auth=\"true\" optional=\"true\" next=\"auth\"/>\n";
    s += "  <recv response=\"202\" optional=\"true\" next=\"subscribed\"/>\n";
    s += "  <recv response=\"200\" next=\"subscribed\"/>\n";
    s += "  <label id=\"auth\"/>\n";
    s += subscribe(2, true);
    s += "  <recv response=\"202\" optional=\"true\" next=\"subscribed\"/>\n";
    s += "  <recv response=\"200\"/>\n";
    s += "  <label id=\"subscribed\"/>\n";
    // Runs once more than there are changes, for the NOTIFY that follows the subscription itself:
    // 5 changes make 6 blocks. A call succeeds only after it has answered them all.
    for (int i = 0; i <= changes; i++) s += answer_notify;
    s += "</scenario>\n";
    return s;
}

// May be called repeatedly for one table: mkdir then fails on the existing folder, and that result
// is ignored. The fields are written as they are, so markup characters in a value must already be
// escaped, as in the message row's addresses.
void write_row(const std::string& dir, const std::string& table, int id, const std::string& fields) {
    mkdir((dir + "/" + table).c_str(), 0755);
    write_text(dir + "/" + table + "/" + std::to_string(id) + ".xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" + fields + "</row>");
}

// The state changes on quilmd: signed in as 101, its message is marked heard,
// then unheard, one change every 1.5 s.
const char* const quilmd_changes = R"PY(
import hashlib, http.client, json, re, sys, time
port, changes = int(sys.argv[1]), int(sys.argv[2])
def request(method, path, body=None, cookie=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    h = {"Host": "pbx.test"}
    if cookie: h["Cookie"] = cookie
    c.request(method, path, body=json.dumps(body) if body is not None else None, headers=h)
    r = c.getresponse(); data = r.read(); c.close()
    return r, data
r, data = request("POST", "/rest/system/login", {"method": "get-password", "username": "101@pbx.test"})
ch = json.loads(data)
digest = hashlib.sha256(("101@pbx.test:%s:%s" % (sys.argv[3], ch["challenge"])).encode()).hexdigest()
r, data = request("POST", "/rest/system/login", {"method": "login-password", "id": ch["id"], "username": "101@pbx.test", "hash": digest})
if r.status != 200: sys.exit("sign-in: %d %r" % (r.status, data))
cookie = "session=" + re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie")).group(1)
for i in range(changes):
    r, data = request("GET", "/rest/user/self/message/1?mark=%s" % ("true" if i % 2 == 0 else "false"), cookie=cookie)
    if r.status != 200: sys.exit("mark: %d %r" % (r.status, data))
    time.sleep(1.5)
)PY";

// The same changes on Kamailio: PUBLISHes of the summary, the first one
// creating the presentity, the others refreshing it by its entity tag.
const char* const kamailio_changes = R"PY(
import socket, sys, time
port, changes = int(sys.argv[1]), int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); s.settimeout(5)
local = s.getsockname()[1]
etag = None
for i in range(changes):
    waiting = "no" if i % 2 == 0 else "yes"
    body = "Messages-Waiting: %s\r\nMessage-Account: sip:101@pbx.test\r\nVoice-Message: %d/0 (0/0)\r\n" % (waiting, 0 if waiting == "no" else 1)
    msg = ("PUBLISH sip:101@pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-pub%d\r\n"
           "From: <sip:101@pbx.test>;tag=pub\r\nTo: <sip:101@pbx.test>\r\nCall-ID: pub-%d@bench\r\nCSeq: %d PUBLISH\r\n"
           "Max-Forwards: 70\r\nEvent: message-summary\r\nExpires: 3600\r\n%s"
           "Content-Type: application/simple-message-summary\r\nContent-Length: %d\r\n\r\n%s") % (
        local, i, i, i + 1, ("SIP-If-Match: %s\r\n" % etag) if etag else "", len(body), body)
    s.sendto(msg.encode(), ("127.0.0.1", port))
    answer = s.recv(65535).decode("latin-1")
    if not answer.startswith("SIP/2.0 200"): sys.exit("PUBLISH: " + answer.split("\r\n")[0])
    for line in answer.split("\r\n"):
        if line.lower().startswith("sip-etag:"): etag = line.split(":", 1)[1].strip()
    time.sleep(1.5)
)PY";

// Returns NOTIFYs per CPU-second over the changes alone; subscribing happens before the first CPU
// reading. A failed run does not return: it stops the server and ends the program.
double measure(const std::string& dir, pid_t server, int port, const std::string& driver,
               const std::vector<std::string>& driver_args, const char* who) {
    bench::wait_until_quiet(server, 120);
    // exec puts sipp in the shell's place, so the pid waited for below is sipp's own. The limit of
    // simultaneous calls equals the number of calls, since every subscription must stay open until
    // the last change. At 200 new calls per second, 1,000 subscriptions take about 5 s.
    std::string sipp = "cd " + dir + " && exec sipp -sf mwi.xml -s 101 -au 101 -ap '" + password + "' -m " +
                       std::to_string(watchers) + " -l " + std::to_string(watchers) +
                       " -r 200 -i 127.0.0.1 -timeout 120 -recv_timeout 60000 -nostdin -skip_rlimit 127.0.0.1:" +
                       std::to_string(port) + " >" + dir + "/sipp.out 2>&1";
    pid_t subscribers = spawn({"sh", "-c", sipp});
    // Every subscription made and its first NOTIFY answered.
    sleep(watchers / 200 + 4);
    // Work left over from the first NOTIFYs must be finished before the reading below, or it would
    // be charged to the changes.
    bench::wait_until_quiet(server, 30);
    long before = tree_ticks(server);
    // The script stands between single quotes, which lets its double quotes, percent signs and
    // line breaks pass through the shell untouched. The arguments behind it are not quoted.
    std::string command = "/usr/bin/python3 -c '" + driver + "'";
    for (const std::string& a : driver_args) command += " " + a;
    int rc = system(command.c_str());
    // Both scripts sleep 1.5 s after their last change as well, so the NOTIFYs of that change have
    // time to be sent and answered before this reading.
    long ticks = tree_ticks(server) - before;
    int status = 0;
    // sipp's output is read only after it has ended, when its closing statistics are in the file.
    // A subscriber that misses a NOTIFY ends through the receive timeout, so this wait is bounded.
    waitpid(subscribers, &status, 0);
    long answered = bench::sipp_successful_calls(read_text(dir + "/sipp.out"));
    // Up to a tenth of the subscribers may fail: 900 of 1,000 are enough, or 9 of 10 in quick
    // mode.
    if (rc != 0 || answered < watchers * 9 / 10) {
        fprintf(stderr, "mwi_fanout %s: changes %d, %ld of %d subscribers got every NOTIFY: %s\n", who, rc, answered,
                watchers, read_text(dir + "/sipp.out").c_str());
        stop(server);
        exit(1);
    }
    // A short run can use less than one clock tick; counting at least one avoids a division by
    // zero.
    if (ticks <= 0) ticks = 1;
    // Only subscribers that got every NOTIFY count. With 100 ticks per second, 1,000 of them, 5
    // changes and 200 ticks give 5,000 / 2 = 2,500 per CPU-second.
    return double(answered * changes) / (double(ticks) / double(sysconf(_SC_CLK_TCK)));
}

// The scripts hold no single quote: they go on the command line as they are.
std::string quoted_script(const char* text) { return std::string(text); }

}  // namespace

int main(int, char** argv) {
    if (!bench::sipp_and_kamailio_present()) return 1;
    if (access("/usr/bin/sqlite3", X_OK) != 0) {
        fprintf(stderr, "mwi_fanout: sqlite3 is missing: install the Debian package sqlite3\n");
        return 1;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to the hard one, which needs no privilege. The servers and sipp
    // inherit it, and sipp is told with -skip_rlimit to leave the limit alone.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::string self = argv[0];
    std::string bin = self.substr(0, self.rfind('/') + 1);
    char tmpl[] = "/tmp/quilm_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    write_text(dir + "/mwi.xml", scenario());

    std::vector<std::string> args;
    // This start comes before the rows below; the process that is measured is spawned after them
    // with the same arguments and port, so it finds them on disk.
    int ours_port = bench::quilmd_first_start(bin + "quilmd", dir, args);
    write_row(dir, "domains", 1, "<name>pbx.test</name>");
    write_row(dir, "domain_alias", 1, "<domain>1</domain><name>pbx.test</name>");
    write_row(dir, "accesslist", 1, "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>");
    write_row(dir, "users", 1, "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>");
    write_row(dir, "user_alias", 1, "<domain>1</domain><name>101</name><type>acc</type><user>1</user>");
    // The row holds two passwords: the first answers the SIP challenge, web_pass is the one the
    // script signs in with over REST.
    write_row(dir, "extensions", 1,
              std::string("<password>") + password + "</password><web_pass>" + web_password + "</web_pass>");
    // Row 1 is the message the script marks by its path. It has to begin as new: the first change
    // marks it heard, and on a message already heard that would change nothing and leave the
    // subscribers waiting for a NOTIFY.
    write_row(dir, "messages", 1,
              "<user>1</user><from>&lt;sip:100@pbx.test&gt;</from><to>&lt;sip:101@pbx.test&gt;</to><start>" +
                  std::to_string(time(nullptr)) +
                  ".000000</start><duration>6</duration><new>true</new><type>vmail</type>"
                  "<filename>recordings/m1.wav</filename><callid>vm-1</callid>");
    // The message's file: a row without it would not count.
    mkdir((dir + "/recordings").c_str(), 0755);
    // The length is given because the header contains zero bytes; without it the string would end
    // after five characters instead of 16.
    write_text(dir + "/recordings/m1.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    pid_t ours = bench::quilmd_spawn(args, dir, dir + "/quilmd.out", ours_port);
    std::string http_port;
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--http-port") http_port = args[i + 1];
    // A NOTIFY quilmd sends beyond one per change (none is expected) is not
    // counted: the figure can only be low.
    double ours_rate = measure(dir, ours, ours_port, quoted_script(quilmd_changes),
                               {http_port, std::to_string(changes), web_password}, "quilmd");
    stop(ours);

    mkdir((dir + "/kamailio").c_str(), 0755);
    std::string db = dir + "/kamailio/presence.sqlite";
    // The version table has to exist first, since Kamailio's script inserts the versions of its
    // presence tables into it. The && keeps the second step from running when the first fails.
    std::string create = "sqlite3 " + db +
                         " 'CREATE TABLE version (table_name VARCHAR(32) NOT NULL, table_version INTEGER DEFAULT 0 "
                         "NOT NULL, CONSTRAINT version_table_name_idx UNIQUE (table_name));' && sqlite3 " + db +
                         " < /usr/share/kamailio/db_sqlite/presence-create.sql";
    if (system(create.c_str()) != 0) {
        fprintf(stderr, "mwi_fanout: the presence tables could not be made (Debian package kamailio-sqlite-modules)\n");
        return 1;
    }
    pid_t peer = 0;
    int peer_port = bench::start_holding(SOCK_DGRAM, "kamailio", peer, [&](int port) {
        write_text(dir + "/kamailio/kamailio.cfg",
                   "#!KAMAILIO\ndebug=0\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
                   "listen=udp:127.0.0.1:" + std::to_string(port) + "\nalias=\"pbx.test\"\n"
                   "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                   "loadmodule \"sl.so\"\nloadmodule \"tm.so\"\nloadmodule \"pv.so\"\nloadmodule \"maxfwd.so\"\n"
                   "loadmodule \"db_sqlite.so\"\nloadmodule \"presence.so\"\nloadmodule \"presence_mwi.so\"\n"
                   "modparam(\"presence\", \"db_url\", \"sqlite://" + db + "\")\n"
                   "modparam(\"presence\", \"subs_db_mode\", 0)\n"
                   "request_route {\n"
                   "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
                   "  if (method == \"PUBLISH\" || method == \"SUBSCRIBE\") {\n"
                   "    if (!t_newtran()) { sl_reply_error(); exit; }\n"
                   "    if (method == \"PUBLISH\") handle_publish(); else handle_subscribe();\n"
                   "    t_release();\n    exit;\n  }\n"
                   "  sl_send_reply(\"405\", \"Method Not Allowed\");\n  exit;\n}\n");
        // -DD keeps Kamailio's main process in the foreground, so the pid stays that of the server
        // and its workers are found below it when CPU time is summed. -E sends the log to stderr.
        return spawn({"kamailio", "-f", dir + "/kamailio/kamailio.cfg", "-DD", "-E", "-Y", dir + "/kamailio", "-m",
                      "256", "-M", "8"},
                     dir + "/kamailio.out");
    });
    // No password is passed here: this route does not challenge the PUBLISHes.
    double peer_rate = measure(dir, peer, peer_port, quoted_script(kamailio_changes),
                               {std::to_string(peer_port), std::to_string(changes)}, "kamailio");
    stop(peer);

    print_ratio("mwi_fanout", ours_rate, "kamailio-5.6.3", peer_rate, "notifies/cpu-s", 1.0);
    bench::remove_folder(dir);
    return 0;
}
