// /rest/system/swupdate: the software update's progress, and an update started
// from a URL (one at a time); /rest/system/script: script text run in the
// system's script context.
#pragma once

class http_request;
class str;

void rest_system_swupdate(http_request& connection, const str& method, const str& body);
void rest_system_script(http_request& connection, const str& method, const str& body);
