// Where the DNS answers of the outbound clients arrive: a query's context names
// the waiting client by its first word ("pc" a plain client entry, "wc" a web
// client request, "email" an SMTP client), the rest of the context by its key.
#pragma once

class str;

// The provider dns_result_dispatch: hands the answer to the waiting client;
// nothing happens when that client is gone.
void clients_dns_result(const str& name, const str& type_text, const str& answer, const str& context);
// The provider dns_query_continue, the callback of a deferred query ("<type
// text> <name>" and the context): the query ended; the answer is read from
// the cache again and dispatched. The statistics name it by this name.
void soap_dns_result_available(const str& type_and_name, const str& context);
