// Information on backup pieces: the 1.1 list of a piece's save-set id and
// the 2.0 information list of several pieces from the client file index
// and the media database.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "client/mmdb.h"
#include "sbt/sbterr.h"
#include "sbt/sbtlookup.h"
#include "sbt/sbtwork.h"

using namespace vdx::sbt;

namespace {

// The kept list: from one sbtinfo2 to the next or to sbtend.
sbtitem_t *bfinfo = nullptr;

// Size of a label value with its terminator, so add_text cuts a volume name after 63 characters.
constexpr int LABEL_SIZE = 64;

// The list under construction; grown as items come, so that no count of
// copies and fragments can overrun it.
class InfoList {
  public:
    // Takes ownership of value whether or not it succeeds: when the vector cannot grow, value is
    // freed here, so a caller must not free it after a false. A null value is allowed, and the
    // SBTBFINFO_NOTFOUND items rely on that.
    bool add(int type, void *value) {
        try {
            items_.push_back({type, value});
        } catch (const std::bad_alloc &) {
            free(value);
            return false;
        }
        return true;
    }
    // Puts v in a malloc block of its own because finished lists are released value by value with
    // free. T must be the type that print_item casts back to, hence the explicit int and unsigned
    // long at the calls.
    template <typename T> bool add_value(int type, T v) {
        T *p = static_cast<T *>(malloc(sizeof(T)));
        if (p == nullptr)
            return false;
        *p = v;
        return add(type, p);
    }
    // size includes the terminator: at most size - 1 characters are kept, and a caller passes
    // strlen + 1 to keep a name whole. A null text is stored as an empty string, so print_item can
    // pass the value to %s.
    bool add_text(int type, const char *text, size_t size) {
        char *p = static_cast<char *>(calloc(1, size));
        if (p == nullptr)
            return false;
        snprintf(p, size, "%s", text != nullptr ? text : "");
        return add(type, p);
    }
    // Ends the list and hands it over; null when memory ran out.
    sbtitem_t *finish() {
        // One slot more than there are items, for the end mark; even an empty list becomes an
        // array that a reader can walk to SBTBFINFO_END.
        sbtitem_t *out = static_cast<sbtitem_t *>(calloc(items_.size() + 1, sizeof(sbtitem_t)));
        if (out == nullptr) {
            release();
            return nullptr;
        }
        std::copy(items_.begin(), items_.end(), out);
        out[items_.size()] = {SBTBFINFO_END, nullptr};
        // The values belong to the array from here on; without this clear the destructor would
        // free them a second time.
        items_.clear();
        return out;
    }
    void release() {
        for (auto &i : items_)
            free(i.value);
        items_.clear();
    }
    ~InfoList() { release(); }

  private:
    std::vector<sbtitem_t> items_;
};

// Frees in two steps: the type's XDR routine releases what the decoded object points to, then free
// releases the object itself. The template makes the compiler match proc to the type of obj before
// the cast hides it.
template <typename T> void xdr_release(bool_t (*proc)(XDR *, T *), T *obj) {
    if (obj == nullptr)
        return;
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(proc), obj);
    free(obj);
}

// The items of one found save set; false when the whole call fails.
bool add_saveset(InfoList &items, ss_t *ss, bool *nomem) {
    sbterr_t local = {0, 0};
    if (!items.add_value<int>(SBTBFINFO_METHOD, 1) ||
        !items.add_value<unsigned long>(SBTBFINFO_CRETIME,
                                        static_cast<unsigned long>(ss->ss_savetime)) ||
        !items.add_value<unsigned long>(SBTBFINFO_EXPTIME,
                                        static_cast<unsigned long>(ss->ss_expiry))) {
        *nomem = true;
        return false;
    }
    // With no fragment there is no volume to judge the media by: a single
    // sequential stream is what a piece is.
    bool tape = true;
    // Adds one label per fragment of each copy and does not merge repeats: two copies of three
    // fragments each give six labels, even when some lie on the same volume.
    for (u_int c = 0; c < ss->ss_clones.ss_clones_len; c++) {
        const ssclone_t &clone = ss->ss_clones.ss_clones_val[c];
        for (u_int f = 0; f < clone.sc_frags.sc_frags_len; f++) {
            volid_t volid = clone.sc_frags.sc_frags_val[f].sf_volid;
            vol_t *vol = fetchvol_id(volid, TRUE);
            if (vol == nullptr) {
                _vdx_debug("lookup_bfinfo: error: volume %lu not found",
                           static_cast<unsigned long>(volid));
                _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(144, "Volume %lu not found"),
                           static_cast<unsigned long>(volid));
                // nomem stays false because this failure has just been reported; setting it would
                // make lookup_bfinfo add an out-of-memory error.
                return false;
            }
            tape = vol->vl_mediatype != nullptr && strcmp(vol->vl_mediatype, "tape") == 0;
            bool ok = items.add_text(SBTBFINFO_LABEL, vol->vl_name, LABEL_SIZE);
            // vol can go now, since tape is a plain bool and add_text made its own copy of the
            // name. Releasing it before ok is tested keeps the failure path from leaking it.
            xdr_release(xdr_vol_t, vol);
            if (!ok) {
                *nomem = true;
                return false;
            }
        }
    }
    // In both items 1 stands for tape (SINGLE, SEQUENTIAL in print_item) and 2 for other media
    // (MULTIPLE, RANDOM).
    if (!items.add_value<int>(SBTBFINFO_SHARE, tape ? 1 : 2) ||
        !items.add_value<int>(SBTBFINFO_ORDER, tape ? 1 : 2)) {
        *nomem = true;
        return false;
    }
    return true;
}

