// Start-up of the library: the application directory, locales and the
// message catalogue, the data-area registry, the saved user ids and the drop
// of privileges, and the conversion of the program's arguments to UTF-8.
#include "util/ztinit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "util/catalog.h"
#include "util/diag.h"
#include "util/utf8.h"
#include "util/ztinit_int.h"

namespace {
std::vector<char *> *converted_args = nullptr; // kept for the life of the process
} // namespace

VDX_BEGIN_DECLS

void _ztinit(const char *name, int argc, char **argv) {
    if (!vdx::util::initialised()) {
        find_appdir(name);
        init_locales(name, "");
        varp_setup();
        regevent_setup();
        vdx::util::save_uids();
        vdx::util::set_print_uids(getenv("VDX_PRINT_UIDS") != nullptr);
        set_nonprivileged();
    }
    opterr = 0;
    if (!getenv("VDX_MAST") && argv) {
        for (int i = 0; i < argc && argv[i]; i++) {
            bool high = false;
            for (const unsigned char *p = reinterpret_cast<const unsigned char *>(argv[i]); *p; p++)
                if (*p & 0x80) {
                    high = true;
                    break;
                }
            if (!high)
                continue;
            // A long argument gets room for all of it rather than being cut.
            size_t len = std::strlen(argv[i]);
            size_t size = len < (UTF8_ENV_BUFSIZE - 1) / 3 ? UTF8_ENV_BUFSIZE : 3 * len + 1;
            char *buf = static_cast<char *>(std::calloc(1, size));
            if (!buf) {
                errno = ENOMEM;
                break;
            }
            utf8_mbs_text(buf, argv[i], size);
            if (!converted_args)
                converted_args = new std::vector<char *>;
            converted_args->push_back(buf);
            argv[i] = buf;
        }
    }
    vdx::util::mark_initialised();
}

void ztinit(const char *name) {
    _ztinit(name, 0, nullptr);
}

void liblvars_set_debug(int level) {
    Debug = level;
}

VDX_END_DECLS
