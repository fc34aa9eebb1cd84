// Emptying a directory tree of its files while keeping the directories, as the
// disk tables do before rebuilding their index files.
#pragma once

class str;

// Removes every file below the directory, quietly, descending into
// subdirectories whose names do not begin with "."; the directories stay. A
// missing directory does nothing.
void clear_directory(const str& path);
