// The system's mail on its way out. smtp_delivery: mails delivered per client
// CPU-second, each on its own connection (EHLO, STARTTLS with the server's
// chain checked against the test authority, EHLO, AUTH PLAIN, one RCPT, a
// 20 kB MIME body, QUIT), ours against Python's smtplib (OpenSSL underneath)
// sending the very message ours delivered first the same way, both to one
// aiosmtpd sink (tests/e2e/smtp_peer.py) on loopback. Ours also composes each
// mail and writes and deletes its row of "emails", which the peer does not.
// email_compose: microseconds to compose a missed-call mail from its template
// (render, title as subject, MIME with Message-ID), against a budget.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "clients/email_client.h"
#include "clients/email_compose.h"
#include "clients/email_template.h"
#include "clients/email_texts.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/registry.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/certificate_cache.h"
#include "net/descriptor_table.h"
#include "storage/table.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Both sides use this count. The peer gets it as its fourth argument and must report exactly this
// many, while ours divides by CPU time whatever number it delivered.
constexpr int mails = 150;

// The environment variable wins over the path built in at compile time. Both uses come after main
// has changed into the data folder, so a relative path would be looked up from there and the value
// has to be absolute.
std::string source_dir() {
    const char* s = getenv("QUILM_SOURCE_DIR");
    return s ? s : QUILM_BENCH_SOURCE_DIR;
}

// The length is passed along, so the text need not end at a zero byte. It is narrowed to int,
// which is ample for the texts of some kilobytes used here.
str text_of(const std::string& s) { return str(s.data(), int(s.size())); }

// The loop of the daemon as far as the mail client needs it.
void pass() {
    // One turn of the loop. The wait comes before the serving, which handles what the wait found
    // ready. The timers come last, with the clock read after the wait, so a timer that fell due
    // while waiting still runs in this turn.
    server_loop_before_poll.emit();
    descriptor_table_wait(20);
    descriptor_table_serve_ready();
    control_timer_queue.run_due(scheduler_now());
}

// Returns mails delivered per CPU-second of this thread and leaves the CPU seconds in cpu_out. The
// settings are written before the first send, because they name the sink, the login and STARTTLS.
// One header list and one body serve every mail.
double smtp_ours(int port, const std::string& body_text, double& cpu_out) {
    ctrl_write_setting(setting_email_smtp, text_of("127.0.0.1:" + std::to_string(port)));
    ctrl_write_setting(setting_email_user, str("mailer"));
    ctrl_write_setting(setting_email_pass, str("mail-secret"));
    ctrl_write_setting(setting_email_from, str("PBX <pbx@pbx.test>"));
    ctrl_write_setting(setting_smtp_starttls, str("true"));
    email_header_list h;
    email_headers_set(str("Subject"), str("Benchmark"), h, true);
    email_headers_set(str("Content-Type"), str("text/plain"), h, true);
    str body = text_of(body_text);
    double cpu = 0;
    // The count at the start is the base for all later checks, so mails counted earlier in the
    // process do not matter.
    int64_t sent0 = email_sent_count();
    for (int i = 0; i < mails; i++) {
        double t0 = bench::thread_cpu_seconds();
        // A refused mail leaves the loop before its CPU time is added, so the figure covers just
        // the mails that were accepted for sending.
        if (!email_send_message(0, str("PBX <pbx@pbx.test>"), str("Ann <ann@mx.test>"), body, h, {})) break;
        // Mail i is done when the count leaves sent0 + i: for the third mail (i = 2) that is the
        // step from sent0 + 2 to sent0 + 3. The limit of 2000 turns keeps a mail that never
        // arrives from hanging the run.
        for (int n = 0; n < 2000 && email_sent_count() == sent0 + i; n++) pass();
        // The finished client goes and the row is gone before the next mail.
        for (int n = 0; n < 3; n++) pass();
        // Thread CPU time stands still while the loop sleeps in its wait, so a slow sink does not
        // lower the figure. The three clean-up turns are charged to the mail as well.
        cpu += bench::thread_cpu_seconds() - t0;
        if (email_sent_count() != sent0 + i + 1) {
            fprintf(stderr, "ours: mail %d was not delivered\n", i + 1);
            break;
        }
    }
    // After an early break this is less than the full number. If the fifth mail fails, four
    // deliveries are divided by the CPU time of five attempts.
    int delivered = int(email_sent_count() - sent0);
    cpu_out = cpu;
    return cpu > 0 ? delivered / cpu : 0;
}

