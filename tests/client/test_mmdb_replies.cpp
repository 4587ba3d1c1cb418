// The media database client on bad replies (a fake client with canned
// replies, and a server that closes in the middle of one), and the list
// helpers that need no server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/fake_clnt.h"
#include "client/mmdb.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// A client whose calls decode canned replies, one per procedure.
struct Fake {
    fakeclnt::Client fc;
    CLIENT &clnt = fc.clnt;
    std::map<u_long, Bytes> replies;
    std::map<u_long, enum clnt_stat> fail; // the status a call returns instead
    std::vector<u_long> calls;
    Fake() {
        fc.on_call = [this](u_long proc, xdrproc_t, void *, xdrproc_t xres, void *resp,
                            struct timeval) {
            calls.push_back(proc);
            if (auto it = fail.find(proc); it != fail.end())
                return it->second;
            // The stub frees what decoded when the call fails.
            return fakeclnt::decode(replies[proc], xres, resp) ? RPC_SUCCESS : RPC_CANTDECODERES;
        };
    }
};

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}
void putstr(Bytes &b, const std::string &s) {
    put32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    while (b.size() % 4)
        b.push_back(0);
}

// A version-5 save-set record on the wire up to its copies' count.
Bytes ss_head(uint32_t ssid) {
    Bytes b;
    for (uint32_t w : {0u, 1700000000u, ssid, 0u})
        put32(b, w);
    putstr(b, "dbhost");
    putstr(b, "piece");
    for (uint32_t w : {0u, 0x104u, 4096u, 1u, 0x7FFFFFFFu})
        put32(b, w);
    put32(b, 0); // no attributes
    return b;
}

// status 2, a list of one record, no copies, end of list.
Bytes one_ss(uint32_t ssid) {
    Bytes b;
    put32(b, MMDB_RECORDS);
    put32(b, 1);
    put32(b, 1);
    Bytes r = ss_head(ssid);
    b.insert(b.end(), r.begin(), r.end());
    put32(b, 0); // no copies
    put32(b, 0); // no more
    return b;
}

class MmdbReplies : public ::testing::Test {
  protected:
    void SetUp() override {
        mmdb_area *a = mmdb_get_area();
        a->client = &f.clnt;
        a->version = 5;
    }
    void TearDown() override {
        mmdb_get_area()->client = nullptr;
        mdb_cache_setsize(0);
    }
    Fake f;
};

TEST_F(MmdbReplies, GoodReplyIsTakenApart) {
    f.replies[MMDB_FETCHSS_ID_5] = one_ss(42);
    ss_t *s = fetchss_id(42, FALSE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ss_id, 42u);
    EXPECT_STREQ(s->ss_client, "dbhost");
    __zent_xdr_free_pointer(P(xdr_ss_t), s);
}

// Each bad reply: null, the error the kind of query records, the connection
// kept, nothing leaked (the sanitizer build).
TEST_F(MmdbReplies, BadRepliesGiveTheQueryError) {
    Bytes wrong_status;
    put32(wrong_status, 1);
    put32(wrong_status, 55002);
    putstr(wrong_status, "no such thing");
    Bytes truncated = one_ss(42);
    truncated.resize(truncated.size() - 20);
    Bytes too_many = one_ss(42);
    too_many.resize(too_many.size() - 8);
    put32(too_many, 0x40000000); // copies claimed, none there
    put32(too_many, 0);
    Bytes long_text = one_ss(42);
    long_text.resize(12 + 16);
    put32(long_text, 0x7FFFFFF0); // a client name longer than the record
    struct Case {
        const char *what;
        Bytes reply;
        int type, number; // of the kept error
    } cases[] = {
        {"status other than 2", wrong_status, 0, -1},
        {"truncated list", truncated, ERR_TYPE_RPC, RPC_CANTDECODERES},
        {"more copies than bytes", too_many, ERR_TYPE_RPC, RPC_CANTDECODERES},
        {"string past the record", long_text, ERR_TYPE_RPC, RPC_CANTDECODERES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        f.replies[MMDB_FETCHSS_ID_5] = c.reply;
        EXPECT_EQ(fetchss_id(42, TRUE), nullptr);
        errinfo *e = mmdb_get_error();
        ASSERT_NE(e, nullptr);
        if (c.number == -1) {
            EXPECT_EQ(e->code, -1);
            EXPECT_STREQ(e->text, "media database query error");
        } else {
            EXPECT_EQ(ERR_TYPE(e->code), c.type);
            EXPECT_EQ(ERR_NUMBER(e->code), c.number);
        }
        EXPECT_EQ(mmdb_get_area()->client, &f.clnt);
        // A delete whose look-up fails this way reports an error and sends nothing.
        f.calls.clear();
        EXPECT_NE(delete_ss(42), nullptr);
        EXPECT_EQ(f.calls, (std::vector<u_long>{MMDB_FETCHSS_ID_5}));
    }
}

// Version-6 strings have no bound of their own: a length past the bytes of
// the reply is refused before anything that size is allocated.
TEST_F(MmdbReplies, VersionSixStringPastTheReply) {
    mmdb_get_area()->version = 6;
    Bytes b;
    for (uint32_t w : {uint32_t(MMDB_RECORDS), 1u, 1u})
        put32(b, w);
    for (int i = 0; i < 1 + 5 + 5 + 8 + 5; i++) // flags, two ids, four times, an id
        put32(b, 0);
    put32(b, 0xFFFFFFF0u); // the client name
    b.resize(b.size() + 64);
    f.replies[MMDB_FETCHSS6_ID_6] = b;
    ztui_t id{};
    id.ztui_type = 1;
    id.ztui_private = 7;
    EXPECT_EQ(fetchss6_id(&id, FALSE), nullptr);
    errinfo *e = mmdb_get_error();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_NUMBER(e->code), RPC_CANTDECODERES);
}

