// The SBT layer's files (error log, debug file, Oracle's trace file) and its
// small utilities: locked appends, allocation, the user name.
#include "sbt/sbterr.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/vdxdirs.h"
#include "util/print.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS
int _vdx_debugging = 0;
VDX_END_DECLS

namespace {

char errfnam[SBT_MSG_SIZE];
char *trcfnam = nullptr;
char *dbgfnam = nullptr;
char *user_name = nullptr;
char fallback_dir[SBT_MSG_SIZE / 2] = "/tmp/";

constexpr const char *errlog_name = "kvn.messages";
// Log files are the user's own: never world-readable, never followed through
// a link, never someone else's file.
constexpr mode_t log_mode = 0600;

// Opens a log file for appending; refuses links, other users' files and
// anything that is not a regular file. A FIFO must not block the open.
int open_logfile(const char *path, bool create) {
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    int fd = _vdx_open(path, flags, log_mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        _vdx_close(fd);
        errno = EPERM;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace

void vdx::sbt::_vdx_set_errfallback_dir(const char *dir) {
    snprintf(fallback_dir, sizeof fallback_dir, "%s", dir != nullptr ? dir : "/tmp/");
    errfnam[0] = '\0';
}

void vdx::sbt::_vdx_reset_errfnam(void) {
    errfnam[0] = '\0';
}

VDX_BEGIN_DECLS

char *_vdx_geterrfnam(void) {
    if (errfnam[0] != '\0')
        return errfnam;
    const char *dir = find_vdxapplogsdir();
    int n = snprintf(errfnam, sizeof errfnam, "%s%c%s", dir, '/', errlog_name);
    int fd = n > 0 && static_cast<size_t>(n) < sizeof errfnam ? open_logfile(errfnam, true) : -1;
    if (fd < 0) {
        snprintf(errfnam, sizeof errfnam, "%s%s", fallback_dir, errlog_name);
        fd = open_logfile(errfnam, true);
    }
    if (fd >= 0)
        _vdx_close(fd);
    return errfnam;
}

FILE *_vdx_flock(const char *path) {
    if (path == nullptr || *path == '\0')
        return nullptr;
    int fd = open_logfile(path, false);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, "a");
    if (fp == nullptr) {
        _vdx_close(fd);
        return nullptr;
    }
    struct flock lk;
    memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    while (fcntl(fd, F_SETLKW, &lk) < 0 && errno == EINTR) {
    }
    fflush(stderr);
    return fp;
}

void _vdx_funlock(FILE *fp) {
    if (fp == nullptr)
        return;
    fflush(fp);
    if (fp != stdout && fp != stderr) {
        vdx::util::zt_forget_fd(fileno(fp));
        fclose(fp);
    }
}

int _vdx_open(const char *path, int flags, int mode) {
    int fd;
    do {
        errno = 0;
        fd = open(path, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        utf8_fd(fd);
    return fd;
}

int _vdx_close(int fd) {
    // The mark of _vdx_open must not outlive the descriptor: its number is
    // reused by the next open, of whatever kind.
    vdx::util::zt_forget_fd(fd);
    // Never retried: on EINTR the descriptor is already released, and its
    // number may by now belong to another thread of the host.
    return close(fd);
}

void _vdx_debug(const char *fmt, ...) {
    if (_vdx_debugging == 0)
        return;
    FILE *fp = dbgfnam != nullptr ? _vdx_flock(dbgfnam) : nullptr;
    if (fp == nullptr)
        fp = stderr;
    fprintf(fp, "(%d) ", static_cast<int>(getpid()));
    va_list ap;
    va_start(ap, fmt);
    vfprintf(fp, fmt, ap);
    va_end(ap);
    fputc('\n', fp);
    _vdx_funlock(fp);
}

void _vdx_setdbgfnam(const char *name, int create) {
    free(dbgfnam);
    dbgfnam = nullptr;
    if (name == nullptr) {
        _vdx_debugging = 0;
        return;
    }
    _vdx_debugging = 1;
    if (*name == '\0')
        return;
    if (create) {
        int fd = open_logfile(name, true);
        if (fd < 0)
            return;
        _vdx_close(fd);
    }
    dbgfnam = strdup(name);
}

void _vdx_settrcfnam(const char *name) {
    free(trcfnam);
    trcfnam = name != nullptr && *name != '\0' ? strdup(name) : nullptr;
}

char *_vdx_gettrcfnam(void) {
    return trcfnam;
}

void *_vdx_malloc(size_t size) {
    errno = 0;
    void *p = malloc(size);
    if (p != nullptr) {
        memset(p, 0, size);
        return p;
    }
    if (size != 0) {
        sbterr_t local = {0, 0};
        if (errno == ENOMEM) {
            _vdx_debug("_vdx_malloc: out of memory: %d bytes", static_cast<int>(size));
            _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(65, "out of memory: %d bytes"),
                       static_cast<int>(size));
        } else {
            _vdx_debug("_vdx_malloc: memory allocation error: %d bytes", static_cast<int>(size));
            _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(66, "memory allocation error: %d bytes"),
                       static_cast<int>(size));
        }
    }
    return nullptr;
}

void _vdx_free(void *p) {
    if (p != nullptr)
        free(p);
}

char *_vdx_strdup(const char *s) {
    return s != nullptr ? strdup(s) : nullptr;
}

char *whoami(void) {
    if (user_name != nullptr) {
        _vdx_debug("whoami: returning cached user string: %s", user_name);
        return user_name;
    }
    struct passwd pw, *res = nullptr;
    char buf[4096];
    const char *name = "unknown user";
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr &&
        res->pw_name != nullptr && *res->pw_name != '\0')
        name = res->pw_name;
    user_name = _vdx_strdup(name);
    if (user_name == nullptr)
        _vdx_debug("whoami: warning: user is NULL");
    return user_name;
}

VDX_END_DECLS
