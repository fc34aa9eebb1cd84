#include "config/columns/webpages.h"
#include "web/software_update.h"
#include "app/planned_stop.h"
#include "app_test_util.h"
#include "clients/webclient.h"
#include "core/file.h"
#include "core/version.h"
#include "crypto/hash.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "web/program_data_file.h"
#include "web/web_files.h"
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace software_update_test {

using app_test::logged;
using app_test::s;

namespace {

namespace fs = std::filesystem;
str t(const std::string& v) { return str(v.data(), int(v.size())); }

std::string sha(const std::string& body) { return s(hex_encode(sha256_digest(t(body)), false)); }

// What the update asked the network for, in order.
std::vector<std::string>& requests() {
    static std::vector<std::string> r;
    return r;
}
bool refuse_requests = false;
bool fail_chmod = false;
uint64_t free_bytes = 1000000;

bool record_get(const str& url, webclient_callback, int, int) {
    requests().push_back(s(url));
    return !refuse_requests;
}
int fake_chmod(const char* path, unsigned mode) { return fail_chmod ? -1 : chmod(path, mode); }
bool fake_free(uint64_t& bytes) {
    bytes = free_bytes;
    return true;
}

class software_update_test : public app_test::app_dir_test {
protected:
    void SetUp() override {
        app_test::app_dir_test::SetUp();
        software_update_reset();
        software_update_install_ops({fake_chmod, fake_free, record_get});
        requests().clear();
        refuse_requests = false;
        fail_chmod = false;
        free_bytes = 1000000;
        program_file_name = str("/usr/sbin/quilmd");
    }
    void TearDown() override {
        software_update_reset();
        program_file_name = str();
        app_test::app_dir_test::TearDown();
    }

    const software_update_status& st() { return software_update_state(); }

    static std::string file_el(const std::string& name, const std::string& body, const std::string& extra = "") {
        return "<file link=\"https://updates.example.com/" + name + "\" name=\"" + name + "\" hash=\"" + sha(body) +
               "\"" + extra + "/>";
    }
    void list(const std::string& children) {
        software_update_list_received(str("https://updates.example.com/list.xml"), str(), str(), 200,
                                      t("<?xml version=\"1.0\"?><update-list>" + children + "</update-list>"), http_headers());
    }
    void deliver(const std::string& name, const std::string& body, int code = 200) {
        software_update_file_received(t("https://updates.example.com/" + name), str(), str(), code, t(body), http_headers());
    }
    std::string read(const char* p) { return s(load_file(str(p), true)); }
};

TEST_F(software_update_test, deletes_first_in_reverse_then_downloads_once_per_name) {
    for (const char* p : {"a.txt", "b.txt"}) ASSERT_TRUE(write_file(str("old"), str(p)));
    list("<delete name=\"a.txt\"/><delete name=\"b.txt\"/>" + file_el("new.bin", "NEW") +
         file_el("new.bin", "OTHER") + "<delete name=\"c.txt\" os=\"Windows\"/>");
    EXPECT_EQ(st().total, 3);
    std::vector<std::string> lines = app_test::log_texts();
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("Software update: Removing file b.txt"), at("Software update: Removing file a.txt"));
    EXPECT_FALSE(fs::exists("a.txt"));
    EXPECT_FALSE(fs::exists("b.txt"));
    ASSERT_EQ(requests(), std::vector<std::string>{"https://updates.example.com/new.bin"});
    EXPECT_FALSE(st().finished);
    deliver("new.bin", "NEW");
    EXPECT_EQ(read("new.bin"), "NEW");
    EXPECT_TRUE(st().finished);
    EXPECT_TRUE(st().success);
    EXPECT_EQ(st().done, 3);
    EXPECT_FALSE(fs::exists("new.bin.update"));
}

TEST_F(software_update_test, fingerprints_decide_what_is_written) {
    struct {
        const char* what;
        std::string element;
        std::string delivered;
        bool requested;
        const char* line;
    } cases[] = {
        {"SHA-256 mismatch", file_el("f.bin", "EXPECTED"), "TAMPERED", true,
         "Software update error: SHA-256 fingerprint did not match for file https://updates.example.com/f.bin. "},
        {"MD5 only", "<file link=\"https://updates.example.com/f.bin\" name=\"f.bin\" hash=\"" +
                         s(md5_hex(str("BODY"))) + "\"/>",
         "BODY", false, "Software update error: an MD5 fingerprint does not verify a file, refusing f.bin"},
        {"upper-case SHA-256", "<file link=\"https://updates.example.com/f.bin\" name=\"f.bin\" hash=\"" +
                                   s(hex_encode(sha256_digest(str("BODY")), true)) + "\"/>",
         "BODY", false, "Software update error: no SHA-256 fingerprint for f.bin"},
        {"no fingerprint", "<file link=\"https://updates.example.com/f.bin\" name=\"f.bin\"/>", "BODY", false,
         "Software update error: no SHA-256 fingerprint for f.bin"},
        {"plain http link", "<file link=\"http://updates.example.com/f.bin\" name=\"f.bin\" hash=\"" + sha("BODY") +
                                "\"/>",
         "BODY", false, "Software update error: only https links are fetched, refusing http://updates.example.com/f.bin"},
    };
    for (const auto& c : cases) {
        software_update_reset();
        software_update_install_ops({fake_chmod, fake_free, record_get});
        requests().clear();
        log_clear();
        list(c.element);
        EXPECT_EQ(!requests().empty(), c.requested) << c.what;
        if (c.requested) deliver("f.bin", c.delivered);
        EXPECT_TRUE(st().finished) << c.what;
        EXPECT_FALSE(st().success) << c.what;
        EXPECT_FALSE(fs::exists("f.bin")) << c.what;
        EXPECT_TRUE(app_test::logged_prefix(c.line)) << c.what;
    }
}

TEST_F(software_update_test, names_outside_the_root_fail_their_item) {
    // A sibling of this test's own directory, so that test programs running
    // side by side (or one that stopped half-way) never meet on it.
    const std::string outside = "../" + fs::path(dir).filename().string() + "_outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(symlink((outside + "/target").c_str(), "linked.bin"), 0);
    ASSERT_TRUE(write_file(str("keep"), str("victim.txt")));
    struct {
        const char* what;
        std::string element;
    } cases[] = {
        {"dot-dot name", file_el(outside + "/x.bin", "X")},
        {"absolute name", "<file link=\"https://updates.example.com/x\" name=\"/tmp/x.bin\" hash=\"" + sha("X") + "\"/>"},
        {"link as last component", file_el("linked.bin", "X")},
        {"dot-dot rename", file_el("victim.txt", "X", " rename=\"" + outside + "/old\"")},
        {"dot-dot delete", "<delete name=\"sub/../" + outside + "/y\"/>" + file_el("ok.bin", "X")},
        {"dot-dot condition", file_el("ok.bin", "X", " condition=\"..\"")},
    };
    for (const auto& c : cases) {
        software_update_reset();
        software_update_install_ops({fake_chmod, fake_free, record_get});
        requests().clear();
        list(c.element);
        for (const std::string& r : requests()) deliver(r.substr(r.rfind('/') + 1), "X");
        EXPECT_FALSE(st().success) << c.what;
        EXPECT_TRUE(st().finished) << c.what;
        EXPECT_TRUE(fs::is_empty(outside)) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/x.bin")) << c.what;
        EXPECT_EQ(read("victim.txt"), "keep") << c.what;
        EXPECT_TRUE(fs::is_symlink("linked.bin")) << c.what;
    }
    fs::remove_all(outside);
}

TEST_F(software_update_test, executables_are_made_executable_or_reverted) {
    ASSERT_TRUE(write_file(str("OLD"), str("tool")));
    list(file_el("tool", "NEW", " rename=\"tool.old\" type=\"executable\""));
    deliver("tool", "NEW");
    EXPECT_TRUE(st().success);
    EXPECT_EQ(read("tool"), "NEW");
    EXPECT_EQ(read("tool.old"), "OLD");
    struct stat sb;
    ASSERT_EQ(stat("tool", &sb), 0);
    EXPECT_EQ(sb.st_mode & 0111, 0111u);
    EXPECT_TRUE(logged("Succesfully changed the permission for file tool"));

    fail_chmod = true;
    list(file_el("tool", "NEWER", " rename=\"tool.old\" type=\"executable\""));
    deliver("tool", "NEWER");
    EXPECT_TRUE(st().finished);
    EXPECT_FALSE(st().success);
    EXPECT_EQ(read("tool"), "NEW");          // moved back from tool.old
    EXPECT_EQ(read("tool.new"), "NEWER");    // the refused one, aside
    EXPECT_FALSE(fs::exists("tool.old"));
    EXPECT_TRUE(logged("Software update error: Could not change the permission for file tool"));
    EXPECT_TRUE(logged("Renaming tool to tool.new"));
    EXPECT_TRUE(logged("Reverting back tool.old to tool"));
}

TEST_F(software_update_test, space_needed_is_judged_in_64_bits) {
    ASSERT_TRUE(write_file(str("old"), str("d.txt")));
    free_bytes = 6000000000ull;
    list("<need space=\"6000000000\"/><delete name=\"d.txt\"/>" + file_el("f.bin", "X"));
    EXPECT_TRUE(st().finished);
    EXPECT_FALSE(st().success);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(fs::exists("d.txt"));
    EXPECT_TRUE(logged("Not enough disk space available for a software upgrade (needed: 6000000000, available: "
                       "6000000000)"));
    software_update_reset();
    software_update_install_ops({fake_chmod, fake_free, record_get});
    list("<need space=\"5999999999\"/>" + file_el("f.bin", "X"));
    EXPECT_TRUE(logged("Enough disk space available for a software upgrade"));
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(software_update_test, answers_that_are_no_list_end_as_failed) {
    struct {
        const char* what;
        int code;
        std::string body;
        const char* line;
    } cases[] = {
        {"HTML page", 200, "<html><body>Not here</body></html>",
         "Software update error: the answer from https://updates.example.com/list.xml is no update list, data file "
         "or page"},
        {"error code", 404, "", "Software update error: received code 404."},
        {"list for another system", 200, "<update-list><file os=\"Windows\" name=\"x\"/><delete name=\"d.txt\"/>"
                                         "</update-list>",
         "Software update error: your OS Linux64 is not part of swupdate process"},
    };
    ASSERT_TRUE(write_file(str("old"), str("d.txt")));
    for (const auto& c : cases) {
        software_update_reset();
        software_update_install_ops({fake_chmod, fake_free, record_get});
        software_update_list_received(str("https://updates.example.com/list.xml"), str(), str(), c.code, t(c.body), http_headers());
        EXPECT_TRUE(st().finished) << c.what;
        EXPECT_FALSE(st().success) << c.what;
        EXPECT_EQ(st().total, 0) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what;
        EXPECT_TRUE(fs::exists("d.txt")) << c.what;
    }
}

TEST_F(software_update_test, only_https_addresses_and_a_client_that_sends) {
    software_update_start(str("http://updates.example.com/list.xml"));
    EXPECT_TRUE(st().finished);
    EXPECT_FALSE(st().success);
    EXPECT_TRUE(requests().empty());
    refuse_requests = true;
    software_update_start(str("https://updates.example.com/list.xml"));
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_TRUE(st().finished);
    EXPECT_FALSE(st().success);
    // The web client itself takes the https address: the list is fetched,
    // and the update waits for it.
    software_update_reset();
    software_update_start(str("https://updates.example.com/list.xml"));
    EXPECT_EQ(webclient_pending_count(), 1);
    EXPECT_FALSE(st().finished);
    webclient_reset_all();
}

TEST_F(software_update_test, a_program_data_file_replaces_the_old_once_it_loads) {
    std::string old_file = s(data_file_pack({{str("old.htm"), str("old")}}));
    ASSERT_TRUE(write_file(t(old_file), str("quilmd.dat")));
    std::string body = s(data_file_pack({{str("new.htm"), str("new page")}}));
    std::string url = "https://updates.example.com/quilmd-" + s(version_string()) + ".dat";
    software_update_list_received(t(url), str(), str(), 200, t(body), http_headers());
    EXPECT_TRUE(st().success);
    EXPECT_EQ(read("quilmd.dat"), body);
    EXPECT_EQ(read("quilmd-old.dat"), old_file);
    EXPECT_FALSE(fs::exists("quilmd-new.dat"));
    EXPECT_EQ(s(builtin_files()[str("new.htm")]), "new page");

    // Another version's file, and one cut short, change nothing.
    software_update_list_received(str("https://updates.example.com/quilmd-0.1.dat"), str(), str(), 200, t(body), http_headers());
    EXPECT_FALSE(st().success);
    EXPECT_EQ(read("quilmd.dat"), body);
    std::string cut = body.substr(0, body.size() - 3);
    software_update_list_received(t(url), str(), str(), 200, t(cut), http_headers());
    EXPECT_FALSE(st().success);
    EXPECT_EQ(read("quilmd.dat"), body);
    EXPECT_FALSE(fs::exists("quilmd-new.dat"));
}

TEST_F(software_update_test, a_page_is_stored) {
    software_update_list_received(str("https://updates.example.com/page.xml"), str(), str(), 200,
                                  str("<update-page name=\"login.htm\">&lt;b&gt;hi&lt;/b&gt;</update-page>"), http_headers());
    EXPECT_TRUE(st().success);
    int row = webpages::rows.find(webpages::name, str("login.htm"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(s(webpages::rows.get(row, webpages::content)), "<b>hi</b>");
    EXPECT_TRUE(logged("Updated page login.htm (9 bytes)"));
}

TEST_F(software_update_test, a_successful_update_with_reboot_ends_the_process) {
    list(file_el("f.bin", "X") + "<reboot>update</reboot>");
    EXPECT_TRUE(s(setting_value(setting_reboot_event)).empty());
    deliver("f.bin", "X");
    EXPECT_TRUE(st().success);
    EXPECT_EQ(s(setting_value(setting_reboot_event)), "update");
    check_reboot();
    ASSERT_EQ(app_test::record().exits.size(), 1u);
    EXPECT_EQ(app_test::record().exits[0], (std::pair<int, bool>{0, true}));
    EXPECT_EQ(read("reboot.txt"), "{\"reason\":\"update\"}");
}

TEST_F(software_update_test, a_failed_update_never_triggers_the_stop) {
    ctrl_write_registry(setting_reboot_event, str("update"), true);
    list(file_el("f.bin", "X") + "<reboot>update</reboot>");
    deliver("f.bin", "Y");
    EXPECT_TRUE(st().finished);
    EXPECT_FALSE(st().success);
    check_reboot();
    EXPECT_TRUE(app_test::record().exits.empty());
}

TEST_F(software_update_test, the_program_itself_is_the_target_when_started_by_its_bare_name) {
    program_file_name = str("quilmd");
    list(file_el("quilmd-linux.bin", "BIN", " type=\"executable\"") + file_el("second.bin", "2"));
    ASSERT_EQ(requests(), std::vector<std::string>{"https://updates.example.com/quilmd-linux.bin"});
    deliver("quilmd-linux.bin", "BIN");
    EXPECT_EQ(read("quilmd"), "BIN");
    EXPECT_TRUE(st().success);
}

}  // namespace

}  // namespace software_update_test
