// Which of an account's own settings its user may change through the REST
// interface and the phone pages: the caller-ID number by the tenant's policy,
// forwarding targets by the forwarding policy, never the use of the account.
#pragma once

class str;

bool user_setting_permitted(int tenant, int account, const str& setting, const str& value);
