// Reference figures for the benchmarks: system tools timed on a scratch
// file in the same run, and a reporter that keeps each benchmark's rate so
// that main can print both side by side as ratios.
#ifndef VDX_BENCH_BENCH_REF_H
#define VDX_BENCH_BENCH_REF_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vdxbench {

// A scratch directory, in memory when there is one; main removes it.
inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
        std::string t = std::string(base ? base : "/tmp") + "/vdxbenchXXXXXX";
        if (mkdtemp(t.data()) == nullptr)
            abort();
        return t;
    }();
    return dir;
}

inline void remove_scratch() {
    std::string cmd = "rm -rf '" + scratch_dir() + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", scratch_dir().c_str());
}

inline std::string write_scratch(const std::string &name, const void *data, size_t len) {
    std::string path = scratch_dir() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, len, f) != len || fclose(f) != 0)
        abort();
    return path;
}

inline double seconds_of(const std::string &cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Bytes per second of a tool over a file: the best of several runs, less
// the time the same command takes on an empty file (start-up).
inline double tool_rate(const std::string &cmd_fmt, const std::string &file, size_t bytes,
                        int runs = 5) {
    std::string empty = write_scratch("empty", "", 0);
    char cmd[1024];
    double base = 1e9, best = 1e9;
    for (int i = 0; i < runs; i++) {
        snprintf(cmd, sizeof cmd, cmd_fmt.c_str(), empty.c_str());
        double t = seconds_of(cmd);
        if (t >= 0 && t < base)
            base = t;
        snprintf(cmd, sizeof cmd, cmd_fmt.c_str(), file.c_str());
        t = seconds_of(cmd);
        if (t < 0)
            return 0; // the tool is missing or failed
        if (t < best)
            best = t;
    }
    double net = best - base;
    if (net <= 0)
        net = best;
    return double(bytes) / net;
}

// CPU seconds of this process so far, and its peak resident size.
inline double cpu_seconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

inline long peak_rss_kb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The reference of the save benchmarks: raw loopback TCP, `total` bytes in
// 10240-byte writes to a reader that discards, per iteration.
inline void raw_tcp_benchmark(benchmark::State &state, size_t total) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
        listen(ls, 1) != 0 || getsockname(ls, reinterpret_cast<sockaddr *>(&sin), &len) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::thread reader([ls] {
        int fd = accept(ls, nullptr, nullptr);
        static char sink[1 << 16];
        while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
        }
        if (fd >= 0)
            close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
        state.SkipWithError("no connection");
        close(fd);
        close(ls);
        reader.join();
        return;
    }
    static char block[10240];
    for (auto _ : state) {
        for (size_t done = 0; done < total; done += sizeof block) {
            size_t off = 0;
            while (off < sizeof block) {
                ssize_t n = write(fd, block + off, sizeof block - off);
                if (n <= 0)
                    break;
                off += size_t(n);
            }
        }
    }
    close(fd);
    reader.join();
    close(ls);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}

// System calls of one run of a command line (test-controlled text), counted
// by strace -c; -1 when strace is missing or the command fails.
inline long strace_calls(const std::string &command) {
    std::string out = scratch_dir() + "/strace.txt";
    std::string cmd = "strace -c -U calls -o '" + out + "' " + command + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        return -1;
    FILE *f = fopen(out.c_str(), "r");
    long calls = -1;
    char line[256];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        long n = 0;
        char name[64];
        if (sscanf(line, "%ld %63s", &n, name) == 2 && strcmp(name, "total") == 0)
            calls = n;
    }
    if (f != nullptr)
        fclose(f);
    return calls;
}

// Keeps bytes_per_second of every run by name.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                rate[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Keeps items_per_second (bytes_per_second when there is none) of every
// run, by name without the run's suffixes.
class ItemReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> items;
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            std::string name = r.benchmark_name();
            if (size_t cut = name.find("/iterations"); cut != std::string::npos)
                name.resize(cut);
            if (auto it = r.counters.find("items_per_second"); it != r.counters.end())
                items[name] = it->second.value;
            if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end())
                rate[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// One row of the table scripts/bench.sh closes with: our figure, the
// reference's from the same run and the ratio, above 1 when ours is faster
// (rates divide ours by the reference, times the reference by ours).
enum class Better { higher, lower };
inline void table_row(const std::string &bench, double ours, const std::string &ref_name,
                      double ref, const char *unit, Better better) {
    double ratio = 0;
    if (ours > 0 && ref > 0)
        ratio = better == Better::higher ? ours / ref : ref / ours;
    printf("@table\t%s\t%.4g %s\t%s %.4g %s\t%.2f\n", bench.c_str(), ours, unit, ref_name.c_str(),
           ref, unit, ratio);
}

inline void print_ratio(const char *what, double ours, const char *ref_name, double ref) {
    if (ref <= 0) {
        printf("%-44s %9.1f MB/s   (%s not available)\n", what, ours / 1e6, ref_name);
        return;
    }
    printf("%-44s %9.1f MB/s   %-22s %9.1f MB/s   ratio %5.2f\n", what, ours / 1e6, ref_name,
           ref / 1e6, ours / ref);
    table_row(what, ours / 1e6, ref_name, ref / 1e6, "MB/s", Better::higher);
}

// Keeps the median time of every repeated run and prints each of ours beside
// its reference: a pair {"_Ours", "_Tirpc"} matches names that differ only
// there.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    using Pairs = std::vector<std::pair<const char *, const char *>>;
    explicit RatioReporter(Pairs pairs) : pairs_(std::move(pairs)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        // The median of the repetitions, so that a loaded machine's outliers
        // do not decide the ratio.
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate &&
                r.aggregate_name == "median")
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The number of ratios printed.
    int Ratios() const {
        int n = 0;
        std::printf("\nratio = reference time / our time (above 1: faster than the reference)\n");
        for (const auto &[name, t] : times_) {
            for (const auto &[mine, ref] : pairs_) {
                size_t at = name.find(mine);
                if (at == std::string::npos)
                    continue;
                std::string other = name.substr(0, at) + ref + name.substr(at + strlen(mine));
                auto it = times_.find(other);
                if (it != times_.end() && t > 0) {
                    std::printf("%-40s vs %-40s %6.2f\n", name.c_str(), other.c_str(),
                                it->second / t);
                    table_row(name, t, other.substr(0, other.find('/')), it->second, "ns",
                              Better::lower);
                    ++n;
                }
            }
        }
        return n;
    }

  private:
    Pairs pairs_;
    std::map<std::string, double> times_;
};

} // namespace vdxbench

#endif
