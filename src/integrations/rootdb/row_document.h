// The document a table row becomes in the root database, and the way back:
// references between rows travel as object ids, account ids inside texts as
// account names, and the tenant column stays out (the database names it).
#pragma once
#include "clients/bson.h"
#include "core/str.h"
#include <map>

using cell_map = std::map<str, str>;

// The fields of the row's document in order (references first), the content
// of the write's "$set"; document_id gets the document's "_id": the row's
// object id, or for an account the object id of its users row (empty when no
// users row references it).
str row_document_fields(const str& table_name, int tenant, int id, const cell_map& cells, const str& object_id,
                        str& document_id);
// A document as the import reads it: strings as text, byte fields as bytes,
// object ids as their 12 bytes, nulls as empty texts; other types left out.
cell_map row_document_field_map(const str& document);
cell_map row_document_field_map(const bson_map& document);
// The field map made into the cells of a row of the importing tenant. For a
// users document of an account type the account's own row is created here and
// "id" names it.
void row_document_read(const str& table_name, int tenant, cell_map& fields);

// ---- shared converters ----
str encode_account_reference(const str& text);
str decode_account_reference(const str& text);
str account_ids_to_names(const str& text);
str account_names_to_ids(int tenant, const str& text);
