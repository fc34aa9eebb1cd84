// The write side of a trunk's row for the places that give a whole trunk at
// once: the administrator's trunk form, the management API's create and delete
// operations and the trunk text of the edit page; the loaders that fill the
// edit forms of trunks and music on hold; and the trunk's CO lines. Results and
// errors go to the web session's attributes (its first attribute map), which
// the callers pass in: "dom_name" or "dom_exists" = "true" mark an error.
#pragma once
#include <map>

class str;

// Whether the byte may stand in a trunk's (or a dial plan's) name: ASCII
// letters and digits, blank, "-", "_", "+", ".", "/" and "&".
bool valid_name_char(int byte);

// The trunk form: adds a trunk (field "trunk" empty; the field then holds the
// new id) or updates the trunk of that id when it belongs to the tenant of the
// attribute "domain".
void trunk_save_from_form(std::map<str, str>& attributes, std::map<str, str>& fields);
// The management API's save, parameters named like the columns: the trunk id
// (new or updated), 0 when nothing was saved. Only a trunk of the tenant of
// the attribute "domain" is updated, and an update without "reg_pass" keeps the
// stored password (it is never shown, so a client could not send it back).
int trunk_save_from_parameters(std::map<str, str>& attributes, std::map<str, str>& parameters);
// What a trunk's deletion does with the numbers bound to it: delete them all,
// or remove each as a DID (did_remove: an account keeps its only number).
enum class trunk_numbers { deleted, removed_as_dids };
// Deletes a trunk of the tenant of the attribute "domain" with its CO lines,
// the dial-plan entries that name it and the aliases bound to it.
void trunk_delete(std::map<str, str>& attributes, int trunk, trunk_numbers numbers = trunk_numbers::deleted);

// The edit page's trunk text, one "key: value" per line, applied to an existing
// trunk; a "tname" line passes the form's name checks. Without a "colines"
// line the CO lines stay as they are.
void trunk_apply_text(int trunk, const str& text, std::map<str, str>& attributes);

// Makes the trunk's CO lines those of the text: items separated by blanks,
// each a CO-line account name with an optional ":" and type. CO lines not named
// go with their accounts; new names become CO-line accounts of the tenant of
// the attribute "domain", in byte order, until one cannot be created.
void trunk_set_colines(int trunk, const str& text, std::map<str, str>& attributes);
// The trunk's lines as that text: name, and ":" and type when it has one.
str trunk_coline_list(int trunk);

// The edit forms' values: "trunk" = the given text and the row's columns (never
// the password); "moh_id" and the four music-on-hold values (all empty for 0).
void trunk_load_form_attributes(std::map<str, str>& attributes, const str& trunk);
void moh_load_form_attributes(std::map<str, str>& attributes, int moh);
