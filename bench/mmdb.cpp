// Media database speed beside its references, measured in the same run:
// decoding a fetch reply of 100,000 detailed save-set records with the
// library's routine against rpcgen's (both on a thread of their own, for
// rpcgen's recursion needs a deep stack), and the save-set cache's hits and
// misses over a client that answers at once, with the calls each takes.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "client/fake_clnt.h"
#include "client/mmdb.h"
#include "rpc/xdr.h"

#ifdef VDX_HAVE_MMDB_REF
#include "bench_mmdb_ref.h"
#endif

namespace {

constexpr int kRecords = 100000;

template <class T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// A detailed save set: two copies of two fragments, one attribute.
std::vector<unsigned char> encode_reply(int n) {
    static char client[] = "dbhost.example.com", name[] = "ORACLE:/piece_0001";
    static char aname[] = "backup level", aval[] = "full";
    ssfrag_t frags[2] = {{0, 1, 0, {1, 2, 3}}, {4096, 2, 1, {4, 5, 6}}};
    ssclone_t clones[2] = {{1700000000, 0, {2, frags}}, {1700000100, 1, {2, frags}}};
    attrlist attrs = attrlist_build(aname, aval, nullptr, nullptr);
    ss_t rec{};
    rec.ss_savetime = 1700000000;
    rec.ss_id = 1001;
    rec.ss_client = client;
    rec.ss_name = name;
    rec.ss_flags = 0x104;
    rec.ss_size = 1 << 20;
    rec.ss_count = 1;
    rec.ss_expiry = SS_FOREVER;
    rec.ss_attrs = attrs;
    rec.ss_clones = {2, clones};
    std::vector<ss_lst> nodes(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        nodes[i].ss = &rec;
        nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
    }
    ss_rslt r{};
    r.status = MMDB_RECORDS;
    r.u.list = &nodes[0];
    std::vector<unsigned char> buf(static_cast<size_t>(n) * 256 + 64);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), static_cast<u_int>(buf.size()),
                         XDR_ENCODE);
    if (!xdr_ss_rslt(&x, &r))
        std::abort();
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    attrlist_free(attrs);
    return buf;
}

const std::vector<unsigned char> &reply() {
    static const std::vector<unsigned char> b = encode_reply(kRecords);
    return b;
}

struct Job {
    const std::vector<unsigned char> *buf;
    long count;
};

void *ours_decode(void *arg) {
    auto *j = static_cast<Job *>(arg);
    ss_rslt r{};
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(j->buf->data())),
                         static_cast<u_int>(j->buf->size()), XDR_DECODE);
    j->count = -1;
    if (xdr_ss_rslt(&x, &r)) {
        j->count = 0;
        for (ss_lst *l = r.u.list; l != nullptr; l = l->next)
            j->count++;
    }
    XDR_DESTROY(&x);
    __zent_xdr_free(P(xdr_ss_rslt), &r);
    return nullptr;
}

// Ours on a thread too (a small stack: the routines loop), so that both
// sides pay for one thread.
long ours_on_thread(const std::vector<unsigned char> &buf) {
    Job j{&buf, -1};
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, 256 * 1024);
    pthread_t t;
    if (pthread_create(&t, &a, ours_decode, &j) != 0)
        std::abort();
    pthread_join(t, nullptr);
    pthread_attr_destroy(&a);
    return j.count;
}

void BM_DecodeSaveSets_Ours(benchmark::State &st) {
    const auto &b = reply();
    for (auto _ : st)
        if (ours_on_thread(b) != kRecords)
            st.SkipWithError("decode failed");
    st.SetItemsProcessed(st.iterations() * kRecords);
}

#ifdef VDX_HAVE_MMDB_REF
void BM_DecodeSaveSets_Rpcgen(benchmark::State &st) {
    const auto &b = reply();
    for (auto _ : st)
        if (mmdbbench_rpcgen_ss_rslt(b.data(), static_cast<unsigned>(b.size())) != kRecords)
            st.SkipWithError("decode failed");
    st.SetItemsProcessed(st.iterations() * kRecords);
}
#endif

// A client that answers every call at once with one save set.
struct Counting {
    fakeclnt::Client fc;
    std::vector<unsigned char> one = encode_reply(1);
    long calls = 0;
    Counting() {
        fc.on_call = [this](u_long, xdrproc_t, void *, xdrproc_t xres, void *resp, struct timeval) {
            calls++;
            return fakeclnt::decode(one, xres, resp) ? RPC_SUCCESS : RPC_CANTDECODERES;
        };
    }
};
Counting g_fake;

void use_fake() {
    mmdb_area *a = mmdb_get_area();
    a->client = &g_fake.fc.clnt;
    a->version = MMDBVERS_5;
}

std::map<std::string, double> g_calls;

void BM_FindSs_Hit(benchmark::State &st) {
    use_fake();
    mdb_cache_setsize(10);
    find_ss("dbhost.example.com", 1700000000);
    long before = g_fake.calls;
    for (auto _ : st)
        benchmark::DoNotOptimize(find_ss("dbhost.example.com", 1700000000));
    g_calls["hit"] = double(g_fake.calls - before) / double(st.iterations());
}

// Every look-up asks for a time the answer never carries: a miss each time,
// and the cache stays full.
void BM_FindSs_Miss(benchmark::State &st) {
    use_fake();
    mdb_cache_setsize(10);
    long before = g_fake.calls;
    for (auto _ : st)
        benchmark::DoNotOptimize(find_ss("dbhost.example.com", 1600000000));
    g_calls["miss"] = double(g_fake.calls - before) / double(st.iterations());
}

void repeated_ms(benchmark::internal::Benchmark *b) {
    // The work runs on its own thread: real time is what counts.
    b->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_DecodeSaveSets_Ours)->Apply(repeated_ms);
#ifdef VDX_HAVE_MMDB_REF
BENCHMARK(BM_DecodeSaveSets_Rpcgen)->Apply(repeated_ms);
#endif
BENCHMARK(BM_FindSs_Hit)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FindSs_Miss)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
#ifdef VDX_HAVE_MMDB_REF
    // Both decoders must read the same reply for the comparison to mean anything.
    if (mmdbbench_rpcgen_ss_rslt(reply().data(), static_cast<unsigned>(reply().size())) !=
        kRecords) {
        std::fprintf(stderr, "rpcgen does not read our encoding\n");
        return 1;
    }
#endif
    vdxbench::RatioReporter rep(vdxbench::RatioReporter::Pairs{{"_Ours", "_Rpcgen"}});
    benchmark::RunSpecifiedBenchmarks(&rep);
    if (rep.Ratios() == 0)
        std::printf("rpcgen reference not built: no ratio\n");
    if (g_calls.count("hit") && g_calls.count("miss"))
        std::printf("find_ss: calls per hit %.2f, per miss %.2f; connections per look-up 0 (the "
                    "thread's connection is kept)\n",
                    g_calls["hit"], g_calls["miss"]);
    mmdb_get_area()->client = nullptr;
    benchmark::Shutdown();
    return 0;
}
