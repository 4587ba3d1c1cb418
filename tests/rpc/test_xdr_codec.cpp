// The codec kit: every field kind against hand-built wire bytes, both with
// and without the stream's inline buffer; truncation at every byte; the
// list's more-word rule (checked against libtirpc's pointer chains), its node
// limit and its stack use; the status-plus-union replies.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/test_xdr_ref.h"
#include "rpc/xdr.h"
#include "rpc/xdr_codec.h"
#include "util/errinfo.h"
#include "common/xdr_bytes.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;
using vdx::rpc::as_proc;

namespace {

using Bytes = std::vector<uint8_t>;

using vdxtest::xdrbytes::cat;
using vdxtest::xdrbytes::w;
using vdxtest::xdrbytes::xstr;

struct node {
    char *name;
    int32_t v;
    node *next;
};

// Codes the body of each node through the lambda and leaves the link to codec::list, which puts a
// more-word after each body. The first node is the caller's own storage; on decode the later ones
// are allocated. Nodes ("one", 1) and ("two", 2) give "one", 1, 1, "two", 2, 0.
bool_t xdr_node(XDR *x, node *first) {
    return codec::list(x, first, &node::next,
                       [](XDR *y, node *n) { return fields(y, str(n->name, 16), word(n->v)); });
}

struct cell {
    int v;
    cell *next;
};

bool_t xdr_cell(XDR *x, cell *first) {
    return codec::list(x, first, &cell::next, [](XDR *y, cell *n) { return word(n->v).code(y); });
}

// An optional list: a presence word, then the nodes.
bool_t xdr_cells(XDR *x, cell **head) {
    // The presence word belongs to opt and the more-words to xdr_cell. An empty list is thus a
    // single zero word, and the list 5, 7 is 1, 5, 1, 7, 0.
    return opt(*head, xdr_cell).code(x);
}

// A fixed underlying type: any 32-bit value may be held (and refused).
enum color : int32_t { RED, GREEN, BLUE };

// One field of every kind.
struct sample {
    int32_t i;
    uint32_t u;
    // Travels as one 32-bit word, so a decode must extend the sign: -3 is 0xFFFFFFFD on the wire
    // and must come back as -3.
    long l;
    time_t t;
    // Takes a whole word on the wire, so 0xBEEF is sent as 00 00 BE EF.
    u_short s;
    bool_t b;
    color c;
    // Two words with the high half first: 0x01234567, then 0x89ABCDEF.
    zt_uint64_t big;
    zt_time64_t t64;
    ztui_t id;
    uint32_t arr[3];
    zt_uint64_t bigs[2];
    char *text;
    char *blob;
    u_int bloblen;
    // Has no length word because the size is fixed; the six bytes are padded with zeros to eight.
    char fixed[6];
    node *names;
    uint32_t *nums;
    u_int nnums;
    sample *inner;
    // 64 bits in memory but one word on the wire, unlike t64, which takes two.
    zt_time64_t low;
};

bool_t xdr_u32(XDR *x, uint32_t *v) {
    return word(*v).code(x);
}

// The argument order is the wire order, so a field added or moved here needs the same change in
// rec_wire and fill. One routine serves encode, decode and free, depending on the stream's x_op.
// The bounds are 32 characters for text, 8 bytes for blob and 4 elements for nums.
bool_t xdr_rec(XDR *x, sample *r) {
    return fields(x, word(r->i), word(r->u), word(r->l), word(r->t), word(r->s), flag(r->b),
                  enum_upto(r->c, BLUE), u64(r->big), u64(r->t64), uid(r->id), words(r->arr),
                  u64s(r->bigs), str(r->text, 32), bytes(r->blob, r->bloblen, 8), opaque(r->fixed),
                  opt(r->names, xdr_node), array(r->nums, r->nnums, xdr_u32, 4),
                  opt(r->inner, xdr_rec), low32(r->low));
}

// The record's wire form, built by hand.
Bytes rec_wire(bool with_inner) {
    // These 23 words (indexes 0 to 22) cover the fields from i to bigs. RefusedValuesFailTheDecode
    // patches words by index, so a change in this layout moves its indexes too.
    Bytes words = cat({w(0xFFFFFFFE), w(7),          w(0xFFFFFFFD), w(1000), w(0xBEEF), w(1),
                       w(2),          w(0x01234567), w(0x89ABCDEF), w(0),    w(5),      w(3),
                       w(0x11),       w(0x22),       w(0x33),       w(0x44), w(10),     w(20),
                       w(30),         w(1),          w(0),          w(2),    w(0)});
    // Starts at word 23 with the length of "hello". The names list opens with its presence word,
    // and each node ends with a more-word, 1 and then 0. The final 2, 9, 8 are the count and
    // elements of nums.
    Bytes rest = cat({xstr("hello"), w(3), Bytes{'a', 'b', 'c', 0},
                      Bytes{'f', 'i', 'x', 'e', 'd', '!', 0, 0}, w(1), xstr("one"), w(1), w(1),
                      xstr("two"), w(2), w(0), w(2), w(9), w(8)});
    // The nested record is built with false, which ends the recursion after one level. Without it
    // the record is 44 words (176 bytes); with it, 42 + 1 + 44 + 1 = 88 words (352 bytes).
    Bytes inner = with_inner ? cat({w(1), rec_wire(false)}) : w(0);
    return cat({words, rest, inner, w(0x42)});
}

// Gives each string its own heap block, since release hands every one of them to the free pass; a
// literal could not be freed.
char *dup(const char *s) {
    return strdup(s);
}

// Fills r as rec_wire describes; with_inner adds the nested record.
void fill(sample *r, bool with_inner) {
    memset(r, 0, sizeof *r);
    r->i = -2;
    r->u = 7;
    r->l = -3;
    r->t = 1000;
    r->s = 0xBEEF;
    r->b = 1;
    r->c = BLUE;
    r->big = 0x0123456789ABCDEFull;
    r->t64 = 5;
    r->id = {3, 0x11, 0x22, 0x33, 0x44};
    r->arr[0] = 10;
    r->arr[1] = 20;
    r->arr[2] = 30;
    r->bigs[0] = 1ull << 32;
    r->bigs[1] = 2ull << 32;
    r->text = dup("hello");
    r->bloblen = 3;
    // The block holds four bytes but bloblen is 3, so the terminator is not part of the data. The
    // fourth byte on the wire is padding.
    r->blob = dup("abc");
    // Copies exactly six bytes: the array has no room for a terminator, and its comparisons use
    // memcmp for that reason.
    memcpy(r->fixed, "fixed!", 6);
    r->names = (node *)calloc(1, sizeof(node));
    r->names->name = dup("one");
    r->names->v = 1;
    r->names->next = (node *)calloc(1, sizeof(node));
    r->names->next->name = dup("two");
    r->names->next->v = 2;
    r->nnums = 2;
    r->nums = (uint32_t *)calloc(2, sizeof(uint32_t));
    r->nums[0] = 9;
    r->nums[1] = 8;
    r->low = 0x42;
    if (with_inner) {
        r->inner = (sample *)calloc(1, sizeof(sample));
        fill(r->inner, false);
    }
}

// Runs xdr_rec as a free pass, which releases what the record points at and clears those pointers.
// The record itself stays with the caller, so it may live on the stack.
void release(sample *r) {
    __zent_xdr_free(as_proc(xdr_rec), r);
}

// A memory stream that lends no inline buffer, so every field goes word by word.
int32_t *no_inline(XDR *, int) {
    return nullptr;
}

// Owns the buffer and the XDR that points into it. Without inline, x also points at the ops
// member, so a copied stream would keep pointers into the original; use it where it was built.
struct stream {
    std::vector<char> buf;
    XDR x;
    xdr_ops ops;
    stream(const Bytes &in, xdr_op op, bool inline_ok, size_t size = 0)
        : buf(in.begin(), in.end()) {
        // Grows the buffer before the XDR takes its address, as a later resize could move the
        // storage. Encoders pass no input and rely on size for their room.
        if (size > buf.size())
            buf.resize(size);
        __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), op);
        if (!inline_ok) {
            // Changes a private copy of the operations, so other memory streams that share the
            // table keep their inline support.
            ops = *x.x_ops;
            ops.x_inline = no_inline;
            x.x_ops = &ops;
        }
    }
    // For a memory stream the position is the number of bytes coded so far, which cuts off the
    // unused tail of the buffer.
    Bytes written() const {
        return Bytes(buf.begin(), buf.begin() + XDR_GETPOS(const_cast<XDR *>(&x)));
    }
};

