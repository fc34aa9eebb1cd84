// libFuzzer target: the program data file loader on arbitrary bytes. The
// input is read as it is, and once more behind each of the two magics; a
// load that fails must leave the built-in files as they were, and a packed
// file of the loaded entries must load to the same entries.
#include "core/str.h"
#include "fuzz_check.h"
#include "web/program_data_file.h"
#include "web/web_files.h"
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    str bytes(reinterpret_cast<const char*>(data), int(size));
    for (const str& file : {bytes, str("QXDT") + bytes, str("QXD2") + bytes}) {
        builtin_files().clear();
        builtin_files()[str("keep")] = str("kept");
        bool loaded = load_data_file_bytes(file, false);
        if (!loaded) {
            fuzz_require(builtin_files().size() == 1 && builtin_files()[str("keep")] == "kept",
                         "a failed load changed the built-in files");
            continue;
        }
        std::map<str, str> first = builtin_files();
        std::vector<std::pair<str, str>> entries(first.begin(), first.end());
        str packed = data_file_pack(entries);
        if (packed.empty()) continue;
        builtin_files().clear();
        fuzz_require(load_data_file_bytes(packed, false), "a packed file did not load");
        fuzz_require(builtin_files() == first, "packed entries differ once loaded");
    }
    builtin_files().clear();
    return 0;
}
