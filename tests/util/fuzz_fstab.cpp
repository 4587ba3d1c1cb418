// Fuzz target: the local file systems built from a crafted file-system table
// and mount list. The input is the table, a line holding only "--", then the
// mount list.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "util/fstab.h"

namespace {

std::string private_file(const char *name) {
    const char *dir = getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/" + name + ".XXXXXX";
    int fd = mkstemp(p.data());
    if (fd >= 0)
        close(fd);
    return p;
}

bool write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string tab = private_file("fuzz_fstab"), mounts = private_file("fuzz_mounts");
    if (size > 65536)
        return 0;
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t cut = in.find("\n--\n");
    std::string t = in.substr(0, cut);
    std::string m = cut == std::string::npos ? std::string() : in.substr(cut + 4);
    if (!write_file(tab, t) || !write_file(mounts, m))
        return 0;
    vdx::util::fstab_set_paths(tab.c_str(), mounts.c_str());
    int err = 0;
    for (zt_fsent_t *e = getfstab(&err); e != nullptr; e = e->fs_next)
        (void)is_local_saveset(e);
    donefstab();
    return 0;
}
