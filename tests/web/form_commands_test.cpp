// The older forms' commands: a button counts by its name or its image
// button's ".x", never with an empty value, and the first word of the list
// wins; a multipart post becomes request variables.
#include "tests/web/web_test_util.h"
#include "web/form_commands.h"
#include <map>
#include <string>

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

}  // namespace

}  // namespace form_commands_test