// The clock starts after the imports, the reading of the message and the building of the TLS
// context, so those are not charged to smtplib. The single line printed at the end holds the count
// and the CPU seconds, and an exception in the loop ends the program before it is printed.
const char* const smtplib_program = R"py(
import smtplib, ssl, sys, time
port, cafile, message_file, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
message = open(message_file, "rb").read()
context = ssl.create_default_context(cafile=cafile)
sent = 0
t0 = time.process_time()
for i in range(count):
    s = smtplib.SMTP("127.0.0.1", port)
    s.ehlo("pbx.test")
    s.starttls(context=context)
    s.ehlo("pbx.test")
    s.login("mailer", "mail-secret")
    s.sendmail("pbx@pbx.test", ["ann@mx.test"], message)
    s.quit()
    sent += 1
print(sent, time.process_time() - t0)
)py";

// Needs root.pem in dir and a message file that already exists, so smtp_ours has to run first: the
// message is taken from what the sink stored. Returns mails per CPU-second, or 0 when the run did
// not complete.
double smtp_peer(int port, const std::string& dir, const std::string& message_file) {
    bench::write_text(dir + "/send.py", smtplib_program);
    pid_t pid = bench::spawn({"/usr/bin/python3", dir + "/send.py", std::to_string(port), dir + "/root.pem",
                              message_file, std::to_string(mails)},
                             dir + "/send.out");
    int status = 0;
    waitpid(pid, &status, 0);
    int sent = 0;
    double cpu = 0;
    // Success is judged by the output and not by the exit status: both numbers must parse and the
    // count must be the full one. Otherwise the output is shown as the reason.
    if (sscanf(bench::read_text(dir + "/send.out").c_str(), "%d %lf", &sent, &cpu) != 2 || sent != mails) {
        fprintf(stderr, "smtplib: %s\n", bench::read_text(dir + "/send.out").c_str());
        return 0;
    }
    return cpu > 0 ? sent / cpu : 0;
}

// The missed-call mail as the notification composes it, from the template
// the system ships.
double compose_us() {
    // Returns the median time in microseconds to compose one mail. The template is read once,
    // before any timing, so file access is not part of the figure.
    std::string templ = bench::read_text(source_dir() + "/web/email_missed.htm");
    str template_text = text_of(templ);
    std::map<str, str> base;
    base[str("from")] = str("\"Bob Caller\" <sip:102@pbx.test>");
    base[str("to")] = str("\"Ann\" <sip:100@pbx.test>");
    base[str("dest")] = str("102");
    base[str("caller")] = str("+4930123456102");
    base[str("callee")] = str("+4930123456100");
    base[str("start")] = str("10:42:17");
    base[str("user")] = str("7");
    base[str("ext")] = str("100");
    base[str("ext-name")] = str("Ann Example");
    base[str("narrow")] = str("true");
    base[str("lang")] = str("en");
    base[str("email_source")] = str("office@pbx.test");
    base[str("domain")] = str("pbx.test");
    base[str("history")] = str("<tr><td>10:42:17</td><td>Ringing 100</td></tr><tr><td>10:42:40</td>"
                               "<td>Caller hung up</td></tr>");
    // There are 15 batches of 200 mails, 3000 in all. Timing whole batches keeps the cost of
    // reading the clock small against the work.
    std::vector<double> batches;
    size_t bytes = 0;
    for (int b = 0; b < 15; b++) {
        const int n = 200;
        double t0 = bench::thread_cpu_seconds();
        for (int i = 0; i < n; i++) {
            // Each mail starts from its own copy of the values, so nothing a render does to the
            // map reaches the next one. The copy falls inside the timed part.
            std::map<str, str> v = base;
            email_header_list headers;
            str body = email_render_template(template_text, 0, v, str("email_missed.htm"), headers);
            email_headers_set(str("Content-Type"), str("text/html"), headers, true);
            // The subject is the title of the rendered page, so the render has to come before this
            // line.
            email_headers_set(str("Subject"), html_extract_title(body), headers, false);
            email_headers_set(str("From"), str("Tenant Office <office@pbx.test>"), headers, true);
            email_headers_set(str("To"), str("Ann Example <ann@mx.test>"), headers, true);
            queued_email m = email_compose_message(0, headers, body, {});
            // The sum makes use of every composed body, and a total of zero later turns the result
            // into 0 instead of a time for empty mails.
            bytes += size_t(m.body.length());
        }
        // Seconds for the batch become microseconds per mail: 0.03 s over 200 mails is 150.
        batches.push_back((bench::thread_cpu_seconds() - t0) * 1e6 / n);
    }
    if (bytes == 0) return 0;
    std::sort(batches.begin(), batches.end());
    // With 15 sorted batches this is index 7, the middle one, so a few batches slowed by other
    // work do not shift the result.
    return batches[batches.size() / 2];
}

}  // namespace

