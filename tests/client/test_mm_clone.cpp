// The clone-start, clone recover start and hand-off records against
// rpcgen's routines generated from the stand-in's protocol definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/mm_clone_xdr.h"
#include "client/mmdb_conv.h"
#include "rpc/xdr_codec.h"

#ifdef VDX_HAVE_MM_REF
#include "test_mm_clone_ref.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vdx::rpc::as_proc;

// Encodes into a roomy buffer and cuts it to the length reported, so that comparing vectors also
// compares lengths. A length of 0 is the encoder's sign of failure.
Bytes ref(int fixture) {
    Bytes b(4096);
    size_t n = mmclone_encode(fixture, b.data(), b.size());
    EXPECT_GT(n, 0u) << "fixture " << fixture;
    b.resize(n);
    return b;
}

// The counterpart of ref for the library's own routines. After encoding, the stream position is
// the number of bytes written.
template <class R> Bytes ours(bool_t (*proc)(XDR *, R *), R *r) {
    Bytes b(4096);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), static_cast<u_int>(b.size()),
                         XDR_ENCODE);
    EXPECT_TRUE(proc(&x, r));
    b.resize(XDR_GETPOS(&x));
    return b;
}

TEST(MmCloneWire, EncodersMatchRpcgen) {
    // The first nullptr ends the values of "pool", the second ends the list.
    attrlist two = attrlist_build("pool", "Default", "Other", nullptr, nullptr);
    MM_CLONESTART_args cs = {&two};
    EXPECT_EQ(ours(xdr_MM_CLONESTART_args, &cs), ref(MMCLONE_CLONESTART_ARGS));
    // No list at all, which is a null outer pointer and not a pointer to an empty list.
    MM_CLONESTART_args none = {nullptr};
    EXPECT_EQ(ours(xdr_MM_CLONESTART_args, &none), ref(MMCLONE_CLONESTART_NONE));
    attrlist_free(two);

    rlist_t rl{};
    rl.rl_savetime = 100;
    rl.rl_ssid32 = 7;
    rl.rl_ssid = 7;
    rlist_t *rlp = &rl;
    attrlist pool = attrlist_build("pool", "Default", nullptr, nullptr);
    MM_CRSTART_A_args ca = {&rlp, const_cast<char *>("clone1"), pool};
    EXPECT_EQ(ours(xdr_MM_CRSTART_A_args, &ca), ref(MMCLONE_CRSTART_A_ARGS));
    attrlist_free(pool);
}

TEST(MmCloneWire, HandOffBothWays) {
    MM_HANDOFF_args a{};
    ssid5_to_ssid6(7, &a.ssid);
    a.cmd = 3;
    // 2^40 + 5 does not fit in 32 bits, so a cut value or swapped halves would change the bytes.
    a.info = {1, 2, (1ull << 40) + 5, 9};
    Bytes mine = ours(xdr_MM_HANDOFF_args, &a);
    Bytes tail = ref(MMCLONE_HANDOFF_TAIL);
    ASSERT_GT(mine.size(), tail.size());
    // The reference holds only what follows the id, so just the end of the message is compared.
    // The id is covered below, where rpcgen's routines must decode the whole message and encode it
    // to the same bytes.
    EXPECT_EQ(Bytes(mine.end() - static_cast<long>(tail.size()), mine.end()), tail);
    Bytes again(4096);
    size_t n = mmclone_recode_handoff(mine.data(), mine.size(), again.data(), again.size());
    again.resize(n);
    EXPECT_EQ(again, mine);

    Bytes reply = ref(MMCLONE_HANDOFF_OK);
    mm_handoff_reply r{};
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(reply.data()),
                         static_cast<u_int>(reply.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_mm_handoff_reply(&x, &r));
    EXPECT_EQ(r.status, MM_OK);
    EXPECT_EQ(r.info.w1, 1u);
    EXPECT_EQ(r.info.n1, (1ull << 40) + 5);
    EXPECT_EQ(r.info.n2, 9u);
    EXPECT_EQ(ours(xdr_mm_handoff_reply, &r), reply);
    // A status outside the three known fails.
    Bytes bad = reply;
    // XDR sends the status first, as four bytes with the highest in front, so byte 3 is its
    // lowest.
    bad[3] = 7;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(bad.data()), static_cast<u_int>(bad.size()),
                         XDR_DECODE);
    EXPECT_FALSE(xdr_mm_handoff_reply(&x, &r));
}

} // namespace
#endif
