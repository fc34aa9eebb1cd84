// Selection lists of the administration pages: every telephone number of
// every tenant (/rest/system/numbers) and the languages of prompts, tones and
// the web interface with the time zones (/rest/system/localization[/<lang>]).
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_numbers(const rest_call& request, rest_reply& reply);
void rest_system_localization(const rest_call& request, rest_reply& reply);
