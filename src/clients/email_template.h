// The HTML templates of every e-mail ("email_missed.htm", "email_twofactor.htm"
// and the tenants' modified copies) rendered with a variable map into a body
// and, through "header" directives, into header values such as the SMS text of
// a sign-in code. Directives are brace groups beginning "ssi" or "lng"; every
// other brace group, plain {name} placeholders included, stays as written.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <map>
#include <vector>

// One entry of an outgoing e-mail's header list. Names keep the case they
// were first added in; entries named "sms" or beginning with "-" are notes
// between the features and never reach the wire.
struct email_header {
    str name;
    str value;
};
using email_header_list = std::vector<email_header>;

// ---- what the renderer reaches of the areas above ----
// The web file store's text of a file for a tenant (0: the system): the copy
// modified for the tenant, else the system's, else the built-in file. The web
// server registers it.
extern provider<str(const str& name, int tenant)> domain_file_read;
// The link that starts a click-to-dial call of the account to the number.
// Absent until the click-to-dial pages land: a "c2d" directive then writes the
// number as text.
// Filled by click-to-dial.
extern provider<str(int account, const str& number)> click_to_dial_url;

// The template file for the tenant without a leading UTF-8 byte-order mark;
// empty when there is none.
str load_domain_file(const str& name, int tenant);

// The rendered body, trimmed of blanks, tabs, CR and LF; header entries the
// template opens are appended to the list. The file name selects the
// dictionary section of the translations. Logs the variables at level 9 of
// EMAIL, the values of one-time secrets masked.
str email_render_template(const str& template_text, int tenant, std::map<str, str>& variables, const str& file_name,
                          email_header_list& headers);
// The same with the starting depth of suppressed output.
str template_render(const str& template_text, int tenant, std::map<str, str>& variables, const str& file_name,
                    email_header_list& headers, int skip_depth);
// The output of one "ssi" directive (its words after "ssi"); may change the
// current header and the depth of suppressed output.
str template_ssi_directive(const str& arguments, int tenant, std::map<str, str>& variables, const str& file_name,
                           const str& language, str& current_header, email_header_list& headers, int& skip_depth);
// The text into the body, or into the value of the last header while a
// header is open.
void template_emit(str& body, email_header_list& headers, const str& current_header, const str& text);
// "scheme://host:port" of an http or https URL (the port always written);
// empty for any other text.
str url_origin(const str& url);
