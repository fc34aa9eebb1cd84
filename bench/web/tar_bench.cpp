// The configuration archive against GNU tar on a table tree of 20,000 row
// files: the export written to a file (tar -cf of the same tree), and the
// import of that archive with its files written and flushed to disk (tar -xf
// followed by sync -f, the same durability).
#include "web/config_archive.h"
#include "bench/core/bench_ratio.h"
#include "config/catalogue.h"
#include "config/settings_file.h"
#include "core/file.h"
#include "core/str.h"
#include "net/chunk_buffer.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; run() hands it on so that the children inherit our
// environment.
extern char** environ;

namespace {

// make bench's quick mode: 5 files a table (the import needs its tables),
// one round.
constexpr int table_dirs = 40;
// 40 tables of 500 files make the 20,000 row files; quick mode has 40 times 5, or 200.
const int files_per_dir = bench::sized(500, 5);
const int rounds = bench::sized(5, 1);

// Absolute path of the scratch folder. The timed functions change the working directory and come
// back here, so paths built from it hold wherever the process stands.
std::string base;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a program to its end without a shell. posix_spawn does not search PATH, so args must not be
// empty and must begin with a full path. A death by signal counts as failure, just as a non-zero
// exit does.
bool run(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder applies to the child alone; our own working directory stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_raw(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        perror(path.c_str());
        exit(1);
    }
    close(fd);
}

// Row files of the sizes a configuration holds, below real table names.
std::vector<std::string> make_tree(const std::string& root) {
    mkdir(root.c_str(), 0750);
    write_raw(root + "/pbx.xml", "<?xml version=\"1.0\"?>\r\n<pbx-config><random>x</random></pbx-config>\r\n");
    std::vector<std::string> dirs;
    // Stops early when the catalogue has fewer than 40 tables, which is why main counts files from
    // dirs.size().
    for (int i = 0; dirs.size() < size_t(table_dirs) && i < persistent_table_count(); i++)
        dirs.push_back(std::string(persistent_table_name(i).data(), size_t(persistent_table_name(i).length())));
    for (const std::string& d : dirs) {
        mkdir((root + "/" + d).c_str(), 0750);
        for (int k = 1; k <= files_per_dir; k++) {
            std::string row = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>";
            // Between 4 and 23 fields a row: k = 20 gives 4, k = 19 gives 23.
            for (int c = 0; c < 4 + k % 20; c++)
                row += "<c" + std::to_string(c) + ">value " + std::to_string(k * 31 + c) + "</c" +
                       std::to_string(c) + ">";
            row += "</row>";
            write_raw(root + "/" + d + "/" + std::to_string(k) + ".xml", row);
        }
        // One above the highest row file number: 501 beside 1.xml to 500.xml.
        write_raw(root + "/" + d + "/index.txt", std::to_string(files_per_dir + 1));
    }
    return dirs;
}

// With -f a missing path is no error, which the first import round relies on.
void remove_all(const std::string& path) { run({"/bin/rm", "-rf", path}, "/"); }

// Takes a copy, so the caller's order survives the sort. v must not be empty; five rounds pick the
// third smallest, a single round its one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The exporter is given no folder, so the process itself moves into root first. Both changes of
// folder lie outside the timed span, which covers collecting, opening, writing and closing.
double ours_export(const std::string& root, const std::string& out) {
    if (chdir(root.c_str()) != 0) bench::fail("no folder " + root);
    double t0 = now_ms();
    chunk_buffer b;
    config_archive_export_files(b);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    if (fd < 0 || !b.write_all(fd)) bench::fail("the export could not be written to " + out);
    close(fd);
    double t = now_ms() - t0;
    if (chdir(base.c_str()) != 0) bench::fail("no folder " + base);
    return t;
}

double peer_export(const std::string& root, const std::vector<std::string>& dirs, const std::string& out) {
    // Names are relative to root, where run() starts tar, so the archive holds no scratch path.
    std::vector<std::string> args = {"/usr/bin/tar", "-cf", out, "pbx.xml"};
    args.insert(args.end(), dirs.begin(), dirs.end());
    double t0 = now_ms();
    if (!run(args, root)) bench::fail("GNU tar could not write " + out + " (Debian package tar)");
    return now_ms() - t0;
}

double ours_import(const std::string& archive, const std::string& root) {
    mkdir(root.c_str(), 0750);
    if (chdir(root.c_str()) != 0) bench::fail("no folder " + root);
    // Reading the archive is part of the time, as it is for tar.
    double t0 = now_ms();
    str data = load_file(str(archive.c_str()));
    config_archive_staged staged;
    str staging(config_import_staging);
    // Install runs only after staging succeeded and works from what staging recorded in staged.
    if (!config_archive_stage(data, staging, staged) || !config_archive_install(staging, staged))
        bench::fail("our import refused the export: " + std::string(staged.refusal.data(), size_t(staged.refusal.length())));
    double t = now_ms() - t0;
    if (chdir(base.c_str()) != 0) bench::fail("no folder " + base);
    return t;
}

double peer_import(const std::string& archive, const std::string& root) {
    mkdir(root.c_str(), 0750);
    double t0 = now_ms();
    // sync starts only if tar succeeded, and flushes the file system that holds the folder. The
    // time includes starting both programs.
    if (!run({"/usr/bin/tar", "-xf", archive}, root) || !run({"/usr/bin/sync", "-f", "."}, root))
        bench::fail("GNU tar could not read " + archive + " into " + root);
    return now_ms() - t0;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/quilm_tar_bench_XXXXXX";
    if (!mkdtemp(tmpl)) bench::fail("no scratch folder under /tmp");
    base = tmpl;
    // Has to be the name make_tree gives the settings file.
    settings_file_name = str("pbx.xml");
    std::string root = base + "/tree";
    std::vector<std::string> dirs = make_tree(root);
    if (chdir(base.c_str()) != 0) bench::fail("no folder " + base);

    std::vector<double> ours, peer;
    // The two sides take turns, so a slow spell of the machine is less likely to hit just one of
    // them.
    for (int r = 0; r < rounds; r++) {
        peer.push_back(peer_export(root, dirs, base + "/peer.tar"));
        ours.push_back(ours_export(root, base + "/ours.tar"));
    }
    // Files per second, so that the ratio is higher when ours is faster.
    const double files = double(dirs.size()) * files_per_dir;
    bench::print_ratio("tar_export", files * 1000 / median(ours), "gnu-tar", files * 1000 / median(peer), "files/s", 1);

    std::vector<double> ours_in, peer_in;
    for (int r = 0; r < rounds; r++) {
        // Both targets are emptied before either timer starts, so each import writes into a new
        // folder. Both read ours.tar, which the last export round left behind.
        remove_all(base + "/in_peer");
        remove_all(base + "/in_ours");
        peer_in.push_back(peer_import(base + "/ours.tar", base + "/in_peer"));
        ours_in.push_back(ours_import(base + "/ours.tar", base + "/in_ours"));
    }
    bench::print_ratio("tar_import", files * 1000 / median(ours_in), "gnu-tar", files * 1000 / median(peer_in),
                       "files/s", 1);
    remove_all(base);
    return 0;
}
