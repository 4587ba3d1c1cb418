// Fuzz target: the recover walk over untrusted bytes in decode-only mode
// (names relocated and checked, nothing written, no module program run), and
// the skipping of one file's data alone. Neither may crash, hang or read
// past the input; the walk's status stays within 3..5. Also the chunked-data
// writers of the built-in modules (compressed, translated, older holey and
// plain items) alone, writing into /dev/null.
#include <stddef.h>
#include <stdint.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "savestream/directive_int.h"
#include "savestream/recover.h"

using namespace vdx::savestream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        directive_set_hooks([](const char *) { return 0; }, nullptr, nullptr);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    XDR x;
    __zent_xdrmem_create(&x, (char *)data + 1, (u_int)(size - 1), XDR_DECODE);
    if (mode & 1) {
        (void)consume_filedata(&x, (mode >> 1) & 1, (mode >> 2) & 1);
        return 0;
    }
    if (mode & 0x20) {
        static const asm_writer_t writers[4] = {compress_recover_data, xlate_recover_data,
                                                holey_old_recover, uasm_recover_data};
        static char name[] = "/dev/null";
        sfhead header{};
        header.sf_sr.sr_name = name;
        asm_handle h;
        asm_handle_reset(&h);
        h.fd = open("/dev/null", O_WRONLY);
        asm_recover_ctx ctx{&x, nullptr, nullptr, 0};
        int r = writers[(mode >> 6) & 3](&ctx, &header, nullptr, &h);
        if (h.fd >= 0)
            close(h.fd);
        if (r < 3 || r > 5)
            abort();
        return 0;
    }
    asm_t *a = asm_state();
    static char from[] = "/", to[] = "/nonexistent-recover-destination/";
    a->Nflg = 1;
    a->Mode = (mode & 2) ? 'v' : 'r';
    a->Iflg = 'N';
    if (mode & 4) {
        a->Mapfrom = from;
        a->Mapfromlen = 1;
        a->Mapto = to;
        a->Maptolen = (int)(sizeof to - 1);
    } else {
        a->Mapfrom = a->Mapto = nullptr;
    }
    static char prefix[] = "/a";
    char *prefixes[2] = {(mode & 8) ? prefix : nullptr, nullptr};
    asm_recover_ctx ctx{&x, nullptr, nullptr, (mode >> 4) & 1};
    int r = asm_recover(&ctx, prefixes);
    if (r < 3 || r > 5)
        abort();
    return 0;
}
