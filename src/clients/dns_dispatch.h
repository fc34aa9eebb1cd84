// Where the DNS answers of the outbound clients arrive: a query's context names
// the waiting client by its first word ("pc" a plain client entry, "wc" a web
// client request, "email" an SMTP client, "db" a MongoDB client, "js" a
// script's query), the rest of
// the context by its key.
#pragma once
#include "core/registry.h"

class str;

// The answer of a script's query (its key, type text, name, answer records
// joined by line feeds); registered by the script engine.
extern provider<void(const str& key, const str& type_text, const str& name, const str& answer)> script_dns_answer;

// The provider dns_result_dispatch: hands the answer to the waiting client;
// nothing happens when that client is gone.
void clients_dns_result(const str& name, const str& type_text, const str& answer, const str& context);
// The provider dns_query_continue, the callback of a deferred query ("<type
// text> <name>" and the context): the query ended; the answer is read from
// the cache again and dispatched. The statistics name it by this name.
void soap_dns_result_available(const str& type_and_name, const str& context);
