// Tenant backups and restores: the archive of a tenant of 500 accounts whose
// greetings hold 200 MB, written to a socket with the check of every member,
// in MB per CPU-second against GNU tar -cf - of the same files to a socket
// and OpenSSL's SHA-256 of each; and the longest control-thread pass (its CPU
// time) while 20,000 call records and 500 accounts are restored, against a
// budget of 20 ms.
#include "bench/core/pool_locks.h"
#include "bench/core/bench_ratio.h"
#include "bench/core/scratch_install.h"
#include "config/columns/cdr.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "core/log.h"
#include "core/str.h"
#include "integrations/backup/backup_document.h"
#include "integrations/backup/backup_job.h"
#include "integrations/backup/tenant_restore.h"
#include "rest/rest_body.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "tests/common/account_rows.h"
#include "net/chunk_buffer.h"
#include "util/tar.h"
#include "web/http_request.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// make bench's quick mode: 20 accounts of 4 KiB files, 200 call records.
const int accounts = bench::sized(500, 20);
const int file_bytes = bench::sized(200 * 1024, 4096);   // two files an account: 200 MB
const int records = bench::sized(20000, 200);

// A socket whose other end a thread reads and drops; the bytes it saw.
struct sink {
    int fds[2] = {-1, -1};
    std::thread reader;
    long long bytes = 0;
    sink() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) bench::fail(std::string("socketpair: ") + strerror(errno));
        reader = std::thread([this] {
            std::vector<char> buf(1 << 16);
            ssize_t n;
            while ((n = read(fds[1], buf.data(), buf.size())) > 0) bytes += n;
        });
    }
    long long finish() {
        close(fds[0]);
        reader.join();
        close(fds[1]);
        return bytes;
    }
};

// Builds the archive as the connection sends it; CPU ms of this thread.
double ours_archive(int tenant, long long& sent) {
    double t0 = bench::thread_cpu_ms();
    backup_job job;
    job.tenant = tenant;
    job.tenant_text = str(tenant);
    while (job.phase != "done") job.step();
    chunk_buffer out;
    backup_archive_push(job, out);
    sink s;
    if (!out.write_all(s.fds[0])) bench::fail("the archive could not be written to the socket");
    double t = bench::thread_cpu_ms() - t0;
    sent = s.finish();
    return t;
}

// The program run over the files with its output to a socket; its CPU ms.
double spawned_cpu_ms(std::vector<std::string> args, const std::vector<std::string>& files, const char* package) {
    sink s;
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, s.fds[0], 1);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        bench::fail(args[0] + " did not start (Debian package " + package + ")");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    s.finish();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        bench::fail(args[0] + " ended with status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// The same work by the peers: GNU tar of the files to a socket, and the
// SHA-256 of each file by OpenSSL (as fast a digest as there is here), as our
// archive carries one of every member; their CPU ms together.
double peer_archive(const std::vector<std::string>& files) {
    return spawned_cpu_ms({"/usr/bin/tar", "-cf", "-"}, files, "tar") +
           spawned_cpu_ms({"/usr/bin/openssl", "dgst", "-sha256"}, files, "openssl");
}

}  // namespace

int main() {
    bench::lock_pool_for_threads();
    std::string folder = bench::scratch_installation("quilm_backup_bench_");
    if (folder.empty()) bench::fail("no scratch folder under /tmp");

    int tenant = account_rows::add_tenant("a.test");
    std::vector<std::string> files;
    str audio;
    char* w = audio.writable(file_bytes);
    for (int i = 0; i < file_bytes; i++) w[i] = char(i * 7 + 3);
    for (int i = 0; i < accounts; i++) {
        std::string name = std::to_string(1000 + i);
        int a = account_rows::add_extension(tenant, name.c_str(), "pw");
        extensions::rows.set(users::rows.get(a, users::id).to_int(), extensions::prompts, str("{\"name\":true,\"personal1\":true}"),
                       false, false);
        std::string n = "recordings/name" + std::to_string(a) + ".wav";
        std::string p = "recordings/personal" + std::to_string(a) + "-1.wav";
        write_file(audio, str(n.c_str()));
        write_file(audio, str(p.c_str()));
        files.push_back(n);
        files.push_back(p);
    }
    std::vector<double> ours, peer;
    long long sent = 0;
    for (int r = 0; r < 3; r++) {
        peer.push_back(peer_archive(files));
        ours.push_back(ours_archive(tenant, sent));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    double mb = double(sent) / 1e6;
    bench::print_ratio("backup_archive", mb * 1000 / ours[1], "gnu-tar+openssl-sha256", mb * 1000 / peer[1], "MB/cpu-s",
                       1);

    // The restore: the tenant's accounts and 20,000 call records into another.
    backup_job job;
    job.tenant = tenant;
    job.tenant_text = str(tenant);
    while (job.phase != "done") job.step();
    // The call records go into the tenant's document before it ends. The
    // archive is the connection's, from the system's own writer, streamed
    // into room made once: grown append by append, the 200 MB were copied
    // over again for each of the 1,000 members, which took a minute before
    // the restore began.
    str doc = job.document.left(job.document.length() - int(sizeof("</domain>") - 1));
    doc.reserve(doc.length() + records * 96 + 64);
    doc += "<cdr>";
    for (int i = 0; i < records; i++)
        doc += str(("<obj><i>call-" + std::to_string(i) + "</i><u>1000</u><t0>1798732443.000000</t0></obj>").c_str());
    doc += "</cdr></domain>";
    job.document = static_cast<str&&>(doc);
    // The room: every member the writer sends, by its size, a line of each
    // in the check of the members, and the end blocks.
    int64_t room = tar_end_size;
    auto member = [&room](const str& name, int64_t size) {
        room += tar_member_header_size(name) + size + tar_padding(uint64_t(size));
    };
    member(str("domain.xml"), job.document.length());
    member(backup_check_member, backup_check(str(), job.password).length());
    for (const auto& [name, bytes] : job.content_members) member(name, bytes.length());
    for (const auto& [name, path] : job.file_members) member(name, file_size(path));
    member(backup_members_member, 128 * int64_t(job.content_members.size() + job.file_members.size() + 4));
    chunk_buffer out;
    backup_archive_push(job, out);
    str archive;
    archive.reserve(int(room));
    while (out.append_next_piece(archive)) {
    }
    int target = account_rows::add_tenant("b.test");
    int connection = http_request_create()->id;
    rest_body_error refusal;
    int users_before = users::rows.row_count(), records_before = cdr::rows.row_count();
    int status = tenant_restore_start(target, connection, archive, str(), refusal);
    if (status != 0)
        bench::fail("the restore refused the archive: " + std::to_string(status) + " " +
             std::string(refusal.code.data(), size_t(refusal.code.length())));
    double longest = 0;
    while (restore_running_for(target)) {
        // The thread's own CPU time: the figures are taken beside builds,
        // whose preemptions would otherwise count as the pass's.
        double t0 = bench::thread_cpu_ms();
        restore_timer();
        double took = bench::thread_cpu_ms() - t0;
        longest = std::max(longest, took);
    }
    // A pass is only measured on a restore that wrote what the archive holds.
    int users_added = users::rows.row_count() - users_before, records_added = cdr::rows.row_count() - records_before;
    if (users_added < accounts || records_added < records)
        bench::fail("the restore added " + std::to_string(users_added) + " accounts and " + std::to_string(records_added) +
             " call records, not " + std::to_string(accounts) + " and " + std::to_string(records));
    bench::print_budget("restore_pass", longest, 20, "ms");
    return 0;
}
