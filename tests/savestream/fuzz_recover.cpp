// Fuzz target: the recover walk over untrusted bytes in decode-only mode
// (names relocated and checked, nothing written, no module program run), and
// the skipping of one file's data alone. Neither may crash, hang or read
// past the input; the walk's status stays within 3..5.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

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