// Each case casts value to the type that was stored for it, so a type changed in add_saveset must
// be changed here too. The value of SBTBFINFO_NOTFOUND is null and is not read.
void print_item(const sbtitem_t &i) {
    switch (i.type) {
    case SBTBFINFO_NAME:
        _vdx_debug("name = %s", static_cast<const char *>(i.value));
        break;
    case SBTBFINFO_METHOD:
        _vdx_debug("method = %s", *static_cast<int *>(i.value) == 1 ? "STREAM" : "PROXY");
        break;
    case SBTBFINFO_CRETIME:
        _vdx_debug("cretime = %lu", *static_cast<unsigned long *>(i.value));
        break;
    case SBTBFINFO_EXPTIME:
        _vdx_debug("exptime = %lu", *static_cast<unsigned long *>(i.value));
        break;
    case SBTBFINFO_LABEL:
        _vdx_debug("label = %s", static_cast<const char *>(i.value));
        break;
    case SBTBFINFO_SHARE:
        _vdx_debug("share = %s", *static_cast<int *>(i.value) == 1 ? "SINGLE" : "MULTIPLE");
        break;
    case SBTBFINFO_ORDER:
        _vdx_debug("order = %s", *static_cast<int *>(i.value) == 1 ? "SEQUENTIAL" : "RANDOM");
        break;
    case SBTBFINFO_NOTFOUND:
        _vdx_debug("Not found");
        break;
    default:
        _vdx_debug("Unknown info type %lu", static_cast<unsigned long>(i.type));
        break;
    }
}

} // namespace

// Selects the server, lets lookup_bfinfo build the list and logs it on success. The list stays
// with this module: the caller must not free it, and the next lookup replaces it. When no server
// can be determined or reached, *list is left untouched.
int vdx::sbt::sbt_info2_work(char **names, sbtitem_t **list) {
    sbterr_t local = {0, 0};
    char *client = getclient();
    char *server = client != nullptr ? yrk_getadminserver(client) : nullptr;
    if (server == nullptr) {
        _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(119, "Could not determine backup server %s"),
                   client != nullptr ? client : "(unknown)");
        return -1;
    }
    mmdb_server(server);
    mmdb_control(0, 1);
    int rc;
    if (mmdb_getstatus() == -1) {
        _vdx_debug("sbtinfo2: cannot connect to %s", server);
        _vdx_error(&local, SBT_ERROR_MM, 0,
                   sbt_msg(120, "Unable to connect to media index server %s"), server);
        rc = -1;
    } else {
        rc = lookup_bfinfo(client, names, list);
        if (rc == 0) {
            int count = 0;
            for (const sbtitem_t *i = *list; i != nullptr; i++) {
                count++;
                // The end mark is counted but not printed, so a list of three items is logged with
                // a total of 4.
                if (i->type == SBTBFINFO_END)
                    break;
                print_item(*i);
            }
            _vdx_debug("Total # of info fields = %d", count);
        }
    }
    // Done after success and failure alike. The early return above needs no such call, as no
    // server had been set by then.
    mmdb_server(nullptr);
    return rc;
}

VDX_BEGIN_DECLS

void free_sbtinfo2_mem(void) {
    if (bfinfo == nullptr)
        return;
    for (sbtitem_t *i = bfinfo; i->type != SBTBFINFO_END; i++)
        free(i->value);
    free(bfinfo);
    // Back to null, so that a second call returns at once instead of walking freed memory.
    bfinfo = nullptr;
}

