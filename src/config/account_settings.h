// An account's settings read by column name whatever the account's type, with
// the tenant's and the system's values beneath the account's own: an empty text
// at one level lets the next one speak. Also the prompt and tone languages.
#pragma once
#include "core/str.h"
#include "storage/column.h"

class table_column;

// The cell of the account's type-table row when that table has the column, else
// its users cell when users has it, else empty. For extensions, "codecs" and
// "codecf" fall back to the system codec preferences, and "pcap" reads "true"
// while the capture mark is active (an inactive mark is cleared at this read).
str account_setting(int account, const str& name);
// The same by named column (the type table's, or users' for a users column).
str account_setting(int account, column setting);
// For an account whose type is extensions, what account_setting gives for a
// column of the extensions table, read by the column's kept number: the
// registrar reads a few settings of every registering extension. Not for the
// derived codecs, codecf and pcap.
str extension_setting_of(int account, const table_column& extension_column);
// The account's value; when empty, the tenant's domains cell.
str account_or_domain_setting(int tenant, int account, const str& account_column, const str& tenant_column);
// As account_or_domain_setting, then the system setting of that index.
str account_domain_system_setting(int tenant, int account, const str& account_column, const str& tenant_column,
                                  int setting);
// The tenant's cell when the tenant is not 0 and the cell is not empty, else the
// system setting.
str domain_or_system_setting(int tenant, const str& tenant_column, int setting);
// The same three by named columns: the account's (its type table's or users')
// and the tenant's (domains).
str account_or_domain_setting(int tenant, int account, column account_column, column tenant_column);
str account_domain_system_setting(int tenant, int account, column account_column, column tenant_column, int setting);
str domain_or_system_setting(int tenant, column tenant_column, int setting);

// An extension's own lang_audio, else the tenant's prompt language; other
// account types take the tenant's.
str account_audio_language(int account, int tenant);
// The tenant's lang_audio, else the system's language_audio, else "en".
str domain_audio_language(int tenant);
// The tenant's lang_tones, else the system's language_tones, else "en".
str domain_tones_language(int tenant);
// The system's language_web, else "en".
str system_web_language();
// The tenant's lang_web (no row read for tenant 0), else system_web_language.
str domain_web_language(int tenant);
// An extension's lang_web setting, a conference's language, else (and when
// that is empty) its tenant's web language.
str account_web_language(int account);
