// The routes of the request chain that hand a request to the areas above the
// web server (ACME challenges, apps, provisioning, call control, SMS and PMS
// reception, script integrations, SOAP, JSON, multipart uploads) and the
// tftp folder, the call button and the loop guard. Each area registers what
// it serves; a stage whose area is absent is passed over.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include <map>
#include <vector>

class http_request;
class web_session;
struct request_view;

// ---- what the stages reach above the web server ----
// Scripts: the answer text of an ACME challenge URL.
// Filled by the ACME certificate script.
extern provider<str(const str& url)> acme_http_challenge;
// App requests below "app/" (connection, method, URL, body, Content-Type as
// sent, Host, User-Agent, Authorization); may throw.
// Filled by the mobile app interface.
extern provider<void(http_request& connection, const str& method, const str& url, const str& body,
                     const str& content_type, const str& host, const str& user_agent, const str& authorization)>
    app_request;
// Plug-and-play: the file a provisioning request names (host, path up to
// "?", user agent); empty when no definition matches.
// Filled by phone provisioning over HTTP.
extern provider<str(const str& host, const str& path, const str& user_agent)> pnp_match_http_request;
// The "prefix-user-agent" entries of the plug-and-play definitions, lower-cased, sorted.
// Filled by phone provisioning over HTTP.
extern provider<std::vector<str>()> pnp_prefix_user_agents;
// The answer-call interface (connection, local path, request text).
// Filled by the user call control pages.
extern provider<void(http_request& connection, const str& local_path, const str& request)> call_control_page;
// SMS and MMS gateways (connection, tenant, method, local path, request text,
// method before "/"); true when it dealt with the request.
// Filled by the SMS and MMS gateways.
extern provider<bool(http_request& connection, int tenant, const str& method, const str& local_path,
                     const str& request, const str& method_word)>
    receive_sms_request;
// Hotel PMS reception (connection, tenant, prefix, method, local path, head, body).
// Filled by the hotel PMS interface.
extern provider<bool(http_request& connection, int tenant, const str& prefix, const str& method,
                     const str& local_path, const str& head, const str& body)>
    receive_pms_request;
// SOAP management (session, body, status, reason and reply to fill).
// Filled by the SOAP management interface.
extern provider<void(web_session& session, const str& body, int& status, str& reason, str& reply)> soap_dispatch;
// The JSON interface of trusted clients (connection, body, status, reason and reply to fill).
// Filled by the JSON interface of trusted clients.
extern provider<void(http_request& connection, const str& body, int& status, str& reason, str& reply)>
    web_json_request;
// Form uploads of a signed-in session (connection, page, body, boundary).
// Filled by the web form uploads.
extern provider<void(http_request& connection, const str& page, const str& body, const str& boundary)>
    post_multipart;

// Files of the tftp folder of this size or more are sent in chunks from disk.
constexpr int tftp_chunked_bytes = 240000;

// Stages 8 to 10, before the transport redirect; true when the request was taken.
bool route_before_hsts(http_request& connection, const request_view& view);
// Stage 18; true when taken.
bool route_call_control(http_request& connection, const request_view& view);
// Stages 20 to 22; true when taken.
bool route_receivers(http_request& connection, const request_view& view);
// Stage 23: the local path moves into "tftp/" for a phone whose user agent a
// definition names; true when it moved: moved is then the view with the new
// path.
bool route_user_agent_folder(http_request& connection, const request_view& view, request_view& moved);
// Stages 24 and 25; true when taken.
bool route_soap_json(http_request& connection, const request_view& view);
// Stage 27; true when taken.
bool route_tftp_folder(http_request& connection, const request_view& view);
// Whether stage 28 applies to the page (no query, a second segment, not
// below "img", a safe path).
bool folder_file_applies(const request_view& view);
// Stage 29 (only when stage 28 does not apply); true when taken.
bool route_call_button_and_loop(http_request& connection, const request_view& view);
// The boundary parameter of a multipart Content-Type value.
str multipart_boundary(const str& content_type);