// Gathers the items in the order of names and keeps the result in bfinfo. An unknown piece is no
// failure of the call: its name item is followed by SBTBFINFO_NOTFOUND and the loop goes on. Even
// with -1, *list receives what was gathered so far, or null when the final array could not be
// allocated.
int lookup_bfinfo(const char *client, char **names, sbtitem_t **list) {
    // The earlier list goes first: pointers a caller kept from it are dead from here on, even if
    // this call fails.
    free_sbtinfo2_mem();
    InfoList items;
    // An array without a single name fails, yet still yields a list that holds just the end mark.
    int rc = names[0] == nullptr ? -1 : 0;
    bool nomem = false;
    for (char **n = names; *n != nullptr && rc == 0; n++) {
        if (!items.add_text(SBTBFINFO_NAME, *n, strlen(*n) + 1)) {
            nomem = true;
            break;
        }
        unsigned long id = 0;
        int r = findssid(*n, client, &id);
        // A piece the index does not know (its entry was never stored, or
        // the index was out of reach when it was saved) may still be whole
        // in the media database, where a restore finds it too.
        if (r != SSINFO_FOUND && v2_getssinfo(*n, client, nullptr, nullptr, &id, 0) == 0) {
            _vdx_debug("lookup_bfinfo: notice: %s found in the media database", *n);
            r = SSINFO_FOUND;
        }
        sbterr_t local = {0, 0};
        if (r == SSINFO_NOTFOUND) {
            _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(142, "could not locate save set: %s"), *n);
            if (!items.add(SBTBFINFO_NOTFOUND, nullptr))
                nomem = true;
            continue;
        }
        // Anything but found or not found leaves open whether the piece exists, so the whole call
        // fails instead of reporting the piece as missing.
        if (r != SSINFO_FOUND) {
            rc = -1;
            break;
        }
        ss_t *ss = fetchss_id(static_cast<ssid_t>(id), TRUE);
        if (ss == nullptr) {
            _vdx_debug("lookup_bfinfo: error: save set %lu not found", id);
            _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(143, "Unable to find save set ID %10lu."),
                       id);
            if (!items.add(SBTBFINFO_NOTFOUND, nullptr))
                nomem = true;
            continue;
        }
        if (!add_saveset(items, ss, &nomem))
            rc = -1;
        // Reached after a failure of add_saveset too, because rc stops the loop only at its next
        // test.
        xdr_release(xdr_ss_t, ss);
    }
    // The steps above only set nomem when memory runs out; the error is raised here, once for the
    // call.
    if (nomem) {
        sbterr_t local = {0, 0};
        _vdx_debug("out of memory");
        _vdx_error(&local, SBT_ERROR_MM, 0, "%s", sbt_msg(141, "out of memory"));
        rc = -1;
    }
    bfinfo = items.finish();
    *list = bfinfo;
    if (bfinfo == nullptr)
        return -1;
    return rc;
}

// Returns a null-terminated array with one string, the save-set id in decimal; the array and the
// string are separate calloc blocks that pass to the caller. A null result is reported through
// err: 7092 when the server or its index cannot be used, 7093 for a denied permission, 7090 for an
// unknown piece and 7094 for lack of memory.
char **doinfo(sbterr_t *err, char *name) {
    char *client = getclient();
    char *server = client != nullptr ? yrk_getadminserver(client) : nullptr;
    if (server == nullptr) {
        _vdx_debug("doinfo: error: could not determine backup server");
        _vdx_error(err, 7092, 0, sbt_msg(19, "%s: could not determine backup server"), "Sbtinfo");
        return nullptr;
    }
    if (mmdbconnect(err, server, 7092) != 0)
        return nullptr;
    unsigned long id = 0;
    int r = getssinfo(name, client, nullptr, nullptr, &id, 3);
    if (r == SSINFO_NOINDEX) {
        _vdx_error(err, 7092, 0,
                   sbt_msg(20, "%s: %s could not connect to server %s to find backup file %s"),
                   "Sbtinfo", client, server, name);
        return nullptr;
    }
    if (r == SSINFO_PERMISSION) {
        _vdx_error(err, 7093, 0,
                   sbt_msg(21, "%s: %s could find backup file %s on server %s: permission denied"),
                   "Sbtinfo", client, name, server);
        sbt_trace(sbt_msg(22, "%s: user %s needs to be added to administrator list on server %s"),
                  "Sbtinfo", whoami(), server);
        return nullptr;
    }
    if (r != SSINFO_FOUND) {
        _vdx_error(err, 7090, 0, sbt_msg(23, "%s: %s could not find backup file %s on server %s"),
                   "Sbtinfo", client, name, server);
        return nullptr;
    }
    _vdx_debug("%s: found saveset %lu", "Sbtinfo", id);
    char **list = static_cast<char **>(calloc(2, sizeof(char *)));
    // Not attempted when list is null, so the one test of text below covers both allocations.
    char *text = list != nullptr ? static_cast<char *>(calloc(1, 1024)) : nullptr;
    if (text == nullptr) {
        // An empty list would read as a piece without an id: fail instead.
        _vdx_debug(list == nullptr ? "doinfo: out of memory for namelist"
                                   : "doinfo: error: out of memory for ssidstr");
        _vdx_error(err, 7094, 0, sbt_msg(24, "%s: out of memory"), "Sbtinfo");
        free(list);
        return nullptr;
    }
    snprintf(text, 1024, "%lu", id);
    list[0] = text;
    return list;
}

VDX_END_DECLS
