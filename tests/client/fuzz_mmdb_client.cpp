// Fuzz target: the media database client's operations answered by arbitrary
// reply bytes (through a client that decodes them), on a version-5 or a
// version-6 connection. The first byte picks the operation and the version;
// every call's reply is the rest of the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client/fake_clnt.h"
#include "client/mmdb.h"
#include "rpc/pmap.h"

namespace {

template <class T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

template <class T> void drop_rec(bool_t (*f)(XDR *, T *), T *r) {
    if (r != nullptr)
        __zent_xdr_free_pointer(P(f), r);
}

template <class L> void drop_list(bool_t (*f)(XDR *, L *), L *l) {
    if (l != nullptr) {
        __zent_xdr_free(P(f), l);
        free(l);
    }
}

void run(int op) {
    ztui_t id{};
    id.ztui_type = 1;
    id.ztui_private = 7;
    switch (op) {
    case 0:
        drop_rec(xdr_ss_t, fetchss_id(7, TRUE));
        break;
    case 1:
        drop_list(xdr_ss_lst, fetchss_name(TRUE, "c", "n", 0, 0, TRUE));
        break;
    case 2:
        (void)delete_ss(7);
        break;
    case 3:
        drop_rec(xdr_vol_t, fetchvol_id(1, TRUE));
        break;
    case 4:
        drop_rec(xdr_ss6_t, fetchss6_id(&id, TRUE));
        break;
    case 5:
        drop_list(xdr_vol6_lst, fetchvol6_name("v", TRUE));
        break;
    case 6: {
        ss6r_rslt *r = fetchss6_range("c", "n", nullptr, nullptr, 0, nullptr, &id, TRUE);
        drop_rec(xdr_ss6r_rslt, r);
        break;
    }
    case 7: {
        vol6r_rslt *r = select_vol6(nullptr, FALSE);
        drop_rec(xdr_vol6r_rslt, r);
        break;
    }
    case 8: {
        vallist v = enum_ss_names(nullptr, nullptr);
        vallist_free(v);
        break;
    }
    case 9: {
        char **l = enum_all_locations();
        for (char **p = l; p != nullptr && *p != nullptr; ++p)
            free(*p);
        free(l);
        break;
    }
    case 10: {
        zt_time64_t *t = nullptr;
        (void)mmdb_savetimes("c", &t);
        free(t);
        break;
    }
    case 11:
        (void)find_ss("c", 1700000000);
        (void)find_vol6(&id);
        break;
    case 12:
        drop_rec(xdr_ss6_t, new_ss6(&id, 1700000000));
        break;
    default:
        (void)delete_volume6(&id);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    std::vector<unsigned char> reply(data + 1, data + size);
    fakeclnt::Client fc;
    fc.on_call = [&reply](u_long, xdrproc_t, void *, xdrproc_t xres, void *res, struct timeval) {
        return fakeclnt::decode(reply, xres, res) ? RPC_SUCCESS : RPC_CANTDECODERES;
    };
    // Reconnecting after a dropped connection finds no port mapper.
    rpc_pmap_ports[0] = rpc_pmap_ports[1] = 1;
    mmdb_area *a = mmdb_get_area();
    a->client = &fc.clnt;
    a->version = data[0] & 0x80 ? MMDBVERS_6 : MMDBVERS_5;
    a->giveup = 1;
    run((data[0] & 0x7F) % 14);
    // A call may have dropped the connection; the next input makes its own.
    a->client = nullptr;
    mdb_cache_setsize(0);
    return 0;
}
