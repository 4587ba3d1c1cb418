// vdxlib_init plus vdx_findserver against the stand-in server (port ranges
// from its execution daemon, the server daemon found on this host), per
// call, beside as many libtirpc connect-and-NULL round trips as the pair
// opens connections, in the same run. No call may sleep when the server
// answers: the sleeps are counted.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "client/findserver.h"
#include "client/vdxports.h"
#include "rpc/pmap.h"
#include "util/hostid.h"
#include "util/ztinit.h"

#include "bench_ref.h"

#ifdef VDX_BENCH_STANDIN
#include "standin/server/helper/standin_proc.h"

extern "C" int ref_connect_null(unsigned short port, unsigned long prog, unsigned long vers);

namespace {

vdx_standin::Server g_srv;
unsigned long g_sleeps = 0;
double g_ours = 0, g_ref = 0;
double g_conns = 0;

void count_sleep(unsigned long) {
    g_sleeps++;
}

int getports() {
    std::ifstream log(g_srv.log_file());
    std::string line;
    int n = 0;
    while (std::getline(log, line))
        n += line.find("GETPORT") != std::string::npos;
    return n;
}

void BM_init_and_findserver(benchmark::State &st) {
    int before = getports();
    for (auto _ : st) {
        vdxlib_init(getlocalhost());
        char *s = vdx_findserver(getlocalhost(), nullptr, 0);
        benchmark::DoNotOptimize(s);
        free(s);
    }
    // Each client looks its program up on a connection of its own, then
    // connects to the program.
    g_conns = 2.0 * (getports() - before) / double(st.iterations());
    st.counters["connections"] = g_conns;
    st.counters["sleeps"] = double(g_sleeps);
    g_ours = st.iterations() > 0 ? 1 : 0;
}
BENCHMARK(BM_init_and_findserver)->Unit(benchmark::kMicrosecond);

void BM_tirpc_connect_null(benchmark::State &st) {
    unsigned short pm = g_srv.pmap_port();
    int per = g_conns > 0 ? int(g_conns + 0.5) : 4;
    for (auto _ : st)
        for (int i = 0; i < per; i++)
            if (ref_connect_null(pm, 100000, 2) != 0)
                st.SkipWithError("libtirpc call failed");
    st.counters["connections"] = per;
}
BENCHMARK(BM_tirpc_connect_null)->Unit(benchmark::kMicrosecond);

class TimeReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            double t = r.GetAdjustedRealTime();
            if (r.benchmark_name().find("tirpc") != std::string::npos)
                g_ref = t;
            else
                g_ours = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    vdx_standin::Options o;
    o.args = {"--verbose", "--resource",
              "type=VDX system port ranges;service ports=7937-9936;connection ports=10001-30000"};
    std::string why;
    if (!g_srv.start(o, &why)) {
        fprintf(stderr, "stand-in: %s\n", why.c_str());
        return 1;
    }
    rpc_pmap_ports[0] = rpc_pmap_ports[1] = g_srv.pmap_port();
    zt_set_sleep_hook(count_sleep);
    TimeReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    printf("\nvdxlib_init + vdx_findserver: %.1f us per call, %.1f connections, %lu sleeps;\n"
           "libtirpc connect + NULL x %d: %.1f us; ratio (ours / libtirpc) %.2f\n",
           g_ours, g_conns, g_sleeps, int(g_conns + 0.5), g_ref, g_ref > 0 ? g_ours / g_ref : 0);
    vdxbench::table_row("vdxlib_init + vdx_findserver", g_ours, "libtirpc connect+NULL", g_ref,
                        "us", vdxbench::Better::lower);
    g_srv.stop();
    return 0;
}

#else
int main() {
    fprintf(stderr, "built without the stand-in server\n");
    return 1;
}
#endif