template <class T>
bool decode(bool_t (*proc)(XDR *, T *), const Bytes &in, T *obj, bool inline_ok) {
    // Clears the object so that its pointers start out null and the decoder allocates. Old
    // pointers are overwritten, not freed, so a caller that reuses an object must release it
    // first.
    memset(static_cast<void *>(obj), 0, sizeof *obj);
    stream s(in, XDR_DECODE, inline_ok);
    return proc(&s.x, obj);
}

template <class T> bool encode(bool_t (*proc)(XDR *, T *), T *obj, Bytes &out, bool inline_ok) {
    // 64 KiB is ample for the 352-byte record. When the routine refuses, out keeps its former
    // contents.
    stream s({}, XDR_ENCODE, inline_ok, 1 << 16);
    if (!proc(&s.x, obj))
        return false;
    out = s.written();
    return true;
}

} // namespace

TEST(XdrCodec, EveryFieldKindMatchesTheWireBothWays) {
    const Bytes want = rec_wire(true);
    for (bool inline_ok : {true, false}) {
        SCOPED_TRACE(inline_ok ? "inline" : "word by word");
        sample r;
        fill(&r, true);
        Bytes got;
        ASSERT_TRUE(encode(xdr_rec, &r, got, inline_ok));
        EXPECT_EQ(got, want);
        release(&r);

        sample d;
        ASSERT_TRUE(decode(xdr_rec, want, &d, inline_ok));
        sample e;
        fill(&e, true);
        EXPECT_EQ(d.i, e.i);
        EXPECT_EQ(d.u, e.u);
        EXPECT_EQ(d.l, e.l); // sign extends
        EXPECT_EQ(d.t, e.t);
        EXPECT_EQ(d.s, e.s);
        EXPECT_EQ(d.b, 1);
        EXPECT_EQ(d.c, BLUE);
        EXPECT_EQ(d.big, e.big);
        EXPECT_EQ(d.t64, e.t64);
        // Compares all five id words at once: 3, 0x11, 0x22, 0x33, 0x44.
        EXPECT_EQ(0, memcmp(&d.id, &e.id, sizeof d.id));
        EXPECT_EQ(0, memcmp(d.arr, e.arr, sizeof d.arr));
        EXPECT_EQ(d.bigs[0], e.bigs[0]);
        EXPECT_EQ(d.bigs[1], e.bigs[1]);
        EXPECT_STREQ(d.text, "hello");
        ASSERT_EQ(d.bloblen, 3u);
        EXPECT_EQ(0, memcmp(d.blob, "abc", 3));
        EXPECT_EQ(0, memcmp(d.fixed, "fixed!", 6));
        ASSERT_NE(d.names, nullptr);
        EXPECT_STREQ(d.names->name, "one");
        ASSERT_NE(d.names->next, nullptr);
        EXPECT_STREQ(d.names->next->name, "two");
        EXPECT_EQ(d.names->next->v, 2);
        EXPECT_EQ(d.names->next->next, nullptr);
        ASSERT_EQ(d.nnums, 2u);
        EXPECT_EQ(d.nums[1], 8u);
        ASSERT_NE(d.inner, nullptr);
        EXPECT_STREQ(d.inner->text, "hello");
        EXPECT_EQ(d.inner->inner, nullptr);
        EXPECT_EQ(d.low, 0x42);
        Bytes again;
        // Encoding the decoded record again also covers whatever the single checks above pass
        // over, such as nums[0] or most of the inner record.
        ASSERT_TRUE(encode(xdr_rec, &d, again, inline_ok));
        EXPECT_EQ(again, want);
        release(&d);
        release(&e);
        // Freeing twice is harmless: the free pass leaves nothing behind.
        release(&d);
        EXPECT_EQ(d.text, nullptr);
        EXPECT_EQ(d.names, nullptr);
        EXPECT_EQ(d.inner, nullptr);
    }
}

