// Finding the backup server from the configured candidates. The execution
// daemon's server list and the broadcast are not consulted here: a server
// is taken only from a host that was named or from this host.
#include "client/findserver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/vdxd_xdr.h"
#include "rpc/clnt.h"
#include "util/catalog.h"
#include "util/hostid.h"

namespace {

bool answers(const char *host) {
    CLIENT *c = __zent_clnt_create(host, VDXPROG, VDXVERS, nullptr);
    if (c == nullptr)
        return false;
    CLNT_DESTROY(c);
    return true;
}

} // namespace

VDX_BEGIN_DECLS

char *vdx_findserver(const char *name, const char *other, int verbose) {
    const char *here = getlocalhost();
    const char *found = nullptr;
    if (here != nullptr && answers(here))
        found = here;
    else if (name != nullptr && (here == nullptr || strcasecmp(name, here) != 0) && answers(name))
        found = name;
    else if (other != nullptr && (name == nullptr || strcasecmp(other, name) != 0) &&
             answers(other))
        found = other;
    else
        found = here != nullptr ? here : "localhost";
    char *result = strdup(found);
    if (verbose && result != nullptr)
        fprintf(stderr, ztcatgets(Catd, 2, 1965, "Using %s as server\n"), result);
    return result;
}

VDX_END_DECLS
