// Planned stops and restarts: an administrator, a script or the software update
// writes reboot_event (and reboot_action); the keep-alive timer carries the
// request out once the system is idle enough, writes the reason into
// "reboot.txt" and ends the process or restarts the machine.
#pragma once

class str;

// Runs at the start of every keep-alive run; returns unless the process ends.
void check_reboot();
// Blocks the control thread; the media thread goes on.
void wait_secs(int seconds);
// Deletes every registration and brings the agents' availability records up
// to date.
void prepare_planned_stop();
// Writes {"reason":"reboot"}, flushes, waits 10 seconds and restarts the
// machine; logs "Reboot failed" and returns when the restart is refused.
void reboot_machine();
// Whether a "next" or "force" stop restarts the machine rather than ending the
// process: only an action other than "exit" that is not empty does.
bool reboot_action_restarts_machine(const str& action);