TEST_F(MmdbReplies, VolumeQueriesRecordOnlyWhatTheyShould) {
    f.fail[MMDB_FETCHVOL_ID_5] = RPC_TIMEDOUT;
    EXPECT_EQ(fetchvol_id(1, FALSE), nullptr);
    EXPECT_EQ(mmdb_get_error(), nullptr) << "a failed volume call records nothing";
    f.fail[MMDB_FETCHVOL_LOCATION_5] = RPC_PROCUNAVAIL;
    EXPECT_EQ(fetchvol_location("vault", FALSE), nullptr);
    EXPECT_EQ(mmdb_get_error(), nullptr);
    f.fail[MMDB_FETCHVOL_LOCATION_5] = RPC_TIMEDOUT;
    EXPECT_EQ(fetchvol_location("vault", FALSE), nullptr);
    errinfo *e = mmdb_get_error();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_NUMBER(e->code), RPC_TIMEDOUT);
}

// The text of an error carried in a reply is never a format.
TEST_F(MmdbReplies, CarriedErrorTextIsLiteral) {
    Bytes b;
    put32(b, 55001);
    putstr(b, "refused %s%n%x");
    f.replies[MMDB_UPDATE_SS_5] = b;
    ss_t ss{};
    errinfo *e = update_ss(&ss);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55001);
    EXPECT_STREQ(e->text, "refused %s%n%x");
    EXPECT_EQ(mmdb_get_area()->client, nullptr) << "an update error drops the connection";
}

// A server that sends half a reply and closes.
TEST(MmdbReplyStream, ServerClosingMidReplyIsAnRpcError) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ls, 0);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    ASSERT_EQ(getsockname(ls, reinterpret_cast<sockaddr *>(&sin), &len), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    std::thread server([ls] {
        int c = accept(ls, nullptr, nullptr);
        if (c < 0)
            return;
        unsigned char req[512];
        ssize_t n = read(c, req, sizeof req);
        if (n >= 8) {
            Bytes b;
            Bytes body;
            body.insert(body.end(), req + 4, req + 8); // the call's xid
            for (uint32_t w : {1u, 0u, 0u, 0u, 0u, 2u, 1u, 1u})
                put32(body, w);
            Bytes r = ss_head(42);
            body.insert(body.end(), r.begin(), r.begin() + 20);
            put32(b, 0x80000000u | 400u); // claims more than it sends
            b.insert(b.end(), body.begin(), body.end());
            (void)!write(c, b.data(), b.size());
        }
        close(c);
    });
    int sock = -1;
    CLIENT *c = __zent_clnttcp_create(&sin, MMDBPROG, MMDBVERS_5, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    mmdb_area *a = mmdb_get_area();
    a->client = c;
    a->version = 5;
    EXPECT_EQ(fetchss_id(42, TRUE), nullptr);
    errinfo *e = mmdb_get_error();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RPC);
    server.join();
    close(ls);
    mmdb_deactivate();
    EXPECT_EQ(a->client, nullptr);
}

// A reply of a million save sets taken apart, sorted, filtered and freed on
// a 256 KB stack: nothing on the way recurses over the list.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kHuge = 100000; // the sanitizer's memory cost per record is high
#else
constexpr int kHuge = 1000000;
#endif

void *huge_reply(void *arg) {
    auto *reply = static_cast<Bytes *>(arg);
    fakeclnt::Client fc;
    fc.on_call = [reply](u_long, xdrproc_t, void *, xdrproc_t xres, void *res, struct timeval) {
        return fakeclnt::decode(*reply, xres, res) ? RPC_SUCCESS : RPC_CANTDECODERES;
    };
    mmdb_area *a = mmdb_get_area();
    a->client = &fc.clnt;
    a->version = 5;
    long n = -1;
    if (ss_lst *l = fetchss_name(TRUE, "", "", 0, 0, FALSE); l != nullptr) {
        ss_t **sorted = nullptr;
        n = ss_sortbydate(l, &sorted);
        if (n != kHuge || sorted[0]->ss_savetime != 0 || sorted[n - 1]->ss_savetime != kHuge - 1)
            n = -2;
        free(sorted);
        ss_lst *odd = filteroddities(&l, MMDB_ODD_CLIENTID);
        for (ss_lst *p : {odd, l}) {
            __zent_xdr_free(P(xdr_ss_lst), p);
            free(p);
        }
    }
    a->client = nullptr;
    return reinterpret_cast<void *>(n);
}

