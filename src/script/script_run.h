// A script text an administrator sends over REST, compiled and run once in the
// global context; the "script" REST resource is its caller.
#pragma once

class str;

bool js_run_script_text(const str& text);
