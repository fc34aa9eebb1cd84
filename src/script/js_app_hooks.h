// The script of phone XML applications ("app.js"): system.app answers the
// requests that phones send below "app/".
#pragma once

struct xml_app_request;
struct xml_app_answer;

// The js_xml_app provider: system.app with the request object; the answer's
// code (default 200), explanation, content type and body; 500 without it.
void js_xml_app_run(const xml_app_request& request, xml_app_answer& answer);
