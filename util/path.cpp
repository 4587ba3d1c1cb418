// Path names and program location.
#include "util/env.h"
#include "util/path.h"
#include "util/path_int.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztypes.h"

namespace {

// Descriptors kept on /dev/null while the current directory is not being
// read, so that low descriptor numbers stay free for the reading.
int reserved_fd[2] = {-1, -1};

// Gives both descriptors back so that reading the current directory can use their low numbers.
// Each slot returns to -1, so a second call closes nothing twice and take_reserved can tell which
// slots to fill.
void release_reserved() {
    for (int &fd : reserved_fd)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

// Fills just the empty slots, so repeated calls do not pile up descriptors. A failed open leaves
// -1 behind and the next call tries that slot again. fullpath2 calls this before it looks at the
// outcome of its read, so the numbers are reserved again on the failure path too.
void take_reserved() {
    for (int &fd : reserved_fd) {
        if (fd >= 0)
            continue;
        int d = open("/dev/null", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Holding a number this high would keep no low one free, so it is closed and the slot
        // stays empty.
        if (d > 255) {
            close(d);
            d = -1;
        }
        fd = d;
    }
}

// The physical form of a directory (what changing into it and asking the
// current directory gives), without changing directory.
bool resolve_dir(const char *dir, std::string &out) {
    const char *sys = syscalls_utf8dec_exact(dir);
    if (sys == nullptr)
        return false;
    std::unique_ptr<char, decltype(&free)> real(realpath(sys, nullptr), &free);
    if (!real)
        return false;
    struct stat st;
    if (stat(real.get(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        // stat succeeded, so errno holds no reason for this refusal; fullpath2 prints errno in its
        // message and needs one.
        errno = ENOTDIR;
        return false;
    }
    // Entering it needs search permission.
    if (access(real.get(), X_OK) != 0)
        return false;
    // Room for three output bytes per input byte plus the terminator: a 10-byte path gets 31. The
    // resize below then cuts the string at its terminator, so no padding zeros reach the caller.
    size_t want = strlen(real.get()) * 3 + 1;
    std::string conv(want, '\0');
    utf8_mbs_text(conv.data(), real.get(), want);
    conv.resize(strlen(conv.c_str()));
    out = conv;
    return true;
}

char fullpath_buf[FULLPATH_SIZE];
char origin_buf[FULLPATH_SIZE];
// Set as soon as a non-null name is tried, so a null origin_result together with true is a
// remembered failure, not an open question.
bool origin_done = false;
char *origin_result = nullptr;

} // namespace

// For the tests: decide the origin again.
void vdx::util::find_origin_reset() {
    origin_done = false;
    origin_result = nullptr;
}

VDX_BEGIN_DECLS

char *fullpath(const char *path) {
    // With no options a symbolic link in the last place keeps its own name, while links in the
    // directories above it are resolved. The result lives in one shared buffer, so a caller must
    // copy it before the next call.
    return fullpath2(path, fullpath_buf, sizeof fullpath_buf, 0);
}

// The process's current directory is never changed: the directories are
// resolved in place.
char *fullpath2(const char *path, char *buffer, size_t size, int options) {
    if (path == nullptr || buffer == nullptr || size == 0)
        return nullptr;
    std::string p = path;
    zt_stat_t st;
    // The path has to exist. With FULLPATH_FOLLOW a link is judged by its target, so a dangling
    // link fails here; without it the link itself is examined.
    int rc = (options & FULLPATH_FOLLOW) ? zt_stat(p.c_str(), &st) : zt_lstat(p.c_str(), &st);
    if (rc != 0) {
        dprintf(1, "cannot stat %s\n", path);
        return nullptr;
    }

    char saved[FULLPATH_SIZE];
    release_reserved();
    char *cwd = utf8_getcwd(saved, sizeof saved);
    take_reserved();
    if (cwd == nullptr) {
        dprintf(1, "fullpath(%s): cannot determine current directory\n", path);
        return nullptr;
    }

    // "lib///" becomes "lib", so that the search for the last slash below finds a real name behind
    // it. The size test keeps "/" from becoming empty.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();

    bool is_dir = S_ISDIR(st.st.st_mode);
    std::string result;
    if (is_dir) {
        if (!resolve_dir(p.c_str(), result)) {
            dprintf(1, "cannot chdir to %s: %s\n", p.c_str(), zent_strerror(errno));
            return nullptr;
        }
    } else {
        if (options & FULLPATH_FOLLOW) {
            // follow_path checks link targets against size, but the starting path may already be
            // longer than that. The buffer takes the larger need: with size 4 and a 10-character
            // path it has 11 bytes.
            std::unique_ptr<char[]> work(new char[size > p.size() ? size : p.size() + 1]);
            strcpy(work.get(), p.c_str());
            if (!follow_path(work.get(), size))
                return nullptr;
            p = work.get();
        }
        std::string dir, name;
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) {
            dir = saved;
            name = p;
        } else {
            // For "/file" the part before the slash is empty, yet the parent is the root, so "/"
            // is passed on instead of an empty name.
            std::string part = slash == 0 ? "/" : p.substr(0, slash);
            name = p.substr(slash + 1);
            if (!resolve_dir(part.c_str(), dir)) {
                dprintf(1, "cannot chdir to %s: %s\n", part.c_str(), zent_strerror(errno));
                return nullptr;
            }
        }
        if (dir.empty()) {
            dprintf(3, "fullpath failed to get the new cwd\n");
            return nullptr;
        }
        // The root already ends in a slash: "/" and "file" give "/file", not "//file".
        result = dir == "/" ? "/" + name : dir + "/" + name;
        if (result.size() >= size) {
            dprintf(1, "%s/%s path is too long\n", dir.c_str(), name.c_str());
            return nullptr;
        }
    }
    if ((options & FULLPATH_DIRSLASH) && is_dir && result != "/")
        result += '/';
    // Checked for directories as well, and after the optional slash has added a character. The
    // terminator needs a byte, so a size of 10 accepts at most 9 characters. The caller's buffer
    // is written only after this test, so a failure leaves it unchanged.
    if (result.size() >= size) {
        dprintf(1, "%s path is too long\n", result.c_str());
        return nullptr;
    }
    memcpy(buffer, result.c_str(), result.size() + 1);
    return buffer;
}

// Rewrites path in place until its last component is no symbolic link; links in earlier components
// stay as they are. On failure the buffer may already hold a later link of the chain, so callers
// that need the original must keep a copy.
int follow_path(char *path, size_t size) {
    for (int links = 0;; links++) {
        zt_stat_t st;
        if (zt_lstat(path, &st) != 0) {
            dprintf(1, "fullpath could not lstat %s: %s\n", path, zent_strerror(errno));
            return 0;
        }
        if (!S_ISLNK(st.st.st_mode)) {
            dprintf(3, "fullpath follow_path returns `%s'\n", path);
            return 1;
        }
        // The counter equals the links already followed, so twenty are allowed and a twenty-first
        // ends the walk. This is what stops a cycle such as a -> b -> a.
        if (links == FOLLOW_PATH_MAXLINKS) {
            errno = ELOOP;
            dprintf(1, "fullpath too many symlink loops for %s: %s\n", path, zent_strerror(errno));
            return 0;
        }
        char target[2048];
        ssize_t n = utf8_readlink(path, target, sizeof target);
        if (n < 0) {
            dprintf(1, "fullpath could not readlink on %s: %s\n", path, zent_strerror(errno));
            return 0;
        }
        target[n] = '\0';
        std::string next;
        char *slash = strrchr(path, '/');
        // A relative target counts from the directory of the link: "/a/b" pointing to "../c"
        // becomes "/a/../c". An absolute target, or a link named without a directory, is replaced
        // whole.
        if (target[0] == '/' || slash == nullptr)
            next = target;
        else
            next = std::string(path, size_t(slash - path) + 1) + target;
        if (next.size() >= size) {
            errno = ENAMETOOLONG;
            dprintf(1, "fullpath path name too long %s%s: %s\n", path, target,
                    zent_strerror(errno));
            return 0;
        }
        memcpy(path, next.c_str(), next.size() + 1);
    }
}

// Returns the length of the prefix, or 0 for no match. "/usr" matches "/usr/lib" with 4 but not
// "/usrlocal", because the next character must be a slash or the end. An empty prefix also gives
// 0.
int preflen(const char *path, const char *prefix) {
    if (path == nullptr || prefix == nullptr)
        return 0;
    size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0)
        return 0;
    if (n > 0 && prefix[n - 1] == '/') // "/" matches every absolute path
        return int(n);
    return (path[n] == '/' || path[n] == '\0') ? int(n) : 0;
}

char *lcase(char *text) {
    if (text == nullptr)
        return nullptr;
    // Folding stops at the position strmsg returns, and the text from there on keeps its case; a
    // null result means the whole string is folded.
    char *stop = strmsg(text);
    for (char *p = text; *p && (stop == nullptr || p < stop); p++)
        *p = char(tolower((unsigned char)*p));
    return text;
}

char *ucase(char *text) {
    if (text == nullptr)
        return nullptr;
    for (char *p = text; *p; p++)
        *p = char(toupper((unsigned char)*p));
    return text;
}

// Never ends the process: a refusal gives null.
char *find_origin(const char *name) {
    // The first decision holds for the whole process: later calls ignore their name and get the
    // same pointer, or the same null. A null name returns before the flag is set and so decides
    // nothing.
    if (origin_done)
        return origin_result;
    if (name == nullptr)
        return nullptr;
    origin_done = true;
    std::string candidate;
    if (strchr(name, '/') == nullptr) {
        std::string dirs = vdx::util::getenv_utf8("PATH").value_or(".");
        size_t start = 0;
        for (;;) {
            size_t colon = dirs.find(':', start);
            std::string d =
                dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty PATH entry means the current directory: "/bin::/usr/bin" is searched as
            // "/bin", "." and "/usr/bin".
            if (d.empty())
                d = ".";
            std::string c = d + "/" + name;
            zt_stat_t st;
            if (zt_stat(c.c_str(), &st) == 0 && S_ISREG(st.st.st_mode) &&
                utf8_access(c.c_str(), X_OK) == 0) {
                candidate = c;
                break;
            }
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
        if (candidate.empty())
            return nullptr;
    } else {
        candidate = name;
    }
    if (fullpath2(candidate.c_str(), origin_buf, sizeof origin_buf, FULLPATH_FOLLOW) == nullptr)
        return nullptr;
    zt_stat_t st;
    if (zt_stat(origin_buf, &st) == 0 && st.st.st_nlink > 1) {
        printerr(
            ztcatgets(Catd, CAT_SET_COMMON, -1, "unable to execute with hard links to binary %s\n"),
            origin_buf);
        return nullptr;
    }
    // Cuts off the program name: "/opt/x/prog" leaves "/opt/x". For "/prog" the slash itself must
    // stay, or the origin would be an empty string.
    char *slash = strrchr(origin_buf, '/');
    if (slash == origin_buf)
        slash[1] = '\0';
    else if (slash != nullptr)
        *slash = '\0';
    const char *print = ztgetenv("VDX_PRINT_ORIGIN");
    if (print != nullptr) {
        dprintf(0, "origin for `%s' is `%s'\n", name, origin_buf);
        // A value starting with q or Q prints the origin and then refuses it. origin_result is
        // still null here, so later calls are refused as well.
        if (print[0] == 'q' || print[0] == 'Q')
            return nullptr;
    }
    origin_result = origin_buf;
    return origin_result;
}

// Prepares directory/base-name as the place for core files and makes it the process's current
// directory. Returns 1 on success and -1 otherwise. The core limit is raised first, even when the
// arguments are then refused.
int locatecore(const char *directory, const char *program) {
    struct rlimit un = {RLIM_INFINITY, RLIM_INFINITY}, rl;
    // Raising the hard limit usually needs privilege; when it is refused, the soft limit alone is
    // lifted.
    if (setrlimit(RLIMIT_CORE, &un) != 0 && getrlimit(RLIMIT_CORE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max; // as far as the hard limit allows
        setrlimit(RLIMIT_CORE, &rl);
    }
    if (directory == nullptr || program == nullptr)
        return -1;
    const char *base = strrchr(program, '/');
    base = base ? base + 1 : program;
    size_t blen = strlen(base);
    if (blen == 0 || strlen(directory) + blen >= 1022 || blen >= 499)
        return -1;

    char path[1024];
    // The closing slash makes each component end in one, so the loop below also creates the last.
    // Two slashes and the terminator join at most 1021 characters, which fills the 1024 bytes
    // exactly.
    std::string first = std::string(directory) + '/' + base + '/';
    memcpy(path, first.c_str(), first.size() + 1); // under 1024: checked above
    // Walk the components, creating what is missing and splicing in the
    // targets of symbolic links.
    size_t pos = 1;
    int links = 0;
    while (path[pos] != '\0') {
        char *slash = strchr(path + pos, '/');
        if (slash == nullptr)
            break;
        if (slash == path + pos) { // "//"
            pos++;
            continue;
        }
        *slash = '\0';
        zt_stat_t st;
        if (zt_lstat(path, &st) != 0) {
            // EEXIST is accepted because another process may create the directory between the
            // lstat and this call.
            if (utf8_mkdir(path, 0700) != 0 && errno != EEXIST)
                return -1;
        } else if (S_ISLNK(st.st.st_mode)) {
            char target[512];
            ssize_t n = utf8_readlink(path, target, sizeof target);
            if (n < 0 || ++links > FOLLOW_PATH_MAXLINKS)
                return -1;
            target[n] = '\0';
            std::string rest = slash + 1;
            std::string head;
            // A relative target replaces the link's own name; a link
            // in the first component of a relative directory has no
            // parent part.
            char *prev = strrchr(path, '/');
            if (target[0] == '/' || prev == nullptr)
                head = target;
            else
                head = std::string(path, size_t(prev - path) + 1) + target;
            // With l pointing to "b", "/a/l/prog/" becomes "/a/b/prog/". Both halves are copies by
            // now, so path can be overwritten. The link count is kept across these restarts, which
            // bounds the walk.
            std::string joined = head + "/" + rest;
            if (joined.size() >= 1022)
                return -1;
            memcpy(path, joined.c_str(), joined.size() + 1);
            pos = 1; // walk the spliced path again
            continue;
        } else if (!S_ISDIR(st.st.st_mode)) {
            return -1;
        }
        *slash = '/';
        pos = size_t(slash - path) + 1;
    }
    if (utf8_chdir(path) != 0)
        return -1;

    zt_stat_t st;
    // An earlier core is moved aside so that a new one does not replace it. Its status-change date
    // names it: for a program "prog" and 9 March 2024 the name is "prog.03.09.24".
    if (zt_lstat("core", &st) == 0) {
        char stamp[64];
        zt_time64_t t = zt_time64_t(st.st.st_ctime);
        struct tm *tm = zt_localtime(&t);
        if (tm != nullptr)
            snprintf(stamp, sizeof stamp, ".%2.2d.%2.2d.%2.2d", tm->tm_mon + 1, tm->tm_mday,
                     tm->tm_year % 100);
        else
            snprintf(stamp, sizeof stamp, ".unknown");
        std::string name = std::string(base) + stamp;
        zt_stat_t other;
        if (zt_lstat(name.c_str(), &other) == 0) {
            std::string numbered;
            // A second core of the same day gets the first free suffix, starting with ".0".
            for (int i = 0; i <= 999; i++) {
                numbered = name + "." + std::to_string(i);
                if (zt_lstat(numbered.c_str(), &other) != 0)
                    break;
            }
            name = numbered;
        }
        if (const char *to = syscalls_utf8dec_exact(name.c_str()))
            rename("core", to);
    }
    zt_stat_t dstat;
    if (zt_lstat(".vdx", &dstat) != 0) {
        // O_EXCL keeps a file that appeared since the lstat from being written over. Failing to
        // create it does not change the result.
        int fd = zt_open(".vdx", O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            static const char skip[] = "skip: *\n";
            if (write(fd, skip, sizeof skip - 1) < 0)
                dprintf(1, "locatecore: cannot write .vdx: %s\n", zent_strerror(errno));
            close(fd);
        }
    }
    return 1;
}

VDX_END_DECLS
