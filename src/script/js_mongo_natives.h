// system.mongoInsert(collection, document, callback): a script's document
// inserted into the collection through the system's own MongoDB client "@";
// the callback gets the reply rendered as text. Without that client (the root
// database sets it up) it answers false and sends nothing.
// system.mongoDatabase(name): the root database's name for a tenant name.
#pragma once
#include "core/registry.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_mongo_insert(duk_context* ctx);
duk_ret_t js_mongo_database(duk_context* ctx);

// Registered by the root database: the database name of a tenant name.
extern provider<str(const str& tenant_name)> script_database_name;
