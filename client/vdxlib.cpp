// Library initialisation for a host.
#include "client/vdxlib.h"

#include "util/print.h"

VDX_BEGIN_DECLS

// Stand-by: the port-range client of the execution daemon is not built yet,
// so every host answers as one without configured ranges, and the allocator
// keeps its empty ranges. The real initialisation replaces this definition.
void vdxlib_init(char *host) {
    (void)host;
    dprintf(3, "System does not support configured network ports.\n");
}

VDX_END_DECLS
