// The owner's keys after the login, one handler per group of mailbox states:
// the menus with greetings, name and PIN; listening to the messages; passing
// a message on and composing one. Each returns false for a state it does not
// handle, so the dispatch can try the next.
#pragma once

class mailbox_call;

bool mailbox_owner_menu_keys(mailbox_call& view, char key);
bool mailbox_playback_keys(mailbox_call& view, char key);
bool mailbox_forward_keys(mailbox_call& view, char key);
