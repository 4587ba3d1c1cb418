// File-system recover from a save stream on tmpfs, each beside a reference
// measured in the same run: 100,000 small files beside tar -x of the same
// tree, one 1 GiB file beside tar -x of it, and the selective recover of one
// small file behind 1 GiB of data beside cat of the stream to /dev/null
// (skipping at read speed). Ratio = reference time / our time (goal 0.8 or
// more). System calls per file come from strace -c of a recover of 10,000
// files in a child of this program.
//
// VDX_BENCH_FILES and VDX_BENCH_BIG_MB change the sizes.
//
// On the shared 15-core machine (load about 20): 100,000 small files 2.24 s
// against tar's 2.07 s (ratio 0.92; 6.0 system calls a file, tar 6.2); 1 GiB
// in 0.78 s against 1.04 s (1.33); the selective recover 0.18 s against
// cat's 0.16 s (0.93). Runs on this machine vary by about 15%.
#include "bench_ref.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/cattr.h"
#include "rpc/xdr_stream.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/recover.h"
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

size_t env_size(const char *name, size_t dflt) {
    const char *v = getenv(name);
    return v != nullptr && *v != '\0' ? (size_t)strtoull(v, nullptr, 10) : dflt;
}

void run(const std::string &cmd) {
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

// Files below root, each directory after its contents.
void list_tree(const std::string &dir, std::vector<std::pair<std::string, bool>> &out) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    for (const std::string &n : names) {
        std::string p = dir + "/" + n;
        struct stat st;
        lstat(p.c_str(), &st);
        if (S_ISDIR(st.st_mode))
            list_tree(p, out);
        out.emplace_back(p, S_ISDIR(st.st_mode));
    }
}

// Saves root's tree into the stream file with save_file.
void save_tree(const std::string &root, const std::string &stream) {
    file_init();
    svrc_init();
    ca_init();
    asm_hlink_init();
    ca_setup_func = file_ca_setup;
    int fd = open(stream.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    XDR x;
    // Read and written in 1 MiB blocks, as a file on tmpfs is read.
    xdrfdbuf_create(&x, fd, nullptr, 1u << 20, nullptr, nullptr, XDR_ENCODE);
    savestate ss{};
    ss.sections = 1;
    ss.stdrecover = 1;
    ss.holes = 1;
    asm_savectx ctx{};
    ctx.xdrs = &x;
    ctx.settings = &ss;
    ctx.dirtail = &ctx.dirents;
    asm_state()->Mode = 's';
    std::vector<std::pair<std::string, bool>> all;
    list_tree(root, all);
    for (auto &[p, dir] : all) {
        std::string name = dir ? p + "/" : p;
        ctx.name = name.data();
        ctx.namesize = name.size() + 1;
        zt_stat_t st{};
        zt_lstat(p.c_str(), &st);
        if (save_file(&ctx, &st) != ASM_STATUS_WELL)
            fprintf(stderr, "save of %s failed\n", p.c_str());
    }
    bool_t more = FALSE;
    __zent_xdr_bool(&x, &more);
    xdrfr_flush(&x);
    XDR_DESTROY(&x);
    close(fd);
}

// Recovers the stream with from relocated to to; seconds taken.
double recover(const std::string &stream, const std::string &from, const std::string &to,
               const char *prefix = nullptr) {
    static std::string f, t;
    f = from;
    t = to;
    asm_t *a = asm_state();
    a->Mode = 'r';
    a->Iflg = 'Y';
    a->Mapfrom = f.data();
    a->Mapfromlen = (int)f.size();
    a->Mapto = t.data();
    a->Maptolen = (int)t.size();
    int fd = open(stream.c_str(), O_RDONLY);
    XDR x;
    xdrfdbuf_create(&x, fd, nullptr, 1u << 20, nullptr, nullptr, XDR_DECODE);
    asm_recover_ctx ctx{&x, nullptr, nullptr, 0};
    std::string p = prefix != nullptr ? prefix : "";
    char *prefixes[2] = {prefix != nullptr ? p.data() : nullptr, nullptr};
    double t0 = now();
    int r = asm_recover(&ctx, prefixes);
    double secs = now() - t0;
    XDR_DESTROY(&x);
    close(fd);
    if (r != ASM_STATUS_WELL)
        fprintf(stderr, "recover ended with %d\n", r);
    return secs;
}

double best_of(int n, const std::function<double()> &f) {
    double best = 1e30;
    for (int i = 0; i < n; ++i)
        best = std::min(best, f());
    return best;
}

void small_tree(const std::string &root, size_t files) {
    mkdir(root.c_str(), 0755);
    std::string data(4096, 'd');
    for (size_t i = 0; i < files; ++i) {
        std::string dir = root + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0)
            mkdir(dir.c_str(), 0755);
        std::string p = dir + "/f" + std::to_string(i);
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        size_t n = 100 + (i * 37) % 4000;
        if (write(fd, data.data(), n) != (ssize_t)n)
            abort();
        close(fd);
    }
}

void row(const char *what, double ours, const char *ref, double reftime) {
    printf("%-46s %8.3f s   %-24s %8.3f s   ratio %5.2f\n", what, ours, ref, reftime,
           reftime / ours);
    vdxbench::table_row(what, ours, ref, reftime, "s", vdxbench::Better::lower);
}

