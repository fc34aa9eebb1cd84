// The older ways in that the web server's request chain offers: the old
// pages' login form, "post.htm" with credentials, Basic credentials in the
// URL (which may also set a setting and control the call's recording) and an
// administrator's sign-in by URL parameters. Registered for the web server's
// stages (web/request_preamble.h).
#pragma once

class http_request;
struct request_view;

bool post_htm_sign_in(http_request& connection, const request_view& view);
bool url_basic_sign_in(http_request& connection, const request_view& view);
bool url_admin_sign_in(http_request& connection, const request_view& view);
void login_form_sign_in(http_request& connection, const request_view& view);
