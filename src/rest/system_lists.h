// Selection lists of the administration pages: every telephone number of
// every tenant (/rest/system/numbers) and the languages of prompts, tones and
// the web interface with the time zones (/rest/system/localization[/<lang>]).
#pragma once

class http_request;
class str;

void rest_system_numbers(http_request& connection, const str& method, const str& body);
void rest_system_localization(http_request& connection, const str& method, const str& body, const str& language);
