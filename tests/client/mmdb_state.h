// A stand-in state directory with media database records written before the
// server starts (the stand-in's own record format).
#ifndef VDX_TESTS_CLIENT_MMDB_STATE_H
#define VDX_TESTS_CLIENT_MMDB_STATE_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace mmdbtest {

// Tries VDX_TEST_TMP, then TMPDIR, then /tmp. An empty result means the directory could not be
// made.
inline std::string make_state_dir() {
    const char *base = getenv("VDX_TEST_TMP");
    if (base == nullptr)
        base = getenv("TMPDIR");
    std::string root = base ? base : "/tmp";
    // The result is ignored because the root usually exists already.
    mkdir(root.c_str(), 0700);
    std::string tmpl = root + "/mmdb-XXXXXX";
    // mkdtemp replaces the six X characters inside tmpl itself, so tmpl is the real path
    // afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        return "";
    mkdir((tmpl + "/savesets").c_str(), 0700);
    return tmpl;
}

// The defaulted fields stand last, so the four-value initialiser in the shorter add_saveset leaves
// them at their defaults.
struct SavesetRec {
    uint32_t ssid;
    const char *client;
    const char *name;
    int32_t savetime;
    uint32_t flags = 260;
    int32_t level = 0;
    int32_t expiry = 0x7FFFFFFF;
};

// The file is named after the ssid, so adding the same ssid again overwrites the earlier record.
inline void add_saveset(const std::string &dir, const SavesetRec &r) {
    std::ofstream out(dir + "/savesets/" + std::to_string(r.ssid) + ".rec");
    out << "ssid=" << r.ssid << "\nsavetime=" << r.savetime << "\nclient=" << r.client
        << "\nname=" << r.name << "\nsize=4096\nflags=" << r.flags << "\nfiles=1\nlevel=" << r.level
        << "\nexpiry=" << r.expiry << "\n";
}

inline void add_saveset(const std::string &dir, uint32_t ssid, const char *client, const char *name,
                        int32_t savetime) {
    add_saveset(dir, SavesetRec{ssid, client, name, savetime});
}

inline void remove_state_dir(const std::string &dir) {
    // make_state_dir returns an empty name on failure, and then there is nothing to remove.
    if (dir.empty())
        return;
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
}

} // namespace mmdbtest

#endif
