// The web interface's texts and pages at system level: the translations the
// login page reads before anybody signed in, and the system's modified copy
// and default of one web file.
#pragma once
#include <vector>

struct rest_call;
class rest_reply;
class str;

// GET /rest/system/translation/{language}/{item},...: open to everybody.
void rest_system_translation(const rest_call& request, rest_reply& reply);
void rest_system_pagetemplate(const rest_call& request, rest_reply& reply);
void rest_system_pagedefault(const rest_call& request, rest_reply& reply);
