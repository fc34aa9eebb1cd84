// The From a group member's phone shows for a call the group rings: the
// caller as is, with the group's name, a position or room of the calling
// extension, a charge code, anonymous, or a template of the call's texts.
#pragma once
#include <map>

class name_addr;
class str;

// Also the provider caller_presentation_for_mode. A withheld caller's number,
// name and account name never reach the result.
name_addr caller_presentation(int tenant, int call, int account, const str& name, const str& mode);
// "$" and a letter of the map is its text, "$$" one "$", any other "$x" nothing.
str expand_presentation_template(const str& pattern, const std::map<char, str>& letters);
