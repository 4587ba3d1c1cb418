// Module lists of save records and the name lists of their arguments, and
// the XBSA descriptor carried in a record's client attributes.
#include <cstdlib>
#include <cstring>

#include "client/names.h"
#include "client/saverec.h"
#include "client/xbsa.h"
#include "rpc/xdr_codec.h"
#include "util/catalog.h"
#include "util/print.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

namespace {

// Codes, copies and frees the module lists attached to save records, and decodes the object
// descriptor a record can carry in its client attributes. A list node owns its argument list and a
// separately allocated pointer to its name, either of which may be null, and the routines here
// walk the nodes along their next link. The static node is the shared default list, which ar_free
// recognises by its address.
asmrec Default_ar_rec = {nullptr, nullptr, nullptr};

} // namespace

VDX_BEGIN_DECLS

asmrec *Default_ar = &Default_ar_rec;

bool_t xdr_idasm(XDR *xdrs, idasm *id) {
    return codec::list(xdrs, id, &idasm::next,
                       [](XDR *x, idasm *n) { return str(n->name).code(x); });
}

bool_t xdr_asmrec(XDR *xdrs, asmrec *ar) {
    return codec::list(xdrs, ar, &asmrec::ar_next, [](XDR *x, asmrec *n) {
        return fields(x, opt(n->ar_args, xdr_idasm), opt(n->ar_name, xdr_vdxname));
    });
}

void ar_free(asmrec *ar) {
    // Default_ar points to static storage, so the walk stops on reaching it, even behind allocated
    // nodes.
    while (ar != nullptr && ar != Default_ar) {
        asmrec *next = ar->ar_next;
        idlistfree(ar->ar_args);
        if (ar->ar_name != nullptr) {
            std::free(*ar->ar_name);
            std::free(ar->ar_name);
        }
        std::free(ar);
        ar = next;
    }
}

// An empty list and a failed allocation both give null; a caller that must tell them apart checks
// its argument.
asmrec *ar_dup(const asmrec *ar) {
    asmrec *head = nullptr;
    asmrec **tail = &head;
    for (; ar != nullptr; ar = ar->ar_next) {
        auto *n = static_cast<asmrec *>(std::calloc(1, sizeof(asmrec)));
        if (n == nullptr)
            goto failed;
        *tail = n;
        // The zeroed node is already linked in, so a failure below lets ar_free release it with
        // the earlier ones.
        tail = &n->ar_next;
        if (ar->ar_args != nullptr && (n->ar_args = iddup(ar->ar_args)) == nullptr)
            goto failed;
        if (ar->ar_name != nullptr) {
            n->ar_name = static_cast<vdxname *>(std::calloc(1, sizeof(vdxname)));
            if (n->ar_name == nullptr)
                goto failed;
            if (*ar->ar_name != nullptr && (*n->ar_name = strdup(*ar->ar_name)) == nullptr)
                goto failed;
        }
    }
    return head;
failed:
    ar_free(head);
    return nullptr;
}

bool_t get_bsaattr(const saverec *sr, vdxbsa_objectdescriptor_t *desc) {
    if (sr->sr_catype != SR_CATTR_BSA) {
        printerr(ztcatgets(Catd, CAT_SET_CLIENT, 225, "Unknown type (0x%lx) for object %s\n"),
                 (unsigned long)sr->sr_catype, sr->sr_name != nullptr ? sr->sr_name : "");
        return FALSE;
    }
    std::memset(desc, 0, sizeof *desc);
    XDR x;
    __zent_xdrmem_create(&x, sr->sr_cattr.clientattr_val, sr->sr_cattr.clientattr_len, XDR_DECODE);
    bool_t ok = xdr_vdxbsa_objectdescriptor_t(&x, desc);
    XDR_DESTROY(&x);
    return ok;
}

VDX_END_DECLS