namespace {

// The remaining kinds: an embedded record, an object by reference, a pointer
// coded by its own routine, a fixed vector and a hand-written piece.
struct pair {
    int32_t a;
    char *s;
};
bool_t xdr_pair(XDR *x, pair *p) {
    return fields(x, word(p->a), str(p->s, 8));
}
struct outer {
    pair in;
    pair *byref;
    cell *cells;
    pair two[2];
    uint32_t hand;
};
// ref sends no presence word, so byref must point at an object when encoding. ptr adds nothing
// either: xdr_cells gets the address of the head pointer and codes the presence word itself. fn
// runs the lambda at its place in the order, here last.
bool_t xdr_outer(XDR *x, outer *o) {
    return fields(x, rec(o->in, xdr_pair), ref(o->byref, xdr_pair), ptr(o->cells, xdr_cells),
                  vec(o->two, xdr_pair), fn([o](XDR *y) { return __zent_xdr_u_int(y, &o->hand); }));
}

} // namespace

TEST(XdrCodec, EmbeddedAndIndirectKindsRoundTrip) {
    const Bytes wire = cat({w(1), xstr("in"), w(2), xstr("ref"), w(1), w(3), w(0), w(4), xstr("x"),
                            w(5), xstr("y"), w(6)});
    for (bool inline_ok : {true, false}) {
        outer o;
        ASSERT_TRUE(decode(xdr_outer, wire, &o, inline_ok));
        EXPECT_STREQ(o.in.s, "in");
        ASSERT_NE(o.byref, nullptr);
        EXPECT_STREQ(o.byref->s, "ref");
        ASSERT_NE(o.cells, nullptr);
        EXPECT_EQ(o.cells->v, 3);
        EXPECT_STREQ(o.two[1].s, "y");
        EXPECT_EQ(o.hand, 6u);
        Bytes again;
        ASSERT_TRUE(encode(xdr_outer, &o, again, inline_ok));
        EXPECT_EQ(again, wire);
        __zent_xdr_free(as_proc(xdr_outer), &o);
        EXPECT_EQ(o.in.s, nullptr);
        EXPECT_EQ(o.byref, nullptr);
        EXPECT_EQ(o.cells, nullptr);
        EXPECT_EQ(o.two[1].s, nullptr);
        // Tries each proper prefix of the 64-byte wire. At n = 60 all but the last word has been
        // decoded, so byref and the cells exist by then and have to be released again.
        for (size_t n = 0; n < wire.size(); n++) {
            EXPECT_FALSE(decode(xdr_outer, Bytes(wire.begin(), wire.begin() + n), &o, inline_ok));
            EXPECT_EQ(o.byref, nullptr) << n;
            EXPECT_EQ(o.cells, nullptr) << n;
            __zent_xdr_free(as_proc(xdr_outer), &o);
        }
    }
}

