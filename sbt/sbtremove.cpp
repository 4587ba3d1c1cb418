// Removal of backup pieces: their save sets go from the media database of
// the administrative server; the client file index keeps its entries.
#include <cstdint>

#include "client/mmdb.h"
#include "sbt/sbterr.h"
#include "sbt/sbtlookup.h"
#include "sbt/sbtwork.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS

const char *const Errname[3] = {"vdxora_mmdb_remove", "vdxora_index_remove", "vdxora_remove"};

errinfo *vdxora_mmdb_remove(sbterr_t *err, unsigned long ssid, const char *server) {
    static errinfo unreachable = {ERR_TYPE_VARDEX * 10000 + 5000 + 1, nullptr};
    if (mmdbconnect(err, server, 7083) != 0) {
        _vdx_debug("%s: cannot connect to %s", Errname[0], server != nullptr ? server : "");
        _vdx_error(err, 7083, 0, sbt_msg(92, "%s: Could not connect to mmdb."), Errname[0]);
        return &unreachable;
    }
    errinfo *e = delete_ss(static_cast<ssid_t>(ssid));
    if (e != nullptr) {
        if (e->code % 1000 == 13)
            sbt_trace(sbt_msg(153, "%s: %s"), Errname[0], e->text != nullptr ? e->text : "");
        sbt_trace(sbt_msg(93, "%s: Error removing ssid %lu from the media database"), Errname[0],
                  ssid);
    }
    mmdb_deactivate();
    return e;
}

int vdxora_remove(sbterr_t *err, char *name, void *desc) {
    _vdx_debug("%s: bs = %p, filename = %s, desc = %p", Errname[2], static_cast<void *>(err),
               name != nullptr ? name : "(null)", desc);
    if (yrk_init(err, "Sbtremove", 7086) != 0)
        return -1;
    if (name == nullptr || *name == '\0') {
        _vdx_error(err, 7086, 0, sbt_msg(25, "%s: bad filename"), "Sbtremove");
        return -1;
    }
    char *client = getclient();
    if (client == nullptr) {
        _vdx_error(err, 7083, 0, sbt_msg(96, "%s: Could not determine client name."), Errname[2]);
        return -1;
    }
    char *server = yrk_getadminserver(client);
    if (server == nullptr) {
        _vdx_error(err, 7083, 0, sbt_msg(97, "%s: Could not determine server name."), Errname[2]);
        return -1;
    }
    if (mmdbconnect(err, server, 7083) != 0) {
        _vdx_error(err, 7083, 0, sbt_msg(98, "%s: Could not connect to mmdb."), Errname[2]);
        return -1;
    }
    unsigned long id = 0;
    if (getssinfo(name, client, nullptr, nullptr, &id, 4) != SSINFO_FOUND) {
        _vdx_debug("%s could not find backup file %s on server %s", client, name, server);
        // Not found is an answer, not an event: no text, no log line.
        err->sbterrcode = 7080;
        err->sbterrno = 0;
        return -1;
    }
    if (vdxora_mmdb_remove(err, id, server) != nullptr) {
        _vdx_debug("%s: could not remove ssid %lu", Errname[2], id);
        _vdx_error(err, 7086, 0, sbt_msg(99, "%s: Could not remove ssid %lu from mmdb."),
                   Errname[2], id);
        return -1;
    }
    return 0;
}

VDX_END_DECLS
