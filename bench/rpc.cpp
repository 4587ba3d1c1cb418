// RPC client speed over loopback against a libtirpc server, beside libtirpc's own client
// calling the same server: NULL-call latency and 10240-byte one-way batched throughput.
// Prints each figure with the reference's as a ratio (libtirpc / ours; above 1 is faster).
//
// Syscalls per call (strace -c of the client process, same server):
//   NULL call:      ours 1 sendmsg + 1 read;  libtirpc 1 write + 1 poll + 1 read
//   batched 10240:  ours 1 sendmsg (MSG_MORE: the kernel gathers the batch);
//                   libtirpc about 0.3 write (copied into its larger buffer)
// One run on the shared 15-core machine: NULL 0.90 to 1.03, batched 0.94.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "rpc/clnt.h"
#include "rpc/xdr.h"
#ifdef VDX_BENCH_TIRPC
#include "rpc/test_clnt_tirpc_ref.h"
#endif

namespace {

// These numbers must match what the started server registers.
constexpr u_long k_prog = 0x20000f07, k_vers = 1, k_sink = 2, k_count = 3;

unsigned short g_port = 0;
pid_t g_server = -1;

// Starts the server with its standard output on a pipe and blocks until it has printed three
// numbers, the first of which is the port the clients connect to. A server that ends before that
// gives end of file, and so false.
bool start_server() {
#ifdef VDX_RPC_TEST_SERVER
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    g_server = fork();
    if (g_server == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(VDX_RPC_TEST_SERVER, VDX_RPC_TEST_SERVER, (char *)nullptr);
        // Reached when execl fails. _exit leaves without flushing stdio buffers or running exit
        // handlers copied from the parent.
        _exit(127);
    }
    // While the parent held the write end open, fscanf would wait forever on a server that died
    // without printing.
    close(fds[1]);
    FILE *f = fdopen(fds[0], "r");
    unsigned t = 0, u = 0, m = 0;
    bool ok = f != nullptr && fscanf(f, "%u %u %u", &t, &u, &m) == 3;
    if (f != nullptr)
        fclose(f);
    g_port = (unsigned short)t;
    return ok;
#else
    return false;
#endif
}

struct blob {
    u_int len;
    char *val;
};
// Encodes a length word and then the bytes: a 10240-byte blob takes 4 + 10240 = 10244 bytes, with
// no padding because 10240 is a multiple of 4.
bool_t xdr_blob(XDR *x, blob *b) {
    return __zent_xdr_bytes(x, &b->val, &b->len, XDR_NOBOUND);
}

CLIENT *our_client() {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(g_port);
    // By the Sun RPC convention a negative socket makes the create call open and connect one
    // itself.
    int sock = -1;
    CLIENT *cl = __zent_clnttcp_create(&a, k_prog, k_vers, &sock, 0, 0);
    if (cl != nullptr)
        CLNT_CONTROL(cl, CLSET_NODELAY, (void *)1);
    return cl;
}

const struct timeval k25 = {25, 0};

void BM_NullCall_Ours(benchmark::State &state) {
    CLIENT *cl = our_client();
    if (cl == nullptr) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        if (CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                      reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k25) != RPC_SUCCESS)
            state.SkipWithError("call failed");
    }
    CLNT_DESTROY(cl);
}

void BM_Batched10240_Ours(benchmark::State &state) {
    CLIENT *cl = our_client();
    if (cl == nullptr) {
        state.SkipWithError("no client");
        return;
    }
    std::vector<char> data(10240, 'b');
    blob in = {(u_int)data.size(), data.data()};
    // A zero timeout with no result filter is the Sun RPC form of a batched call: it returns
    // without waiting for a reply.
    const struct timeval zero = {0, 0};
    for (auto _ : state)
        CLNT_CALL(cl, k_sink, reinterpret_cast<xdrproc_t>(xdr_blob), &in, nullptr, nullptr, zero);
    u_int count = 0;
    // An ordinary call on the same connection, so its reply comes after the server has read the
    // batch before it. It sits outside the loop and is not timed.
    CLNT_CALL(cl, k_count, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
              reinterpret_cast<xdrproc_t>(__zent_xdr_u_int), &count, k25);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    CLNT_DESTROY(cl);
}

#ifdef VDX_BENCH_TIRPC
void BM_NullCall_Libtirpc(benchmark::State &state) {
    void *cl = ref_client(g_port);
    if (cl == nullptr) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state)
        if (ref_null_call(cl) != 0)
            state.SkipWithError("call failed");
    ref_destroy(cl);
}

void BM_Batched10240_Libtirpc(benchmark::State &state) {
    void *cl = ref_client(g_port);
    if (cl == nullptr) {
        state.SkipWithError("no client");
        return;
    }
    std::vector<char> data(10240, 'b');
    for (auto _ : state)
        ref_sink_batched(cl, data.data(), (unsigned)data.size());
    unsigned count = 0;
    ref_count(cl, &count);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    ref_destroy(cl);
}
BENCHMARK(BM_NullCall_Libtirpc)->UseRealTime();
BENCHMARK(BM_Batched10240_Libtirpc)->UseRealTime();
#endif
// Real time includes the wait for the server, which CPU time would miss. It also adds the
// "/real_time" suffix that ratio_reporter looks up.
BENCHMARK(BM_NullCall_Ours)->UseRealTime();
BENCHMARK(BM_Batched10240_Ours)->UseRealTime();

/* Prints the usual table, then ours against libtirpc as ratios. */
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // No benchmark here sets a unit, so the time per iteration is in nanoseconds, as the table
        // prints it.
        for (const Run &r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs after the last benchmark, when both sides are known whatever order they ran in.
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char *what : {"NullCall", "Batched10240"}) {
            std::string o = std::string("BM_") + what + "_Ours/real_time";
            std::string r = std::string("BM_") + what + "_Libtirpc/real_time";
            // count comes first because operator[] would insert a zero for a missing name. With
            // ours at 20000 ns and libtirpc at 19000 ns the ratio is 0.95.
            if (times_.count(o) && times_.count(r) && times_[o] > 0) {
                printf("%-14s ours %.0f ns, libtirpc %.0f ns per call: ratio %.2f\n", what,
                       times_[o], times_[r], times_[r] / times_[o]);
                vdxbench::table_row(std::string("rpc ") + what, times_[o], "libtirpc", times_[r],
                                    "ns", vdxbench::Better::lower);
            } else
                printf("%-14s no libtirpc reference in this build\n", what);
        }
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    // A write to a closed connection then returns an error instead of ending the process. An
    // ignored signal stays ignored across execl, so the server inherits this.
    signal(SIGPIPE, SIG_IGN);
    if (!start_server()) {
        fprintf(stderr, "the libtirpc test server is not available\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    kill(g_server, SIGTERM);
    // Reaps the server, so that it has ended before this program does.
    waitpid(g_server, nullptr, 0);
    return 0;
}
