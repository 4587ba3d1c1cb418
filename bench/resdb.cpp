// Resource files at 1,000 and 100,000 resources: building the list inside
// one transaction (one create each, one commit) and loading a written file.
// The time per resource must stay flat: the printed ratio of the large size
// to the small one is near 1 when nothing grows quadratically.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>

#include "bench_ref.h"
#include "resdb/resdb.h"
#include "util/ztinit.h"

namespace {

// Filled by ItemReporter while the benchmarks run and read by print_flatness afterwards, under the
// keys 1000 and 100000.
std::map<long, double> g_build, g_load; // size -> seconds per resource

std::string file_of(long n) {
    return vdxbench::scratch_dir() + "/res" + std::to_string(n) + ".res";
}

// A non-null return from resdb_file is an error and ends the program. The caller owns the handle
// and gives it back with resdb_close.
resdb *open_file(const std::string &path) {
    attrlist files = nullptr;
    attrlist_add(&files, path.c_str(), "VDX client");
    resdb *db = nullptr;
    if (resdb_file(files, O_RDWR, 0644, &db) != nullptr)
        abort();
    attrlist_free(files);
    return db;
}

void build(const std::string &path, long n) {
    // Each iteration must start without the file, or it would add to the resources the previous
    // one wrote. On the first run there is nothing to unlink and the failure is ignored.
    unlink(path.c_str());
    resdb *db = open_file(path);
    resdb_btrans(db);
    for (long i = 0; i < n; i++) {
        resource r;
        // attrlist_add extends the list it is given, so res_attrs must start out null.
        memset(&r, 0, sizeof r);
        attrlist_add(&r.res_attrs, "type", "VDX client");
        attrlist_add(&r.res_attrs, "name", ("client" + std::to_string(i)).c_str());
        attrlist_add(&r.res_attrs, "aliases", ("c" + std::to_string(i)).c_str());
        // A second value under the same name: resource 7 gets the aliases c7 and c7.example.
        attrlist_add(&r.res_attrs, "aliases", ("c" + std::to_string(i) + ".example").c_str());
        attrlist_add(&r.res_attrs, "save set", "All");
        if (resdb_create(db, &r) != nullptr)
            abort();
        attrlist_free(r.res_attrs);
    }
    if (resdb_etrans(db) != nullptr)
        abort();
    resdb_close(db);
}

void BM_build(benchmark::State &st) {
    long n = st.range(0);
    std::string path = file_of(n);
    for (auto _ : st)
        build(path, n);
    st.SetItemsProcessed(st.iterations() * n);
}
// Without UseRealTime the rate is taken per second of CPU time, not of elapsed time.
BENCHMARK(BM_build)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_load(benchmark::State &st) {
    long n = st.range(0);
    std::string path = file_of(n);
    // Writing the file stays outside the timed loop, which covers opening and closing.
    build(path, n);
    for (auto _ : st) {
        resdb *db = open_file(path);
        benchmark::DoNotOptimize(db);
        resdb_close(db);
    }
    st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_load)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

class ItemReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            auto it = r.counters.find("items_per_second");
            // A run without a positive rate has no time per resource, and skipping it avoids a
            // division by zero.
            if (it == r.counters.end() || it->second.value <= 0)
                continue;
            std::string name = r.benchmark_name();
            // For "BM_build/1000" this parses "1000"; stol stops at the first character that is
            // not a digit. A rate of 50,000 per second is then stored as 0.00002 s.
            long n = std::stol(name.substr(name.find('/') + 1));
            (name.find("build") != std::string::npos ? g_build : g_load)[n] = 1 / it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_flatness(const char *what, const std::map<long, double> &m) {
    auto small = m.find(1000), large = m.find(100000);
    // A benchmark filter can leave either size out, and then there is no ratio to print.
    if (small == m.end() || large == m.end())
        return;
    printf("%-30s %8.2f us/resource at 1,000   %8.2f us/resource at 100,000   ratio %5.2f\n", what,
           small->second * 1e6, large->second * 1e6, large->second / small->second);
    // The reference is the same work at 1,000: above 1 means 100,000 costs less per resource.
    vdxbench::table_row(std::string(what) + " per resource at 100,000", large->second * 1e6,
                        "the same at 1,000", small->second * 1e6, "us", vdxbench::Better::lower);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string home = vdxbench::scratch_dir();
    find_appdir(home.c_str() + 1);
    mkdir((home + "/tmp").c_str(), 0755);
    ItemReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    printf("\nTime per resource, 100,000 against 1,000 in this run:\n");
    print_flatness("build (creates, one commit)", g_build);
    print_flatness("load (resdb_file)", g_load);
    vdxbench::remove_scratch();
    return 0;
}