// The syscall count of a child recovering files files, from strace -c.
double syscalls_per_file(const std::string &self, size_t files) {
    if (system("command -v strace >/dev/null 2>&1") != 0)
        return -1;
    std::string log = vdxbench::scratch_dir() + "/strace.log";
    std::string base = vdxbench::scratch_dir() + "/child";
    small_tree(base + "src", files);
    save_tree(base + "src", base + ".stream");
    mkdir((base + "dst").c_str(), 0755);
    std::string cmd =
        "strace -f -c -o '" + log + "' '" + self + "' --child '" + base + "' >/dev/null";
    if (system(cmd.c_str()) != 0)
        return -1;
    FILE *f = fopen(log.c_str(), "r");
    if (f == nullptr)
        return -1;
    char line[512];
    double total = -1;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strstr(line, "total") != nullptr) {
            double pct, secs, usecs;
            long calls;
            if (sscanf(line, "%lf %lf %lf %ld", &pct, &secs, &usecs, &calls) == 4)
                total = (double)calls;
            else if (sscanf(line, "%lf %lf %ld", &pct, &secs, &calls) == 3)
                total = (double)calls;
        }
    }
    fclose(f);
    return total / (double)files;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--child") == 0) {
        // A child for strace: the recover of the stream its parent saved.
        std::string base = argv[2];
        recover(base + ".stream", base + "src", base + "dst");
        return 0;
    }
    size_t files = env_size("VDX_BENCH_FILES", 100000);
    size_t big_mb = env_size("VDX_BENCH_BIG_MB", 1024);
    const std::string s = vdxbench::scratch_dir();
    printf("recover from a save stream on tmpfs (%s); reference in the same run\n\n", s.c_str());

    // 1. Small files.
    small_tree(s + "/small", files);
    save_tree(s + "/small", s + "/small.stream");
    run("tar -C '" + s + "/small' -cf '" + s + "/small.tar' .");
    int round = 0;
    double ours = best_of(3, [&] {
        std::string d = s + "/out" + std::to_string(round++);
        mkdir(d.c_str(), 0755);
        double t = recover(s + "/small.stream", s + "/small", d);
        run("rm -rf '" + d + "'");
        return t;
    });
    double tar = best_of(3, [&] {
        std::string d = s + "/tarout";
        mkdir(d.c_str(), 0755);
        double t0 = now();
        run("tar -C '" + d + "' -xf '" + s + "/small.tar'");
        double t = now() - t0;
        run("rm -rf '" + d + "'");
        return t;
    });
    char what[128];
    snprintf(what, sizeof what, "recover %zu small files", files);
    row(what, ours, "tar -x", tar);
    run("rm -rf '" + s + "/small' '" + s + "/small.tar'");

    // 2. One big file (and a small one behind it for the selective recover).
    mkdir((s + "/big").c_str(), 0755);
    {
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = (char)(i * 2654435761u >> 13);
        int fd = open((s + "/big/a.dat").c_str(), O_CREAT | O_WRONLY, 0644);
        for (size_t i = 0; i < big_mb; ++i) {
            block[0] = (char)i;
            if (write(fd, block.data(), block.size()) != (ssize_t)block.size())
                abort();
        }
        close(fd);
        fd = open((s + "/big/z.small").c_str(), O_CREAT | O_WRONLY, 0644);
        if (write(fd, "last", 4) != 4)
            abort();
        close(fd);
    }
    save_tree(s + "/big", s + "/big.stream");
    run("tar -C '" + s + "/big' -cf '" + s + "/big.tar' a.dat");
    ours = best_of(3, [&] {
        std::string d = s + "/bigout";
        mkdir(d.c_str(), 0755);
        double t = recover(s + "/big.stream", s + "/big", d, (s + "/big/a.dat").c_str());
        run("rm -rf '" + d + "'");
        return t;
    });
    tar = best_of(3, [&] {
        std::string d = s + "/bigtar";
        mkdir(d.c_str(), 0755);
        double t0 = now();
        run("tar -C '" + d + "' -xf '" + s + "/big.tar'");
        double t = now() - t0;
        run("rm -rf '" + d + "'");
        return t;
    });
    snprintf(what, sizeof what, "recover one %zu MiB file", big_mb);
    row(what, ours, "tar -x", tar);

    // 3. Selective recover of the small file behind the big one.
    ours = best_of(3, [&] {
        std::string d = s + "/selout";
        mkdir(d.c_str(), 0755);
        double t = recover(s + "/big.stream", s + "/big", d, (s + "/big/z.small").c_str());
        run("rm -rf '" + d + "'");
        return t;
    });
    double cat = best_of(3, [&] {
        double t0 = now();
        run("cat '" + s + "/big.stream' > /dev/null");
        return now() - t0;
    });
    row("selective recover behind the big file", ours, "cat stream > /dev/null", cat);
    run("rm -rf '" + s + "/big' '" + s + "/big.tar' '" + s + "/big.stream'");

    // 4. System calls per recovered small file.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    double per = syscalls_per_file(self, 10000);
    if (per > 0)
        printf("system calls per recovered small file (10000 files): %.1f\n", per);
    else
        printf("system calls per file: strace not available\n");
    vdxbench::remove_scratch();
    return 0;
}
