/* A host's own program built against the installed library: the public
 * header compiles as C and its entries link. */
#include <stdio.h>

#include "sbt/sbt.h"

int main(void) {
    int (*init)(sbtctx_t *, unsigned long, sbtitem_t *) = sbtinit2;
    if (init == NULL || sizeof(sbtctx_t) != SBT_CONTEXT_SIZE) {
        fprintf(stderr, "bad header or library\n");
        return 1;
    }
    puts("ok");
    return 0;
}
