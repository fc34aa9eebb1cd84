#include "clients/client_services.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"

namespace {
void nothing_sent(const char* what, int tenant, const str& address) {
    LOG_AT(log_email, 7, tenant, format_text("%s to %s not sent: the e-mail client is not built",
                                             {format_arg_cstr(what), format_arg_str(address)}));
}
}  // namespace

void send_domain_status_email(int tenant, const str& address) { nothing_sent("Status e-mail", tenant, address); }

void send_cdr_report(int tenant, const str& address, int, const str&, int) {
    nothing_sent("Call-detail report", tenant, address);
}

void send_account_report(int tenant, const int_set&, const str& address, int, const str&, const str&) {
    nothing_sent("Account report", tenant, address);
}
