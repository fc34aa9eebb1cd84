// The RTP thread's side of the command pipe: the bytes read are cut into
// commands, each dispatched by its type to its handler and run to completion
// in the order written. A command for a port that does not exist, and a type
// that no handler knows, are dropped without a word.
#pragma once

class str;

// Appends the chunk to the reassembly buffer and runs every complete command.
void dispatch_media_commands(const str& chunk);
// Runs one command (its type and value).
void run_media_command(int type, const str& value);
// Empties the reassembly buffer (tests).
void media_commands_reset();