TEST(XdrCodec, TruncationAtEveryByteFailsAndLeavesNothing) {
    const Bytes full = rec_wire(true);
    for (bool inline_ok : {true, false}) {
        SCOPED_TRACE(inline_ok ? "inline" : "word by word");
        // Covers the lengths 0 to 351. The late ones are the hardest: by then the whole inner
        // record has been decoded and must be undone along with the outer one.
        for (size_t n = 0; n < full.size(); n++) {
            sample d;
            EXPECT_FALSE(decode(xdr_rec, Bytes(full.begin(), full.begin() + n), &d, inline_ok))
                << n;
            // The failed decode released its own allocations (the sanitizer
            // build sees any leak); nothing is left to free.
            EXPECT_EQ(d.text, nullptr) << n;
            EXPECT_EQ(d.blob, nullptr) << n;
            EXPECT_EQ(d.names, nullptr) << n;
            EXPECT_EQ(d.nums, nullptr) << n;
            EXPECT_EQ(d.inner, nullptr) << n;
            release(&d);
        }
    }
}

TEST(XdrCodec, AnEnumerationOutOfRangeDoesNotGoOut) {
    for (bool inline_ok : {true, false}) {
        sample r;
        fill(&r, false);
        // The enum has a fixed underlying type, so holding 7 is well defined. BLUE (2) is the last
        // value enum_upto lets through.
        r.c = static_cast<color>(7);
        Bytes got;
        EXPECT_FALSE(encode(xdr_rec, &r, got, inline_ok));
        release(&r);
    }
}

