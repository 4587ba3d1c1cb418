// The road of a backup piece through the SBT 2.0 entries into the stand-in
// backup server and back: backup and restore of a 1 GiB piece in blocks of
// 256 KiB and 1 MiB, without wrappers and with the checksum, beside raw
// loopback TCP written 10240 bytes at a time in the same run (MB/s and the
// ratio; goals 0.7 without wrappers, 0.6 with the checksum), CPU seconds per
// GB, and the peak resident size after a small piece and after all of them
// (flat: within 16 MB). Open plus close of an empty piece beside as many
// libtirpc connect-and-NULL round trips as the open and close make
// connections (counted with strace).
//
// Runs on a shared 15-core machine, 1 GiB pieces: backup 0.47 to 0.68 of raw
// TCP (0.35 to 0.72 CPU s/GB), restore 0.53 to 0.63; 17 to 26 and 11 system
// calls/MB; open+close 5.9 ms with 21 connections against 9.1 ms of as many
// libtirpc round trips; peak RSS +2.1 MB. Most of the backup's time is the
// stand-in's (receiving and writing the save set), not the library's.
//
// Needs root for a network of its own (the port mapper sits on 7938). With
// --benchmark_min_time below 0.01 s (scripts/bench.sh --smoke) the piece is
// 8 MiB.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "sbt/sbt.h"
#include "sbt/sbterr.h"
#include "util/vdxdirs.h"

#ifdef VDX_BENCH_STANDIN
#include "bench_standin.h"
#endif

extern "C" int ref_connect_null(unsigned short port, unsigned long prog, unsigned long vers);

namespace {

constexpr size_t kMiB = size_t(1) << 20;
size_t g_piece = size_t(1) << 30;
constexpr size_t kSmallPiece = 64 * kMiB;

sbtctx_t g_ctx;
int g_serial = 0;
std::map<std::string, double> g_cpu; // CPU seconds per GB by run

std::string next_name(const char *tag) {
    return std::string("bench_") + tag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(++g_serial);
}

// Eight different incompressible blocks, cycled.
const std::vector<std::vector<char>> &blocks(size_t bs) {
    static std::map<size_t, std::vector<std::vector<char>>> pool;
    auto &p = pool[bs];
    if (p.empty()) {
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int k = 0; k < 8; k++) {
            std::vector<char> b(bs);
            for (size_t i = 0; i + 8 <= bs; i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                memcpy(b.data() + i, &x, 8);
            }
            p.push_back(std::move(b));
        }
    }
    return p;
}

void set_checksum(bool on) {
    if (on)
        setenv("VDX_CHECKSUM", "true", 1);
    else
        unsetenv("VDX_CHECKSUM");
}

bool backup(const std::string &name, size_t bs, size_t total) {
    std::string n = name;
    if (sbtbackup(&g_ctx, 0, n.data(), nullptr, bs, 0, 0, 0) != 0)
        return false;
    const auto &pool = blocks(bs);
    bool ok = true;
    for (size_t k = 0; ok && k * bs < total; k++)
        ok = sbtwrite2(&g_ctx, 0, const_cast<char *>(pool[k % pool.size()].data())) == 0;
    return sbtclose2(&g_ctx, 0) == 0 && ok;
}

// Reads the piece back and checks every block.
bool restore(const std::string &name, size_t bs, size_t total) {
    std::string n = name;
    if (sbtrestore(&g_ctx, 0, n.data(), bs) != 0)
        return false;
    const auto &pool = blocks(bs);
    static std::vector<char> b;
    b.resize(bs);
    size_t k = 0;
    bool same = true;
    while (sbtread2(&g_ctx, 0, b.data()) == 0) {
        same = same && memcmp(b.data(), pool[k % pool.size()].data(), bs) == 0;
        k++;
    }
    int code = 0;
    char *native = nullptr, *utf8 = nullptr;
    sbterror(&g_ctx, 0, &code, &native, &utf8);
    bool closed = sbtclose2(&g_ctx, 0) == 0;
    return closed && same && code == SBT_ERROR_EOF && k * bs == total;
}

void remove_piece(const std::string &name) {
    std::string n = name;
    char *names[] = {n.data(), nullptr};
    sbtremove2(&g_ctx, 0, names);
}

std::string run_key(const char *what, benchmark::State &state) {
    return std::string(what) + "/" + std::to_string(state.range(0) / 1024) + "K" +
           (state.range(1) ? "/checksum" : "");
}

void BM_SbtBackup(benchmark::State &state) {
    size_t bs = size_t(state.range(0));
    set_checksum(state.range(1) != 0);
    for (auto _ : state) {
        std::string name = next_name("b");
        double c0 = vdxbench::cpu_seconds();
        if (!backup(name, bs, g_piece)) {
            state.SkipWithError("backup failed");
            return;
        }
        g_cpu[run_key("backup", state)] = (vdxbench::cpu_seconds() - c0) / (double(g_piece) / 1e9);
        state.PauseTiming();
        remove_piece(name);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_piece));
}

