// Fuzz target: mount aliases from arbitrary text. Every line but the last
// sets an alias ("saved-name shown-name"); the last is a path looked up and
// swapped; then every alias is deleted again by its name.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "savestream/modutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536)
        return 0;
    std::string in(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= in.size() && lines.size() < 256) {
        size_t nl = in.find('\n', at);
        std::string line = in.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        lines.push_back(line.c_str()); // up to a NUL, as a C caller hands it
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    std::string path = lines.back();
    lines.pop_back();
    for (const std::string &l : lines)
        setAliasInfo(l.c_str());
    (void)getAliasMnt(path.c_str());
    (void)getOrigMnt(path.c_str());
    (void)swapAliasInfo(path.c_str());
    int count = 0;
    char **names = nullptr;
    getAllAliasNames(&count, &names);
    for (int i = 0; i < count; i++) {
        deleteAliasInfo(names[i]);
        free(names[i]);
    }
    free(names);
    return 0;
}
