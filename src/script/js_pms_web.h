// The "web" event of the PMS script: a request of the hotel system, with the
// function that answers it.
#pragma once

class str;
class http_headers;

// The pms_web_hook provider: system.pms(tenant, "web", request, reply) of
// "pms.js" for a tenant whose PMS goes through the script.
void js_pms_web(int tenant, const str& method, const str& scheme, const str& url, const str& body,
                const http_headers& headers, int connection);