void BM_SbtRestore(benchmark::State &state) {
    size_t bs = size_t(state.range(0));
    set_checksum(state.range(1) != 0);
    std::string name = next_name("r");
    if (!backup(name, bs, g_piece)) {
        state.SkipWithError("backup failed");
        return;
    }
    for (auto _ : state) {
        double c0 = vdxbench::cpu_seconds();
        if (!restore(name, bs, g_piece)) {
            state.SkipWithError("restore failed");
            break;
        }
        g_cpu[run_key("restore", state)] = (vdxbench::cpu_seconds() - c0) / (double(g_piece) / 1e9);
    }
    remove_piece(name);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_piece));
}

void BM_RawTcp(benchmark::State &state) {
    vdxbench::raw_tcp_benchmark(state, g_piece);
}

// Open plus close of an empty piece (its removal not timed).
void BM_SbtOpenClose(benchmark::State &state) {
    set_checksum(false);
    for (auto _ : state) {
        std::string name = next_name("e");
        std::string n = name;
        if (sbtbackup(&g_ctx, 0, n.data(), nullptr, 256 * 1024, 0, 0, 0) != 0 ||
            sbtclose2(&g_ctx, 0) != 0) {
            state.SkipWithError("open or close failed");
            return;
        }
        state.PauseTiming();
        remove_piece(name);
        state.ResumeTiming();
    }
}

void BM_TirpcConnectNull(benchmark::State &state) {
    for (auto _ : state)
        if (ref_connect_null(7938, 100000, 2) != 0) {
            state.SkipWithError("libtirpc connect or NULL call failed");
            return;
        }
}

void road_args(benchmark::internal::Benchmark *b) {
    for (int64_t bs : {int64_t(256 * 1024), int64_t(kMiB)})
        for (int64_t ck : {0, 1})
            b->Args({bs, ck});
}

BENCHMARK(BM_RawTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SbtBackup)
    ->Apply(road_args)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SbtRestore)
    ->Apply(road_args)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SbtOpenClose)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TirpcConnectNull)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each run's rate and its time per iteration.
class RoadReporter : public vdxbench::RateReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        RateReporter::ReportRuns(runs);
    }
};

// The library's home, server and client, and the 2.0 start-up.
bool start_library(const std::string &home) {
    mkdir(home.c_str(), 0700);
    mkdir((home + "/applogs").c_str(), 0700);
    clu_set_specified_vdxdir(home.c_str());
    vdx::sbt::_vdx_set_errfallback_dir((home + "/").c_str());
    setenv("VDX_SERVER", "localhost", 1);
    setenv("VDX_CLIENT", "localhost", 1);
    unsetenv("VDX_DEBUG_FILE");
    sbterr_t e = {0, 0};
    if (sbtinit(&e, nullptr, nullptr) != 0)
        return false;
    unsigned int vsn = SBT_API_VERSION_20;
    sbtitem_t items[] = {{SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, nullptr}};
    return sbtinit2(&g_ctx, 0, items) == 0;
}

// Opens and closes n empty pieces (run under strace by the benchmark).
int open_close_only(const std::string &home, int n) {
    if (!start_library(home))
        return 1;
    for (int i = 0; i < n; i++) {
        std::string name = next_name("s");
        std::string nm = name;
        if (sbtbackup(&g_ctx, 0, nm.data(), nullptr, 256 * 1024, 0, 0, 0) != 0 ||
            sbtclose2(&g_ctx, 0) != 0)
            return 1;
    }
    return 0;
}

// Backs a piece of mb MiB up and, when asked, restores it (run under strace
// by the benchmark).
int road_only(const std::string &home, size_t mb, bool restore_too) {
    if (!start_library(home))
        return 1;
    std::string name = next_name("c");
    bool ok = backup(name, 256 * 1024, mb * kMiB) &&
              (!restore_too || restore(name, 256 * 1024, mb * kMiB));
    remove_piece(name);
    return ok ? 0 : 1;
}

// The calls of one strace -f -c line ("total", or a call's name) of a run
// of this program with the arguments; -1 when strace is missing or fails.
long strace_calls(const char *self, const std::string &args, const char *which,
                  const char *filter = nullptr) {
    std::string out = vdxbench::scratch_dir() + "/strace.txt";
    std::string cmd = std::string("strace -f -c ") + (filter ? filter : "") + " -o '" + out +
                      "' '" + self + "' " + args + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        return -1;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::vector<std::string> words;
        for (std::string w; f >> w;)
            words.push_back(w);
        if (words.size() >= 4 && words.back() == which)
            return std::atol(words[words.size() - (words.size() >= 6 ? 3 : 2)].c_str());
    }
    return -1;
}

// TCP connections of n opens and closes: the connect calls strace counts.
double connects_per_open_close(const char *self, const std::string &home, int n) {
    long calls = strace_calls(self, "--open-close " + std::to_string(n) + " '" + home + "'",
                              "connect", "-e trace=connect");
    return calls < 0 ? -1 : double(calls) / n;
}

