/* Port ranges of the calling thread and binding from them. */
#include "rpc/rpcport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "rpc/clnt.h"
#include "rpc/clnt_int.h"
#include "util/print.h"

namespace {

// Picks local ports for sockets from ranges that are grouped in one set per kind. The sets belong
// to the calling thread, but this flag is shared by the whole process and sends every
// rpcport_get_unused call to the reserved set. rpcport_add_range fills a set, next_port walks its
// ranges in turn, and rpcport_get_unused tries to bind the ports it yields. A kind without a set
// gets a default range on first use.
int g_reserved_only = 0;

const char *kind_name(int kind) {
    switch (kind) {
    case RPCPORT_SERVICE:
        return "service";
    case RPCPORT_CONNECTION:
        return "connection";
    case RPCPORT_RESERVED:
        return "reserved";
    default:
        return "unknown";
    }
}

void free_list(struct rpcport_set *s) {
    while (s != nullptr) {
        struct rpcport_set *next = s->next;
        for (struct rpcport_range *r = s->ranges; r != nullptr;) {
            struct rpcport_range *rn = r->next;
            free(r);
            r = rn;
        }
        free(s);
        s = next;
    }
}

// Ports come from each range in turn, from its cursor up to high. Once all are used up the cursors
// return to low and the second pass starts over. A range 5-7 with its cursor at 6 gives 6, 7, then
// 5, 6, 7. The result is -1 only if the set has no ranges.
int next_port(struct rpcport_set *set) {
    for (int pass = 0; pass < 2; pass++) {
        for (struct rpcport_range *r = set->ranges; r != nullptr; r = r->next) {
            if (r->cursor <= r->high)
                return r->cursor++;
        }
        for (struct rpcport_range *r = set->ranges; r != nullptr; r = r->next)
            r->cursor = r->low;
    }
    return -1;
}

} // namespace

struct rpcport_set *rpcport_find_set(int kind) {
    for (struct rpcport_set *s = rpc_area()->port_sets; s != nullptr; s = s->next)
        if (s->kind == kind)
            return s;
    return nullptr;
}

void rpcport_free_sets(struct rpc_t *area) {
    free_list(area->port_sets);
    // Cleared so that a later call or lookup does not follow freed sets.
    area->port_sets = nullptr;
}

// Seeds rand, which picks the starting ports in rpcport_add_range, and drops the thread's existing
// sets.
void rpcport_init(void) {
    srand((unsigned)time(nullptr));
    rpcport_free_sets(rpc_area());
}

void rpcport_cleanup(void) {
    rpcport_free_sets(rpc_area());
}

void rpcport_add_range(int low, int high, int kind) {
    dprintf(3, "Adding port range (%s): %d-%d\n", kind_name(kind), low, high);
    rpc_t *area = rpc_area();
    struct rpcport_set *set = rpcport_find_set(kind);
    if (set == nullptr) {
        set = static_cast<struct rpcport_set *>(calloc(1, sizeof(*set)));
        if (set == nullptr)
            return;
        set->kind = kind;
        set->next = area->port_sets;
        area->port_sets = set;
    }
    for (struct rpcport_range *r = set->ranges; r != nullptr; r = r->next) {
        // An overlapping range widens the one found instead of being added. With 100-200 present,
        // adding 150-250 raises high to 250 and total from 101 to 151. The cursor stays, so ports
        // added below it are reached only after a wrap.
        if (low <= r->high && high >= r->low) {
            if (low < r->low) {
                set->total += r->low - low;
                r->low = low;
            }
            if (high > r->high) {
                set->total += high - r->high;
                r->high = high;
            }
            return;
        }
    }
    struct rpcport_range *r = static_cast<struct rpcport_range *>(calloc(1, sizeof(*r)));
    if (r == nullptr)
        return;
    r->low = low;
    r->high = high;
    // A random start makes it less likely that several processes try the same ports first. For
    // 10001-30000 the start is 10001 to 29999, and the cursor still reaches 30000. A range of one
    // port skips the modulo, which would divide by zero.
    r->cursor = high > low ? low + rand() % (high - low) : low;
    r->next = set->ranges;
    set->ranges = r;
    set->total += high - low + 1;
}

int rpcport_get_unused(int sock, struct sockaddr_in *addr, int kind) {
    if (g_reserved_only || kind == RPCPORT_RESERVED) {
        kind = RPCPORT_RESERVED;
        // Repeating this on later calls changes nothing, since the range then overlaps itself:
        // 600-1023 stays at 424 ports.
        rpcport_add_range(600, 1023, RPCPORT_RESERVED);
    }
    struct rpcport_set *set = rpcport_find_set(kind);
    if (set == nullptr) {
        rpcport_add_range(10001, 30000, kind);
        set = rpcport_find_set(kind);
        if (set == nullptr) {
            errno = ENOMEM;
            return -1;
        }
    }
    int inuse = 0;
    // total limits the number of tries, because next_port wraps around and would never end by
    // itself.
    while (inuse < set->total) {
        int port = next_port(set);
        if (port < 0)
            break;
        addr->sin_port = htons((uint16_t)port);
        if (bind(sock, reinterpret_cast<struct sockaddr *>(addr), sizeof(*addr)) == 0)
            return 0;
        // Only a busy port is worth another try; other bind errors go back to the caller with
        // errno intact.
        if (errno != EADDRINUSE)
            return -1;
        inuse++;
    }
    errno = EADDRNOTAVAIL;
    return -1;
}

// A null addr means any local address. With the caller's own addr, sin_port holds the bound port
// on success.
int __zent_bindresvport(int sock, struct sockaddr_in *addr, int kind) {
    struct sockaddr_in any;
    if (addr == nullptr) {
        memset(&any, 0, sizeof(any));
        any.sin_family = AF_INET;
        addr = &any;
    } else if (addr->sin_family != AF_INET) {
        errno = EPFNOSUPPORT;
        return -1;
    }
    return rpcport_get_unused(sock, addr, kind);
}

// Gives 0 for a kind that has no set yet, even though rpcport_get_unused would create the default
// range for it.
int rpcport_get_range_total(int kind) {
    struct rpcport_set *set = rpcport_find_set(g_reserved_only ? RPCPORT_RESERVED : kind);
    return set != nullptr ? set->total : 0;
}

// Nothing here clears the flag again.
void rpcport_reserved_only(void) {
    g_reserved_only = 1;
}

bool_t rpcport_validate_port(int sock, int kind) {
    struct rpcport_set *set = rpcport_find_set(kind);
    // Without a set there are no limits for this kind, so any port passes.
    if (set == nullptr)
        return TRUE;
    struct sockaddr_in sin;
    socklen_t len = sizeof(sin);
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&sin), &len) != 0) {
        ztperror("getsockname");
        return TRUE;
    }
    // The address holds the port in network byte order, while the ranges are in host order.
    int port = ntohs(sin.sin_port);
    for (struct rpcport_range *r = set->ranges; r != nullptr; r = r->next)
        if (port >= r->low && port <= r->high)
            return TRUE;
    return FALSE;
}

void rpcport_print(int sock, const char *name) {
    struct sockaddr_in sin;
    socklen_t len = sizeof(sin);
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&sin), &len) != 0) {
        ztperror("getsockname");
        return;
    }
    // A socket that is not bound yet shows port 0.
    dprintf(3, "(%s) using port %d\n", name != nullptr ? name : "", (int)ntohs(sin.sin_port));
}
