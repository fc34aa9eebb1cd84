// The older forms' commands: a button counts by its name or its image
// button's ".x", never with an empty value, and the first word of the list
// wins; a multipart post becomes request variables; the configuration
// restore answers who may not and what it refused.
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "tests/web/web_test_util.h"
#include "web/config_archive.h"
#include "web/form_commands.h"
#include <map>
#include <string>
#include <vector>

namespace form_commands_test {

namespace {

class form_commands_test : public web_connection_test {};

TEST_F(form_commands_test, command_words) {
    struct row {
        std::map<str, str> variables;
        const char* command;
    };
    const row rows[] = {
        {{{str("save.x"), str("12")}, {str("save.y"), str("7")}}, "save"},
        {{{str("save"), str("")}}, ""},
        {{{str("save.x"), str("")}}, ""},
        {{{str("save.y"), str("7")}}, ""},
        // A query argument is a variable like a form field.
        {{{str("page"), str("x")}, {str("dump"), str("1")}}, "dump"},
        // The list's order decides: "save" before "restart".
        {{{str("restart"), str("1")}, {str("save"), str("Save")}}, "save"},
        {{{str("SAVE"), str("1")}}, ""},
        {{{str("acc_action"), str("clear_reg")}}, "acc_action"},
        {{{str("edit_texts.x"), str("3")}}, "edit_texts"},
    };
    for (const row& r : rows) EXPECT_EQ(s(form_command_of(r.variables)), r.command) << r.command;
}

TEST_F(form_commands_test, multipart_parts_become_variables) {
    builtin_files()[str("dom_moh.htm")] = str("<html>page</html>");
    connect_client();
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"newmoh\"\r\n\r\nUpload\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"tune.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\nRIFF\r\n\r\nend\r\n"
        "--XyZ--\r\n";
    form_post_multipart(connection(), str("dom_moh.htm"), str(body.c_str()), str("XyZ"));
    auto& v = connection().variables;
    EXPECT_EQ(s(v[str("newmoh")]), "Upload");
    EXPECT_EQ(s(v[str("file")]), "RIFF\r\n\r\nend");
    EXPECT_EQ(s(v[str("file_filename")]), "tune.wav");
    EXPECT_EQ(s(form_command_of(v)), "newmoh");
    std::string reply = received();
    EXPECT_NE(reply.find("<html>page</html>"), std::string::npos) << reply;
}

std::vector<std::string> notices;
void notice_stub(const str& text) { notices.push_back(s(text)); }

// A session of the level for the connection (an administrator's row made for
// the levels that need one).
void sign_in(http_request& c, int level, int tenant) {
    web_session session;
    session.level = level;
    if (level == session_level_admin || level == session_level_tenant) {
        session.id = admins::rows.new_row(false);
        admins::rows.set(session.id, admins::name, str("admin") + str(session.id), false, false);
        admins::rows.set(session.id, admins::domain, level == session_level_tenant ? str(tenant) : str(), true, false);
    }
    if (tenant) session.attributes[str("domain")] = str(tenant);
    str key = web_session_new_key();
    c.start_session(session, key);
    c.session_id = key;
    c.tcp.domain_id = tenant;
}

// Who may restore, and the answers of the refusals: nothing changes, and the
// reason is named with its code, as a page's error.
TEST_F(form_commands_test, configuration_restore_refusals) {
    config_restore_notice.provide(notice_stub);
    builtin_files()[str("start.htm")] = str("<html>start</html>");
    int tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("a.test"), true, false);
    struct {
        const char* what;
        int level;
        std::string archive;
        const char* status;
        const char* says;
        size_t notices;
    } cases[] = {
        {"a tenant administrator", session_level_tenant, std::string(1024, '\0'), "HTTP/1.1 403 Permission Denied",
         "<b>Only a system administrator may restore the configuration: nothing was changed.</b>", 0},
        {"an account", session_level_user, std::string(1024, '\0'), "HTTP/1.1 403 Permission Denied",
         "<b>Only a system administrator may restore the configuration: nothing was changed.</b>", 0},
        {"no file", session_level_root, "", "HTTP/1.1 400 Bad Request", "No archive was uploaded. (no_archive)", 1},
        {"random bytes", session_level_admin, std::string(512, 'Z'), "HTTP/1.1 400 Bad Request",
         "The upload is not a tar archive. (not_an_archive)", 1},
    };
    for (const auto& c : cases) {
        notices.clear();
        connect_client();
        http_request& r = connection();
        r.version = str("HTTP/1.1");
        sign_in(r, c.level, c.level >= session_level_tenant ? tenant : 0);
        r.variables[str("savetar")] = str("Restore");
        r.variables[str("tar")] = str(c.archive.data(), int(c.archive.size()));
        form_post(r, str("start.htm"));
        std::string reply = received();
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.what << ": " << reply;
        EXPECT_NE(reply.find(c.says), std::string::npos) << c.what << ": " << reply;
        EXPECT_EQ(reply.find("<html>start</html>"), std::string::npos) << c.what;
        EXPECT_EQ(notices.size(), c.notices) << c.what;
        EXPECT_EQ(domains::rows.size(), 1) << c.what;
        close(client);
        client = -1;
        reset();
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Configuration restore of 512 bytes");
    config_restore_notice.provide(nullptr);
}

}  // namespace

}  // namespace form_commands_test
