// The machine describes itself (Linux: uname and sysconf) and classifies the
// operating-system names of peers.
#include "util/sysdesc.h"

#include <cstring>
#include <string>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include "util/fstab.h"
#include "util/ztinit.h"

namespace {

// The machine's description lives in one static object: its text fields are filled by the first
// sysdesc call, while the processor count and disk usage are measured again each time. Callers get
// a pointer to that object, so a later call changes the numbers seen through an earlier pointer.
// Names sent by peers are classified separately, by exact, case-sensitive comparison with
// null-terminated tables.
constexpr unsigned long long kUnit = 1024000;

const char *const Nt_types[] = {
    "Windows NT Server on Intel",
    "Windows NT Workstation on Intel",
    "Windows NT Server on Alpha",
    "Windows NT Workstation on Alpha",
    nullptr,
};

bool listed(const char *const *table, const char *name) {
    if (!name)
        return false;
    for (; *table; table++)
        if (strcmp(*table, name) == 0)
            return true;
    return false;
}

sysdesc_t g_desc;
bool g_built;

unsigned long used_space() {
    int err = 0;
    unsigned long long units = 0;
    for (zt_fsent_t *e = getfstab(&err); e; e = e->fs_next) {
        // Only local file systems count; one that cannot be queried is left out of the sum.
        if (!is_local_saveset(e))
            continue;
        struct statvfs st;
        if (lcstatfs(e->fs_mnt.mnt_dir, &st) != 0)
            continue;
        // The counts are unsigned, so subtracting a larger free count would wrap to a huge number.
        if (st.f_blocks > st.f_bfree)
            units += vdx::util::sysdesc_units(st.f_blocks - st.f_bfree, st.f_bsize);
    }
    return static_cast<unsigned long>(units);
}

} // namespace

unsigned long long vdx::util::sysdesc_units(unsigned long long used_blocks,
                                            unsigned long long frsize) {
    // A product of two 64-bit numbers always fits in 128 bits.
    unsigned __int128 bytes = static_cast<unsigned __int128>(used_blocks) * frsize;
    // Adding half a unit rounds to the nearest: 1,500,000 bytes give 1 and 1,536,000 give 2.
    // Results beyond 64 bits saturate.
    unsigned __int128 u = (bytes + kUnit / 2) / kUnit;
    return u > ~0ull ? ~0ull : static_cast<unsigned long long>(u);
}

VDX_BEGIN_DECLS

const char *const Server_types[] = {
    "Windows NT Server on Intel",
    "Windows NT Server on Alpha",
    "AixOS",
    "AviionOS",
    "DecAxpOS",
    "HpOS",
    "HpMpeOS",
    "Linux",
    "Sco",
    "Sco v4",
    "SequentOS",
    "SgiOS",
    "SinixOS",
    "Solaris on Intel",
    "Solaris",
    "Solaris PPC",
    "SunOS",
    "UnixWare",
    "UX/4800",
    nullptr,
};

sysdesc_t *sysdesc(void) {
    if (!g_built) {
        struct utsname u;
        // If uname fails, the cleared structure yields empty strings instead of indeterminate
        // text.
        if (uname(&u) != 0)
            memset(&u, 0, sizeof u);
        g_desc.sd_arch = xstrdup(u.machine);
        g_desc.sd_platform = xstrdup(u.machine);
        // No model table describes this hardware: the model is the machine
        // name, and only a "sun4d" counts as a server.
        g_desc.sd_model = xstrdup(u.machine);
        g_desc.sd_kind = xstrdup(strcmp(u.machine, "sun4d") == 0 ? "server" : "workstation");
        std::string os = u.sysname;
        if (u.release[0]) {
            os += ' ';
            os += u.release;
        }
        g_desc.sd_os = xstrdup(os.c_str());
        g_desc.sd_unused = -1;
        g_built = true;
    }
    g_desc.sd_nprocs = get_num_processors();
    g_desc.sd_used = used_space();
    // Set only while null, so a family stored there by other code survives.
    if (!g_desc.sd_family)
        g_desc.sd_family = xstrdup("Linux");
    return &g_desc;
}

int is_server_OS(const char *name) {
    return listed(Server_types, name) ? 1 : 0;
}

int is_nt_OS(const char *name) {
    // The tables overlap: an NT server name satisfies both tests, an NT workstation name only this
    // one.
    return listed(Nt_types, name) ? 1 : 0;
}

int is_cluster_type(const char *name, const char *value) {
    // True only for a listed server name whose value is exactly "0"; a null value gives 0.
    return is_server_OS(name) && value && strcmp(value, "0") == 0 ? 1 : 0;
}

int get_num_processors(void) {
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

int getdtablesize(void) __THROW {
    long n = sysconf(_SC_OPEN_MAX);
    // sysconf returns -1 for an unlimited value as well as for an error; both give 256. Larger
    // limits are cut to the int maximum.
    if (n < 0)
        return 256;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

VDX_END_DECLS
