// Every text file the system hands out or fills in is fetched by name here: a
// copy modified for an account, for a tenant or system-wide (rows of the table
// webpages), a file below the administrator's override directory, and last
// the built-in file of the program data file. Also the override directory
// roots of the command line and the help-link list "helplinks.txt".
#pragma once
#include "core/str.h"
#include <map>

// Whether a name may be looked up on disk: after trimming blanks, tabs, CR
// and LF it is not empty, has no text after a ":", does not begin with "/",
// "\" or "." and holds no "..".
bool path_is_safe(const str& name);

// The built-in files of the program data file, by name.
std::map<str, str>& builtin_files();
// Whether no built-in file is there (no program data file was read): the
// pages cannot be shown, and a page asked for answers 503.
bool web_files_missing();
// The build date as built-in files report it ("Oct,  2 2025 15:47:56 GMT").
str builtin_file_date();

str get_file2(const str& name, str& date, int tenant, int account);
// As get_file2, without one leading UTF-8 byte-order mark.
str get_file_without_bom(const str& name, str& date, int tenant, int account);
str get_file_for_domain(const str& name, int tenant);
// Whether get_file2 takes a copy stored for the tenant (the tenant's own or
// one of its account's) rather than a file of the system.
bool tenant_stored_file_used(const str& name, int tenant, int account);
// A system file's content (get_file_without_bom, no tenant or account).
str get_system_file(const str& name);
bool web_file_exists(const str& name);
bool system_modified_file_exists(const str& name);
bool domain_modified_file_exists(const str& name, int tenant);
void delete_file(const str& name, int tenant, int account);
// The file below the administrator root; true when found and not empty. The
// file must stay below the root also after its symbolic links are resolved.
bool load_admin_dir_file(int tenant, const str& path, const str& name, str& date, str& content);

// The sources of files with an override directory of their own, one for each
// directory option of the command line.
enum class file_source { admin_web, user_web, pnp, scripts, email, integrations };
// Sets the source's directory; a "/" is added when it does not end in one.
void file_source_set_directory(file_source source, const str& directory);
// The directory, with its final "/".
str file_source_directory(file_source source);

str help_link(const str& key, const str& language, bool reload);
str help_base_url(const str& language);

// Whether the file lies below the directory once both are resolved (symbolic
// links, "..", "."); false when either does not exist.
bool file_within_directory(const str& file, const str& directory);
