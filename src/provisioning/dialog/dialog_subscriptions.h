// Phones watching accounts through "dialog" subscriptions: the first NOTIFY
// after the registrar answered, and the sending of one watcher's document.
#pragma once

class str;
struct dialog_info;

// Early dialogs the watcher may not pick up go out as busy, without targets.
void dialog_notify_subscription(int account, int subscription, dialog_info& copy, const str& entity);
// The registrar's answer to a SUBSCRIBE for an account's dialogs was sent: the
// watcher gets the current state (version 1 for a state calculated now).
void dialog_subscription_first_notify(int account, int subscription);

// Registers the registrar's hook and the account checks these lamps answer.
void dialog_subscriptions_start();