bool smoke_run(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 &&
            std::strtod(argv[i] + 21, nullptr) < 0.01)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--open-close") == 0)
        return open_close_only(argv[3], std::atoi(argv[2]));
    if (argc == 4 && (std::strcmp(argv[1], "--backup") == 0 || std::strcmp(argv[1], "--road") == 0))
        return road_only(argv[3], size_t(std::atol(argv[2])), argv[1][2] == 'r');
#ifndef VDX_BENCH_STANDIN
    fprintf(stderr, "the stand-in server is not part of this build\n");
    return 1;
#else
    if (smoke_run(argc, argv))
        g_piece = 8 * kMiB;
    vdx_standin::Server srv;
    if (!vdxbench::start_standin(srv, {"--index-entries", "Yes"}))
        return 1;
    const std::string home = vdxbench::scratch_dir() + "/home";
    if (!start_library(home)) {
        fprintf(stderr, "sbtinit failed\n");
        return 1;
    }
    // A small piece first, for the resident size before the big ones (the
    // blocks this program writes are made before it).
    blocks(256 * 1024);
    blocks(kMiB);
    std::string first = next_name("first");
    size_t small = std::min(kSmallPiece, g_piece);
    if (!backup(first, 256 * 1024, small) || !restore(first, 256 * 1024, small)) {
        fprintf(stderr, "the first piece did not go through\n");
        return 1;
    }
    remove_piece(first);
    const long rss_small = vdxbench::peak_rss_kb();

    benchmark::Initialize(&argc, argv);
    RoadReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const long rss_big = vdxbench::peak_rss_kb();

    const double raw = rep.rate["BM_RawTcp/iterations:1/real_time"];
    printf("\npiece of %zu MiB\n", g_piece / kMiB);
    for (const char *what : {"Backup", "Restore"})
        for (int kb : {256, 1024})
            for (int ck : {0, 1}) {
                char run[96], label[96], key[64];
                snprintf(run, sizeof run, "BM_Sbt%s/%d/%d/iterations:1/real_time", what, kb * 1024,
                         ck);
                snprintf(label, sizeof label, "SBT %s, %d KiB blocks%s (goal %.1f)",
                         std::strcmp(what, "Backup") == 0 ? "backup" : "restore", kb,
                         ck ? ", checksum" : "", ck ? 0.6 : 0.7);
                snprintf(key, sizeof key, "%s/%dK%s",
                         std::strcmp(what, "Backup") == 0 ? "backup" : "restore", kb,
                         ck ? "/checksum" : "");
                vdxbench::print_ratio(label, rep.rate[run], "raw TCP, 10240 B", raw);
                printf("%-44s %9.2f CPU s/GB\n", "", g_cpu[key]);
            }
    const double oc = rep.seconds["BM_SbtOpenClose/iterations:20/real_time"];
    const double rt = rep.seconds["BM_TirpcConnectNull/iterations:200/real_time"];
    const double conns = connects_per_open_close(argv[0], home + "-strace", 3);
    if (conns > 0 && oc > 0 && rt > 0) {
        printf("%-44s %9.2f ms, %.1f connections; %.1f libtirpc connect+NULL: %.2f ms\n",
               "open+close of an empty piece", oc * 1e3, conns, conns, conns * rt * 1e3);
        vdxbench::table_row("SBT open+close of an empty piece", oc * 1e3,
                            "libtirpc connect+NULL x" + std::to_string(int(conns + 0.5)),
                            conns * rt * 1e3, "ms", vdxbench::Better::lower);
    } else {
        printf("%-44s %9.2f ms (connections not counted: strace missing)\n",
               "open+close of an empty piece", oc * 1e3);
    }
    // System calls per MB of a backup, and of its restore (the difference of
    // a run with both and one with the backup alone).
    const size_t mb = g_piece / kMiB < 64 ? g_piece / kMiB : 64;
    const std::string args = std::to_string(mb) + " '" + home + "-calls'";
    const long b_calls = strace_calls(argv[0], "--backup " + args, "total");
    const long r_calls = strace_calls(argv[0], "--road " + args, "total");
    if (b_calls > 0 && r_calls > b_calls)
        printf("%-44s %9.1f system calls/MB backup, %.1f restore (strace -c, %zu MiB)\n",
               "SBT road", double(b_calls) / double(mb), double(r_calls - b_calls) / double(mb),
               mb);
    else
        printf("%-44s system calls not counted: strace missing\n", "SBT road");
    printf("%-44s %9ld KB after %zu MiB, %ld KB after all: %+ld KB (goal within 16384)\n",
           "peak resident size", rss_small, small / kMiB, rss_big, rss_big - rss_small);
    sbtend(&g_ctx, 0);
    srv.stop();
    vdxbench::remove_scratch();
    return 0;
#endif
}
