// The form posts of the older server-rendered pages: which button was pressed
// decides the command. Of the commands only the accounts' bulk actions
// ("acc_action") and the configuration restore ("savetar", a system
// administrator's upload "tar") have a handler; for every other command word
// the posted page is answered again, unchanged. Also the index pages of the
// page families, from which the sessions' page prefixes come.
#pragma once
#include "core/str.h"
#include <map>

class http_request;

// A command word counts as present when the variables hold it, or it with
// ".x" (an image button's click position), with a non-empty value.
bool form_command_present(const std::map<str, str>& variables, const str& word);
// The first of the form-post dispatcher's command words that is present, in
// their order; empty when none is.
str form_command_of(const std::map<str, str>& variables);

// The index pages of the three page families: system administration,
// tenant, user.
extern const str reg_index_page, dom_index_page, usr_index_page;
// A family's page prefix, the session's "reg_prefix", "dom_prefix" or
// "usr_prefix": the index page's first "_"-separated word and "_".
str page_family_prefix(const str& index_page);

// The post_file provider: the command of the posted form, then the page.
void form_post(http_request& connection, const str& page);
// The post_multipart provider: the parts become request variables (a file
// part's content under its field name, its file name under the name and
// "_filename"), then as form_post.
void form_post_multipart(http_request& connection, const str& page, const str& body, const str& boundary);