TEST(XdrCodec, RefusedValuesFailTheDecode) {
    const Bytes full = rec_wire(false);
    struct Case {
        const char *what;
        size_t word; // index of the word to replace
        uint32_t value;
    } cases[] = {
        {"enumeration past its last value", 6, 3},
        {"negative enumeration", 6, 0xFFFFFFFF},
        {"text over its bound", 23, 33},
        {"bytes over their bound", 26, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = full;
        Bytes v = w(c.value);
        // Overwrites one word at byte offset 4 * word. Index 6 is the enumeration and 23 the
        // length of text. Index 26 is the length of blob, because "hello" fills one length word
        // and two data words. The values 33 and 9 are one above their bounds.
        std::copy(v.begin(), v.end(), b.begin() + 4 * c.word);
        sample d;
        EXPECT_FALSE(decode(xdr_rec, b, &d, true));
        // In the last case text was already decoded when blob failed, so the null shows a release
        // and not just a field that was never reached.
        EXPECT_EQ(d.text, nullptr);
        release(&d);
    }
}

TEST(XdrCodec, ListsFollowRpcgensMoreWordRule) {
    // Our encoding of an optional list is libtirpc's pointer chain.
    cell c3 = {7, nullptr}, c2 = {-1, &c3}, c1 = {5, &c2};
    // These cells live on the stack, so this list may be encoded but must not go through the free
    // pass.
    cell *head = &c1;
    Bytes ours;
    ASSERT_TRUE(encode(xdr_cells, &head, ours, true));
    tref::Bytes ref = tref::enc_list({5, -1, 7});
    EXPECT_EQ(ours, Bytes(ref.begin(), ref.end()));
    cell *back = nullptr;
    ASSERT_TRUE(decode(xdr_cells, ours, &back, false));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->next, nullptr);
    EXPECT_EQ(back->next->v, -1);
    __zent_xdr_free(as_proc(xdr_cells), &back);
    EXPECT_EQ(back, nullptr);

    // Any non-zero more-word continues, as libtirpc reads it; zero ends.
    for (uint32_t more : {1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(more);
        Bytes in = cat({w(1), w(5), w(more), w(6), w(0)});
        std::vector<int> theirs;
        ASSERT_TRUE(tref::dec_list(tref::Bytes(in.begin(), in.end()), theirs));
        node first;
        // There is no leading presence word here, unlike in the libtirpc input above: xdr_node
        // starts directly with the first node's body.
        Bytes mine = cat({xstr("a"), w(5), w(more), xstr("b"), w(6), w(0)});
        ASSERT_TRUE(decode(xdr_node, mine, &first, true));
        ASSERT_NE(first.next, nullptr);
        EXPECT_EQ(first.next->v, 6);
        EXPECT_EQ(first.next->next, nullptr);
        EXPECT_EQ(theirs, (std::vector<int>{5, 6}));
        __zent_xdr_free(as_proc(xdr_node), &first);
        EXPECT_EQ(first.next, nullptr);
        EXPECT_EQ(first.name, nullptr);
    }
}

TEST(XdrCodec, ADecodedListIgnoresTheFirstNodesStaleLink) {
    Bytes in = cat({w(4), w(1), w(5), w(0)});
    for (size_t cut : {in.size(), in.size() - 4}) {
        cell first;
        first.next = reinterpret_cast<cell *>(uintptr_t{0x10}); // never followed
        // Builds the stream directly because the decode helper would zero the cell and wipe out
        // the stale link. The shorter cut, 12 of 16 bytes, lacks the second node's more-word.
        stream s(Bytes(in.begin(), in.begin() + cut), XDR_DECODE, true);
        bool ok = xdr_cell(&s.x, &first);
        EXPECT_EQ(ok, cut == in.size());
        if (ok) {
            ASSERT_NE(first.next, nullptr);
            EXPECT_EQ(first.next->v, 5);
            __zent_xdr_free(as_proc(xdr_cell), &first);
        }
        EXPECT_EQ(first.next, nullptr);
    }
}

TEST(XdrCodec, ListsStopAtTheirLimit) {
    Bytes in;
    for (int i = 0; i < 5; i++)
        in = cat({in, xstr("n"), w((uint32_t)i), w(i < 4)});
    EXPECT_EQ(vdx::rpc::list_limit(), vdx::rpc::kDefaultListLimit);
    vdx::rpc::set_list_limit(5);
    node first;
    EXPECT_TRUE(decode(xdr_node, in, &first, true));
    __zent_xdr_free(as_proc(xdr_node), &first);
    // The limit counts the first node too: five nodes pass with a limit of 5 and fail with 4.
    vdx::rpc::set_list_limit(4);
    EXPECT_FALSE(decode(xdr_node, in, &first, true));
    // The failed decode freed every node it linked and the first's body.
    EXPECT_EQ(first.next, nullptr);
    EXPECT_EQ(first.name, nullptr);
    // Zero restores the default. The limit is not tied to a stream, so leaving 4 in place would
    // affect later tests in the same process.
    vdx::rpc::set_list_limit(0);
    EXPECT_EQ(vdx::rpc::list_limit(), vdx::rpc::kDefaultListLimit);
}

namespace {

// Carries the input to the thread and the results back. The results are read after pthread_join,
// so no lock is needed.
struct deep_job {
    const Bytes *in;
    size_t count = 0;
    bool decoded = false, encoded = false;
};

void *decode_deep(void *arg) {
    auto *job = static_cast<deep_job *>(arg);
    node first;
    job->decoded = decode(xdr_node, *job->in, &first, true);
    for (node *n = &first; job->decoded && n != nullptr; n = n->next)
        job->count++;
    if (job->decoded) {
        // The buffer is exactly as large as the input, so an encoding that is even one word longer
        // fails.
        std::vector<char> buf(job->in->size());
        XDR x;
        __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
        job->encoded = xdr_node(&x, &first) && XDR_GETPOS(&x) == job->in->size() &&
                       memcmp(buf.data(), job->in->data(), buf.size()) == 0;
    }
    // Runs on the small stack as well, so freeing the list must not recurse either.
    __zent_xdr_free(as_proc(xdr_node), &first);
    return nullptr;
}

} // namespace

TEST(XdrCodec, AMillionNodeListNeedsNoStack) {
    const size_t n = 1000000;
    Bytes in;
    in.reserve(n * 12);
    for (size_t i = 0; i < n; i++) {
        // Each node takes 12 bytes: a zero length for an empty name, the value and the more-word.
        // The default list limit has to admit a million nodes, since this test does not raise it.
        Bytes e = cat({w(0), w((uint32_t)i), w(i + 1 < n)});
        in.insert(in.end(), e.begin(), e.end());
    }
    deep_job job{&in};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Far less than a recursive walk would need (tens of bytes a node).
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, decode_deep, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.decoded);
    EXPECT_EQ(job.count, n);
    EXPECT_TRUE(job.encoded);
}

