#include "config/account_admin_hooks.h"

namespace {
account_admin_hooks installed;
}

void account_admin_hooks_install(const account_admin_hooks& hooks) { installed = hooks; }

const account_admin_hooks& account_admin_hooks_installed() { return installed; }
