#include "clients/dns_dispatch.h"
#include "clients/email_client.h"
#include "clients/mongodb_client.h"
#include "clients/plain_client.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "net/dns_resolver.h"

provider<void(const str&, const str&, const str&, const str&)> script_dns_answer("script_dns_answer",
                                                                                 provider_need::required);

void clients_dns_result(const str& name, const str& type_text, const str& answer, const str& context) {
    resource_scope scope("DNS response");
    int blank = context.find(' ');
    str kind = blank < 0 ? context : context.left(blank);
    str key = blank < 0 ? str() : context.substr(blank + 1);
    if (kind == "pc") plain_client_dns_answer(key, type_text, name, answer);
    else if (kind == "email") email_client_dns_answer(key, type_text, name, answer);
    else if (kind == "db") mongodb_clients_dns_answer(key, type_text, name, answer);
    else if (kind == "js") script_dns_answer(key, type_text, name, answer);
}

void soap_dns_result_available(const str& type_and_name, const str& context) {
    int blank = type_and_name.find(' ');
    if (blank < 0) return;
    str type_text = type_and_name.left(blank);
    str name = type_and_name.substr(blank + 1);
    dns_resolver& r = dns_resolver_instance();
    str answer;
    r.lookup_cached(r.follow_cname(name), dns_record_type_from_text(type_text), answer, false);
    clients_dns_result(name, type_text, answer, context);
}