namespace {

struct reply {
    int status;  // 0: ok
    char *text;  // ok arm
    errinfo err; // error arm
};

// Status 0 selects the first lambda, and any other value the second. The arms have separate
// storage here, so a free pass can visit both.
bool_t xdr_reply(XDR *x, reply *r) {
    return status_reply(
        x, &r->status, 0, [r](XDR *y) { return str(r->text, 16).code(y); },
        [r](XDR *y) { return fields(y, word(r->err.code), str(r->err.text, 16)); });
}

struct ureply {
    int status;
    union {
        char *text;
        uint32_t code;
    } u;
};

bool_t xdr_ureply(XDR *x, ureply *r) {
    // The arms share storage, so arms::union_of is needed: the free pass must follow the status,
    // or it would take the number in code for a pointer.
    return status_reply(
        x, &r->status, 0, [r](XDR *y) { return str(r->u.text, 16).code(y); },
        [r](XDR *y) { return word(r->u.code).code(y); }, arms::union_of);
}

} // namespace

TEST(XdrCodec, StatusRepliesPickAndFreeTheirArms) {
    reply r;
    ASSERT_TRUE(decode(xdr_reply, cat({w(0), xstr("fine")}), &r, true));
    EXPECT_STREQ(r.text, "fine");
    // Both arms are freed whatever the status says.
    r.err.text = strdup("stale");
    r.status = 1;
    __zent_xdr_free(as_proc(xdr_reply), &r);
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.err.text, nullptr);

    ASSERT_TRUE(decode(xdr_reply, cat({w(3), w(42), xstr("bad")}), &r, true));
    EXPECT_EQ(r.err.code, 42);
    EXPECT_STREQ(r.err.text, "bad");
    EXPECT_EQ(r.text, nullptr);
    __zent_xdr_free(as_proc(xdr_reply), &r);

    // A failed decode of an arm frees what the arm made.
    EXPECT_FALSE(decode(xdr_reply, cat({w(3), w(42), w(30)}), &r, true));
    EXPECT_EQ(r.err.text, nullptr);

    ureply u;
    ASSERT_TRUE(decode(xdr_ureply, cat({w(0), xstr("union")}), &u, true));
    EXPECT_STREQ(u.u.text, "union");
    __zent_xdr_free(as_proc(xdr_ureply), &u);
    EXPECT_EQ(u.u.text, nullptr);
    // The other arm of a union holds no pointer: freeing leaves it alone.
    ASSERT_TRUE(decode(xdr_ureply, cat({w(1), w(0xABCD)}), &u, true));
    __zent_xdr_free(as_proc(xdr_ureply), &u);
    EXPECT_EQ(u.u.code, 0xABCDu);
}
