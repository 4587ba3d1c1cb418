// Fuzz target: remote paths looked up in a crafted mount list. The first line
// of the input is the path asked about, the rest is the mount list.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client/rpath.h"
#include "util/path.h"

namespace {

/* A private file that holds the mount list of the current input. */
const std::string &table_path() {
    static std::string path = [] {
        const char *dir = getenv("TMPDIR");
        std::string p = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/fuzz_rpath.XXXXXX";
        int fd = mkstemp(p.data());
        if (fd >= 0)
            close(fd);
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536)
        return 0;
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string path = in.substr(0, nl);
    std::string table = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    FILE *f = fopen(table_path().c_str(), "w");
    if (f == nullptr)
        return 0;
    fwrite(table.data(), 1, table.size(), f);
    fclose(f);
    rpath_set_mounts_path(table_path().c_str());
    char buf[FULLPATH_SIZE];
    snprintf(buf, sizeof buf, "%s", path.c_str());
    char *host = nullptr;
    if (vdx_rpath(buf, &host, 0) == 1)
        free(host);
    return 0;
}
