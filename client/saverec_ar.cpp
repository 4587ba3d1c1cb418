// Module lists of save records and the name lists of their arguments, and
// the XBSA descriptor carried in a record's client attributes.
#include <cstdlib>
#include <cstring>

#include "client/names.h"
#include "client/saverec.h"
#include "client/xbsa.h"
#include "util/catalog.h"
#include "util/print.h"

namespace {

asmrec Default_ar_rec = {nullptr, nullptr, nullptr};

bool_t idasm_proc(XDR *x, void *p) {
    return xdr_idasm(x, static_cast<idasm *>(p));
}

bool_t vdxname_proc(XDR *x, void *p) {
    return xdr_vdxname(x, static_cast<vdxname *>(p));
}

// A node body followed by the more-flag, node after node; decoding links new
// zeroed nodes, freeing frees every node after the first (the caller owns it).
template <typename Node, Node *Node::*Next, typename Body>
bool_t code_chain(XDR *x, Node *first, Body body) {
    if (x->x_op == XDR_FREE) {
        Node *n = first->*Next;
        first->*Next = nullptr;
        body(x, first);
        while (n != nullptr) {
            Node *next = n->*Next;
            body(x, n);
            std::free(n);
            n = next;
        }
        return TRUE;
    }
    for (Node *n = first; n != nullptr;) {
        if (x->x_op == XDR_DECODE)
            n->*Next = nullptr;
        if (!body(x, n))
            return FALSE;
        bool_t more = n->*Next != nullptr;
        if (!__zent_xdr_bool(x, &more))
            return FALSE;
        if (x->x_op == XDR_DECODE && more) {
            Node *next = static_cast<Node *>(std::calloc(1, sizeof(Node)));
            if (next == nullptr)
                return FALSE;
            n->*Next = next;
        }
        n = more ? n->*Next : nullptr;
    }
    return TRUE;
}

} // namespace

extern "C" {

asmrec *Default_ar = &Default_ar_rec;

bool_t xdr_idasm(XDR *xdrs, idasm *id) {
    return code_chain<idasm, &idasm::next>(
        xdrs, id, [](XDR *x, idasm *n) { return __zent_xdr_string(x, &n->name, XDR_NOBOUND); });
}

bool_t xdr_asmrec(XDR *xdrs, asmrec *ar) {
    return code_chain<asmrec, &asmrec::ar_next>(xdrs, ar, [](XDR *x, asmrec *n) {
        return __zent_xdr_pointer(x, reinterpret_cast<char **>(&n->ar_args), sizeof(idasm),
                                  idasm_proc) &&
               __zent_xdr_pointer(x, reinterpret_cast<char **>(&n->ar_name), sizeof(vdxname),
                                  vdxname_proc);
    });
}

void ar_free(asmrec *ar) {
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

asmrec *ar_dup(const asmrec *ar) {
    asmrec *head = nullptr;
    asmrec **tail = &head;
    for (; ar != nullptr; ar = ar->ar_next) {
        auto *n = static_cast<asmrec *>(std::calloc(1, sizeof(asmrec)));
        if (n == nullptr)
            goto failed;
        *tail = n;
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

} // extern "C"
