// The media manager's chunk-area calls over a client that records them: the
// procedure, the call style, the arguments on the wire and what a reply or a
// failed call becomes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/isave.h"
#include "client/mm.h"
#include "client/vdxsess.h"
#include "fake_clnt.h"

namespace {

// One recorded call. has_reply tells whether a result routine was passed, not whether a reply
// came, and args holds the encoded arguments as 32-bit words.
struct Seen {
    u_long proc;
    bool has_reply, zero_timeout;
    std::vector<uint32_t> args;
};

// Encodes the arguments as they would be sent and reads them back as words, highest byte first: 00
// 00 0F A0 becomes 4000. The casts to unsigned char keep bytes above 0x7F from being
// sign-extended. If encoding fails the result is empty.
std::vector<uint32_t> encoded(xdrproc_t xargs, void *args) {
    std::vector<char> buf(4096);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    std::vector<uint32_t> out;
    if (xdr_call(xargs, &x, args))
        for (u_int i = 0; i < XDR_GETPOS(&x); i += 4)
            out.push_back(static_cast<uint32_t>(static_cast<unsigned char>(buf[i])) << 24 |
                          static_cast<unsigned char>(buf[i + 1]) << 16 |
                          static_cast<unsigned char>(buf[i + 2]) << 8 |
                          static_cast<unsigned char>(buf[i + 3]));
    XDR_DESTROY(&x);
    return out;
}

struct Fixture {
    fakeclnt::Client fake;
    mm_handle h{};
    std::vector<Seen> seen;
    // Tests set answer and reply before a call: the status the client returns, and the bytes
    // decoded into the caller's result.
    enum clnt_stat answer = RPC_SUCCESS;
    std::vector<unsigned char> reply;
    Fixture() {
        h.client = &fake.clnt;
        h.version = 5;
        // The callback holds this, so a Fixture must stay where it was built and not be copied or
        // moved.
        fake.on_call = [this](u_long proc, xdrproc_t xargs, void *args, xdrproc_t xres, void *res,
                              struct timeval tv) {
            // The arguments are encoded during the call, since the pointer belongs to the caller
            // and may not outlive it.
            seen.push_back(
                {proc, xres != nullptr, tv.tv_sec == 0 && tv.tv_usec == 0, encoded(xargs, args)});
            // A reply is decoded only for a successful call that has somewhere to put it. With
            // reply empty the result is left untouched and the call still succeeds.
            if (answer == RPC_SUCCESS && xres != nullptr && res != nullptr && !reply.empty() &&
                !fakeclnt::decode(reply, xres, res))
                return RPC_CANTDECODERES;
            return answer;
        };
    }
};

std::vector<unsigned char> bytes(std::initializer_list<uint32_t> ws, const std::string &tail = "") {
    std::vector<unsigned char> b;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(w >> s));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A set-up reply: the name, the size, header offset 0, lock offset 256,
// mark length 64.
std::vector<unsigned char> setup_reply(const std::string &name, uint32_t size) {
    // XDR pads strings with zeros to a multiple of four: "x" gets three, while "sysv" gets none
    // because of the outer remainder.
    std::string padded = name + std::string((4 - name.size() % 4) % 4, '\0');
    auto b = bytes({static_cast<uint32_t>(name.size())}, padded);
    auto rest = bytes({size, 0, 256, 64});
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(MmImmediate, DescriptorsAreSentAtOnceOrBatched) {
    Fixture f;
    ichunk_t c[2] = {{0, 1, 32, 64}, {ICHUNK_DATA, 1, 112, 4000}};
    ASSERT_EQ(mm_ichunk(&f.h, 9, 2, c), nullptr);
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_EQ(f.seen[0].proc, 17u);
    EXPECT_TRUE(f.seen[0].has_reply) << "send-only: the void reply routine";
    EXPECT_TRUE(f.seen[0].zero_timeout);
    EXPECT_EQ(f.seen[0].args,
              (std::vector<uint32_t>{9, 2, 0, 1, 32, 64, ICHUNK_DATA, 1, 112, 4000}));
    ASSERT_EQ(mm_one_ichunk(&f.h, 9, &c[1]), nullptr);
    EXPECT_EQ(f.seen[1].proc, 27u);
    EXPECT_FALSE(f.seen[1].has_reply) << "batched: no reply routine";
    EXPECT_TRUE(f.seen[1].zero_timeout);
    EXPECT_EQ(f.seen[1].args, (std::vector<uint32_t>{9, ICHUNK_DATA, 1, 112, 4000}));

    // With a zero timeout nobody waits for an answer, so a timeout is the normal outcome and must
    // not be reported as an error. A failure to send must be.
    f.answer = RPC_TIMEDOUT; // what a send-only call gets back
    EXPECT_EQ(mm_ichunk(&f.h, 9, 2, c), nullptr);
    f.answer = RPC_CANTSEND;
    errinfo *e = mm_ichunk(&f.h, 9, 2, c);
    ASSERT_NE(e, nullptr);
    // The last three decimal digits of the code carry the RPC status.
    EXPECT_EQ(e->code % 1000, RPC_CANTSEND);
    EXPECT_NE(mm_one_ichunk(&f.h, 9, &c[0]), nullptr);
    // A handle without a client and a null handle both give an error instead of a call.
    mm_handle none{};
    EXPECT_NE(mm_ichunk(&none, 9, 2, c), nullptr);
    EXPECT_NE(mm_one_ichunk(nullptr, 9, &c[0]), nullptr);
}

TEST(MmImmediate, ASetUpWithoutANameOrSizeIsRefused) {
    struct Case {
        const char *what;
        std::vector<unsigned char> reply;
        bool ok;
    } cases[] = {
        {"an area", setup_reply("sysv:semid 7", 4096), true},
        {"empty name", setup_reply("", 4096), false},
        {"size 0", setup_reply("sysv", 0), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.reply = c.reply;
        ichunk_setup_results r;
        // Filled with a pattern so that the null name expected after a refusal must have been
        // written by the call, not left over from a zeroed record.
        std::memset(&r, 0xA5, sizeof r);
        errinfo *e = mm_ichunk_setup(&f.h, 0x80000017u, &r);
        ASSERT_EQ(f.seen.size(), 1u);
        EXPECT_EQ(f.seen[0].proc, 16u);
        EXPECT_EQ(f.seen[0].args, (std::vector<uint32_t>{0x80000017u, 0x06148006u}));
        EXPECT_EQ(e == nullptr, c.ok);
        if (c.ok) {
            EXPECT_STREQ(r.name, "sysv:semid 7");
            // Of the four numbers in setup_reply, the third (256) arrives in maparg and the fourth
            // (64) in kept.
            EXPECT_EQ(r.maparg, 256u);
            EXPECT_EQ(r.kept, 64u);
            // Decoding allocated the name, so an accepted result has to be freed by the caller.
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_setup_results), &r);
        } else {
            EXPECT_EQ(e->code % 1000, RPC_CANTDECODEARGS);
            EXPECT_EQ(r.name, nullptr) << "the reply is freed";
        }
    }
}

TEST(MmImmediate, OnlyAMediaManagerOnThisHostIsAskedForAnArea) {
    Recv_immediate = 1;
    Fixture f;
    // The .invalid domain is reserved and never resolves, so this name cannot turn out to be the
    // local host.
    char elsewhere[] = "no-such-host.invalid";
    f.h.host = elsewhere;
    mmretrieve_reply r{};
    EXPECT_EQ(immediate_retrieve(41, &f.h, &r), nullptr);
    ichunk_setup_results area{};
    EXPECT_EQ(mm_iclone_setup(&f.h, &area), 0);
    // The refusal must come before any call is sent, not from a reply.
    EXPECT_TRUE(f.seen.empty());

    // On this host: an empty answer to the set-up means no immediate form.
    f.h.host = nullptr;
    // The set-up call itself succeeds here; the empty name and size 0 are what rule out the
    // immediate form, so procedure 25 is not called.
    f.reply = setup_reply("", 0);
    EXPECT_EQ(immediate_retrieve(41, &f.h, &r), nullptr);
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_EQ(f.seen[0].proc, 24u);
    EXPECT_EQ(f.seen[0].args, (std::vector<uint32_t>{41, 0x06148006u}));

    f.seen.clear();
    // With a usable area the set-up is followed by the retrieve itself, which carries only the 41.
    f.reply = setup_reply("x", 4096);
    EXPECT_NE(immediate_retrieve(41, &f.h, &r), nullptr);
    ASSERT_EQ(f.seen.size(), 2u);
    EXPECT_EQ(f.seen[1].proc, 25u);
    EXPECT_EQ(f.seen[1].args, (std::vector<uint32_t>{41}));

    f.seen.clear();
    // Host and reply are still the ones that just worked, so the missing calls can only be due to
    // the switch.
    Recv_immediate = 0;
    EXPECT_EQ(immediate_retrieve(41, &f.h, &r), nullptr);
    EXPECT_TRUE(f.seen.empty());
}

} // namespace
