// The translations of the web interface in memory: per language, per section
// (a page or file name without its last "."-part, "g" for the global texts), a
// map from key to text. The login page, the e-mail templates and the call
// features read it; the start-up fills it from the dictionary file "dict.json".
#pragma once
#include "core/str.h"
#include <map>

class http_headers;

// Copies the section's entries of the language into the map, in key order;
// nothing for an unknown language or section. In section "g" the entry
// "copyright" carries the setting app_copyright, whatever the text says.
void dict_section_entries(const str& section, const str& language, std::map<str, str>& out);
// The text of a key ("en" for an empty language): the section's entry, else
// the global section's, first in the language, then in English; empty when
// none has it. Registered as the provider dict_translate.
str dict_lookup(const str& section, const str& key, const str& language);
// The text of the key in the parent section of a dotted section name (the
// name without its last dotted part, "g" without a dot) in the language
// ("en" for an empty one), with no other fallback; empty when missing.
str dict_lookup_in_parent(const str& section, const str& key, const str& language);
// Sets one text; an empty text removes the entry.
void dict_set_translation(const str& language, const str& section, const str& key, const str& text);
// Every language and text goes (tests, a reload).
void dict_clear();
// The dictionary file's text, {"<language>":{"<section>":{"<key>":"<text>"}}},
// replaces the loaded translations and the web interface's language list;
// false, with nothing changed, when the text is no such object.
bool dictionary_load_text(const str& text);
// The default group's name for a new tenant (the default_group_name provider):
// "default" of section "g" in the tenant's web language.
str dict_default_group_name(int tenant);

// ---- the dictionary edit mode ----
// Asks the translation service of the setting dictionary_url for the latest
// dictionary; a 2xx answer holding a JSON array of {"lang","section","key",
// "text"} entries replaces the loaded dictionary, anything else leaves it.
void dictionary_fetch_latest();
// The translation work of the texts the language lacks against English,
// written into the working directory: "missing-all-<lang>.sql",
// "missing-all-<lang>.csv", "coded-texts.htm" and "missing-ivr-<lang>.json".
// A language that is no plain code (letters, digits, "-", "_") writes nothing.
// False when nothing was written.
bool dictionary_write_missing(const str& language);
// The answer of the translation service (the HTTP client's callback).
void dictionary_received(const str& arg, const str& host, const str& path, int code, const str& body,
                         const http_headers& headers);