int main() {
    for (const char* program : {"openssl", "/usr/bin/python3"}) {
        std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "%s is missing: install the Debian package %s (scripts/setup.sh installs it)\n", program,
                    program[0] == 'o' ? "openssl" : "python3");
            return 1;
        }
    }
    if (system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0) {
        fprintf(stderr, "aiosmtpd is missing: install the Debian package python3-aiosmtpd (scripts/setup.sh installs it)\n");
        return 1;
    }
    char t[] = "/tmp/email_bench_XXXXXX";
    std::string dir = mkdtemp(t);
    std::string cmd =
        "cd " + dir +
        " && printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[v3_ca]\\nbasicConstraints=critical,CA:TRUE\\n"
        "keyUsage=critical,keyCertSign\\n[leaf]\\nbasicConstraints=CA:FALSE\\nsubjectAltName=IP:127.0.0.1\\n'"
        " > ca.cnf"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj '/CN=Bench Root'"
        " -days 2 -config ca.cnf -extensions v3_ca 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=mx.test 2>/dev/null"
        " && openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -out leaf.pem -days 2"
        " -extfile ca.cnf -extensions leaf 2>/dev/null && mkdir data";
    if (system(cmd.c_str()) != 0) bench::fail("openssl could not make the certificates (Debian package openssl)");
    // The settings file below has a relative name, so the working folder decides where it lives.
    // Changing here first keeps it inside the temporary folder.
    if (chdir((dir + "/data").c_str()) != 0) bench::fail("no folder " + dir + "/data");
    settings_file_name = str("pbx.xml");
    settings_load();
    schema_load_tables();

    // The sink binds port 0 itself and writes the port it got.
    pid_t sink = bench::spawn({"/usr/bin/python3", source_dir() + "/tests/e2e/smtp_peer.py", dir + "/mx", "--cert",
                               dir + "/leaf.pem", "--key", dir + "/leaf.key"},
                              dir + "/sink.out");
    int port = 0;
    // Waits for the port file, up to 500 times 20 ms, about 10 s. Text that holds no number yet
    // reads as 0 and means try again.
    for (int i = 0; i < 500 && port == 0; i++) {
        port = atoi(bench::read_text(dir + "/mx/port").c_str());
        if (port == 0) usleep(20000);
    }
    if (port == 0) {
        fprintf(stderr, "the SMTP sink did not start: %s\n", bench::read_text(dir + "/sink.out").c_str());
        return 1;
    }

    // The root has to be in the cache before the first mail, since the check of the sink's chain
    // after STARTTLS depends on it.
    certificate_cache_init(str());
    std::string root = bench::read_text(dir + "/root.pem");
    certificate_cache_add_pem(str("server"), str("Bench Root"), text_of(root), str());
    // 20 kB of text: in Base64 lines the message body is about 27 kB.
    std::string body_text;
    while (body_text.size() < 20000) body_text += "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
    double ours_cpu = 0;
    double ours = smtp_ours(port, body_text, ours_cpu);
    double peer = smtp_peer(port, dir, dir + "/mx/1.eml");
    bench::print_ratio("smtp_delivery", ours, "smtplib", peer, "mails/cpu-s", 1.0);

    // Here a smaller figure is better, so the ratio is turned round: 160 us against the budget of
    // 200 gives 1.25, and a failed run (0) gives 0.
    double us = compose_us();
    // Lower is better: the budget over ours.
    printf("bench-ratio: email_compose ours=%.2f peer=budget:200 unit=us ratio=%.3f target=1\n", us,
           us > 0 ? 200.0 / us : 0.0);
    fflush(stdout);

    kill(sink, SIGTERM);
    waitpid(sink, nullptr, 0);
    certificate_cache_clear();
    // The process still stands in the data folder, so it steps out before the tree is removed.
    if (chdir("/tmp") != 0) bench::fail("chdir /tmp");
    bench::remove_folder(dir);
    return 0;
}
