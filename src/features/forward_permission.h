// Whether an extension may forward its calls to a number: its use, the
// tenant's emergency numbers, the forwarding policy and, whatever the policy,
// the extension's dial plan, so that no forward reaches out past what the
// extension may dial itself.
#pragma once

class str;

// A refusal is logged with its reason (APP, level 4, system and tenant log).
bool forward_permitted(int tenant, int account, const str& number);
