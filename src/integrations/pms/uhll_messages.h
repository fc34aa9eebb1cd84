// UHLL messages on a hotel link: a 15-character header with a two-digit type,
// then code-length-value fields. Reads and acknowledges the PMS's messages and
// turns them into room actions; builds the system's own.
#pragma once
#include "core/str.h"

struct pms_connection;

str uhll_header(const pms_connection& link, int type, int transaction, int sequence);
// Values lose STX and ETX and are cut to 999 bytes, what three digits can count.
str uhll_field(int code, const str& value);
// Takes the first field off the text; false when the text was empty.
bool uhll_take_field(str& text, int& code, str& value);
str uhll_fields_text(int tenant, const str& fields);
int uhll_next_transaction();
void uhll_receive(pms_connection& link, const str& message);
