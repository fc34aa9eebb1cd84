// system.mongoInsert(collection, document, callback): a script's document
// inserted into the collection through the system's own MongoDB client "@";
// the callback gets the reply rendered as text. Without that client (the root
// database sets it up) it answers false and sends nothing.
#pragma once

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int duk_ret_t;

duk_ret_t js_mongo_insert(duk_context* ctx);
