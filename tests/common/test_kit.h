// What the test programs share: temporary directories under the build's test
// area (never the real /tmp), and the output of commands and system tools.
// Beside it: fuzz_roundtrip.h (the XDR fuzz targets' check), standin_test.h
// (the stand-in server's fixture, for the programs built against libtirpc),
// xdr_bytes.h (expected XDR bytes written by hand) and in_temp_dir.sh (a
// command run in a temporary directory).
#ifndef VDX_TESTS_COMMON_TEST_KIT_H
#define VDX_TESTS_COMMON_TEST_KIT_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vdxtest {

// The test area, from VDX_TEST_TMP (ctest sets it to build/testtmp). A test
// run without it stops here rather than writing elsewhere.
inline const std::string &test_tmp_base() {
    static const std::string base = [] {
        const char *b = std::getenv("VDX_TEST_TMP");
        if (b == nullptr || *b == '\0') {
            std::fprintf(stderr, "VDX_TEST_TMP is not set: run the tests through ctest, or set "
                                 "it to a directory for their files\n");
            std::abort();
        }
        std::error_code ec;
        std::filesystem::create_directories(b, ec);
        return std::string(b);
    }();
    return base;
}

// A fresh directory "TAG.XXXXXX" in the test area; "" when it cannot be made.
inline std::string make_temp_dir(const std::string &tag = "t") {
    std::string tmpl = test_tmp_base() + "/" + tag + ".XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

namespace detail {
// Directories removed when the process that made them ends: every test case
// runs in its own process, so nothing is left behind in the test area. A
// forked child leaving through exit() does not remove its parent's.
struct ScratchRegistry {
    std::mutex mu;
    pid_t owner = getpid();
    std::vector<std::string> dirs;
    ~ScratchRegistry() {
        if (getpid() != owner)
            return;
        for (const std::string &d : dirs) {
            std::error_code ec;
            std::filesystem::permissions(d, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(d, ec);
        }
    }
};
inline ScratchRegistry &scratch_registry() {
    static ScratchRegistry r;
    return r;
}
} // namespace detail

// A fresh directory in the test area, removed with its contents when the
// test's process ends. For helpers that hand out a path; in a scope, TempDir.
inline std::string scratch_dir(const std::string &tag = "t") {
    std::string d = make_temp_dir(tag);
    if (!d.empty()) {
        detail::ScratchRegistry &r = detail::scratch_registry();
        std::lock_guard<std::mutex> lock(r.mu);
        r.dirs.push_back(d);
    }
    return d;
}

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
  public:
    explicit TempDir(const std::string &tag = "t") : path_(make_temp_dir(tag)) {}
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Standard output of a command line (test-controlled text only); the exit
// status through status when given (-1 when it did not exit).
inline std::string tool_output(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline bool have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

inline bool write_file(const std::string &path, const void *data, size_t len) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = len == 0 || fwrite(data, 1, len, f) == len;
    return fclose(f) == 0 && ok;
}

inline std::string read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

} // namespace vdxtest

#endif
