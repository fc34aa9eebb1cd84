// The build-time packer of the program data file: every file below a folder
// (names relative to it, folders separated by "/", in name order) into one
// "quilmd.dat" of the deflated form, as the program reads it at start; files
// made by the build (the REST reference) join them as name=path arguments.
#include "core/file.h"
#include "core/str.h"
#include "web/program_data_file.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

void collect(const str& root, const str& relative, std::vector<std::pair<str, str>>& files) {
    std::vector<dir_entry> entries;
    list_directory(entries, relative.empty() ? root : root + "/" + relative);
    std::sort(entries.begin(), entries.end(), [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
    for (const dir_entry& e : entries) {
        str name = relative.empty() ? e.name : relative + "/" + e.name;
        if (e.is_directory) collect(root, name, files);
        else files.emplace_back(name, load_file(root + "/" + name));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <web folder> <output file> [<name>=<file>...]\n", argv[0]);
        return 2;
    }
    // The file layer takes no ".." in a path: the folder as an absolute one.
    char* root = realpath(argv[1], nullptr);
    if (!root) {
        fprintf(stderr, "%s: no folder %s\n", argv[0], argv[1]);
        return 1;
    }
    std::vector<std::pair<str, str>> files;
    collect(str(root), str(), files);
    free(root);
    for (int i = 3; i < argc; i++) {
        const char* eq = strchr(argv[i], '=');
        char* file = eq && eq > argv[i] ? realpath(eq + 1, nullptr) : nullptr;
        if (!file) {
            fprintf(stderr, "%s: no file for %s\n", argv[0], argv[i]);
            return 1;
        }
        files.emplace_back(str(argv[i], int(eq - argv[i])), load_file(str(file)));
        free(file);
    }
    if (files.empty()) {
        fprintf(stderr, "%s: no files below %s\n", argv[0], argv[1]);
        return 1;
    }
    std::sort(files.begin(), files.end());
    str data = data_file_pack(files);
    if (data.empty()) {
        fprintf(stderr, "%s: a name or a file is too long for the data file\n", argv[0]);
        return 1;
    }
    if (!write_file_atomic(data, str(argv[2]), false)) {
        fprintf(stderr, "%s: could not write %s\n", argv[0], argv[2]);
        return 1;
    }
    printf("%s: %d files, %d bytes\n", argv[2], int(files.size()), data.length());
    return 0;
}