TEST(MmdbReplyStream, MillionRecordsOnASmallStack) {
    Bytes reply;
    reply.reserve(static_cast<size_t>(kHuge) * 60 + 16);
    put32(reply, MMDB_RECORDS);
    put32(reply, 1);
    for (int i = 0; i < kHuge; i++) {
        put32(reply, 1);
        // Saved in descending time; every other record has a client id.
        for (uint32_t w : {0u, static_cast<uint32_t>(kHuge - 1 - i), 1u, i & 1u, 0u, 0u, 0u, 0u, 0u,
                           0u, 0u, 0u, 0u})
            put32(reply, w);
        put32(reply, i + 1 < kHuge);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, huge_reply, &reply), 0);
    void *res = nullptr;
    pthread_join(t, &res);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(reinterpret_cast<long>(res), kHuge);
}

/* ---- list helpers ---- */

struct Rec {
    long level;
    u_long flags;
    time_t expiry;
    nulong_t clientid;
    time_t savetime;
};

// A list built from records; freed with the XDR free pass like a decoded one.
ss_lst *make_list(const std::vector<Rec> &recs) {
    ss_lst *head = nullptr, **tail = &head;
    for (const Rec &r : recs) {
        auto *n = static_cast<ss_lst *>(calloc(1, sizeof(ss_lst)));
        n->ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        n->ss->ss_level = r.level;
        n->ss->ss_flags = r.flags;
        n->ss->ss_expiry = r.expiry;
        n->ss->ss_clientid = r.clientid;
        n->ss->ss_savetime = r.savetime;
        *tail = n;
        tail = &n->next;
    }
    return head;
}
std::vector<time_t> times_of(ss_lst *l) {
    std::vector<time_t> v;
    for (; l != nullptr; l = l->next)
        v.push_back(l->ss->ss_savetime);
    return v;
}
void drop(ss_lst *l) {
    if (l != nullptr) {
        __zent_xdr_free(P(xdr_ss_lst), l);
        free(l);
    }
}

TEST(MmdbLists, FilterOdditiesTakesOutWhatTheBitsSelect) {
    // Records are told apart by their save time.
    const std::vector<Rec> recs = {
        {-2, 0, 100, 0, 1},                         // level -2
        {5, 0, 100, 0, 2},                          // plain
        {-3, 0, SS_FOREVER, 0, 3},                  // level -3, forever
        {1, 0, SS_FOREVER, 0, 4},                   // forever
        {1, 0, 100, 7, 5},                          // a client id
        {1, SSF_ABORTED | SSF_COMPLETE, 100, 0, 6}, // aborted and complete
        {1, SSF_ABORTED, 100, 0, 7},                // aborted only
        {-2, 0, 100, 0, 8},                         // level -2 again
    };
    struct Case {
        int filter;
        std::vector<time_t> out, left;
    } cases[] = {
        {0, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {MMDB_ODD_LEVEL_M2, {8, 1}, {2, 3, 4, 5, 6, 7}},
        {MMDB_ODD_LEVEL_M3, {3}, {1, 2, 4, 5, 6, 7, 8}},
        {MMDB_ODD_FOREVER, {4}, {1, 2, 3, 5, 6, 7, 8}},
        {MMDB_ODD_CLIENTID, {5}, {1, 2, 3, 4, 6, 7, 8}},
        {MMDB_ODD_ABORTED, {6}, {1, 2, 3, 4, 5, 7, 8}},
        {0x1F, {8, 6, 5, 4, 3, 1}, {2, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        ss_lst *head = make_list(recs);
        ss_lst *out = filteroddities(&head, c.filter);
        EXPECT_EQ(times_of(out), c.out);
        EXPECT_EQ(times_of(head), c.left);
        drop(out);
        drop(head);
    }
}

TEST(MmdbLists, SortByDateKeepsEqualTimesAndTheList) {
    ss_lst *l = make_list({{0, 0, 0, 0, 30}, {0, 0, 0, 0, 10}, {0, 0, 0, 0, 20}, {0, 0, 0, 0, 10}});
    ss_t **arr = nullptr;
    ASSERT_EQ(ss_sortbydate(l, &arr), 4);
    std::vector<time_t> sorted;
    for (int i = 0; i < 4; i++)
        sorted.push_back(arr[i]->ss_savetime);
    EXPECT_EQ(sorted, (std::vector<time_t>{10, 10, 20, 30}));
    EXPECT_EQ(times_of(l), (std::vector<time_t>{30, 10, 20, 10}));
    free(arr);
    drop(l);
    arr = reinterpret_cast<ss_t **>(&l);
    EXPECT_EQ(ss_sortbydate(nullptr, &arr), 0);
    EXPECT_EQ(arr, nullptr);
}

} // namespace
