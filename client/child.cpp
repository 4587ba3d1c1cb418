// Child processes.
#include "client/child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/names.h"
#include "client/vdxlib.h"
#include "util/errinfo.h"
#include "util/vdxdirs.h"
#include "util/hostid.h"
#include "util/path.h"
#include "util/print.h"
#include "util/sysdesc.h"
#include "util/tokenize.h"
#include "util/utf8.h"
#include "util/ztinit.h"

// Starts child processes by forking and then either executing a program or calling a function, and
// reaps them. For a program, spawn_as_user converts the arguments and added environment before the
// fork, and run_child then works in the child: standard descriptors first, then signals, session,
// program lookup, environment and closing of descriptors, and last the exec. That path never
// returns, and a failure in it reaches the parent only as exit status SPAWN_FAILED_EXIT.
// spawnthread skips the exec and ends the child with status 0 once the function returns. Unless
// SPAWN_WAIT is given, the caller has to reap the child, for which waitchild serves.
char **environ;

namespace {

constexpr size_t kConvSize = UTF8_ENV_BUFSIZE; // 12288
constexpr size_t kPathSize = 1024;

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool is_ascii(const char *s) {
    for (; *s; s++)
        if (static_cast<unsigned char>(*s) >= 0x80)
            return false;
    return true;
}

// A text for the child in the locale's character set: a plain copy when it is
// ASCII.  The buffer grows with the text so that no long argument is cut.
char *to_child_text(const char *s) {
    if (is_ascii(s))
        return strdup(s);
    size_t len = strlen(s);
    // Four output bytes are allowed for each input byte, with kConvSize as the minimum: a text of
    // 3071 bytes still gets 12288, one of 3072 gets 12292.
    size_t size = len * 4 + 4 > kConvSize ? len * 4 + 4 : kConvSize;
    char *out = static_cast<char *>(malloc(size + 1));
    if (out == nullptr)
        return nullptr;
    ansi_mbs(out, s, size);
    return out;
}

// The null-terminated copies made for one child, freed in the parent.
struct Texts {
    char **v = nullptr;
    size_t n = 0;
    // Runs in the parent only, since the child leaves by exec or _exit. A front slot that was
    // never filled is still null, which free accepts.
    ~Texts() {
        if (v)
            for (size_t i = 0; i < n; i++)
                free(v[i]);
        free(v);
    }
    // calloc zeroes the additional last slot, so the list is null-terminated however many texts
    // are added.
    bool reserve(size_t count) {
        v = static_cast<char **>(calloc(count + 1, sizeof(char *)));
        return v != nullptr;
    }
    // Takes ownership of the text. There is no bounds check: reserve must have been called with a
    // large enough count. A null text means its conversion failed.
    bool add(char *text) {
        if (text == nullptr)
            return false;
        v[n++] = text;
        return true;
    }
};

// A null list counts as empty, so a caller without additions to the environment can pass null.
size_t count_of(char *const *list) {
    size_t n = 0;
    while (list && list[n])
        n++;
    return n;
}

// spawn_argv_dup and spawn_env_dup.
bool dup_list(char *const *list, Texts &out, size_t extra_first = 0) {
    size_t n = count_of(list);
    if (!out.reserve(n + extra_first))
        return false;
    out.n = extra_first; // the slots in front are filled by the caller
    for (size_t i = 0; i < n; i++)
        if (!out.add(to_child_text(list[i])))
            return false;
    return true;
}

// spawn_build_env: "VDX_MAST=<this program>", then the copied entries.
bool spawn_build_env(char *const *env, Texts &out) {
    // With env {"A=1"} the result is {"VDX_MAST=...", "A=1", null} and n is 2.
    if (!dup_list(env, out, 1))
        return false;
    const char *me = getMyname();
    std::string entry = std::string("VDX_MAST=") + (me ? me : "");
    out.v[0] = to_child_text(entry.c_str());
    return out.v[0] != nullptr;
}

// Keeps the word index and shift in spawn_as_user within the mask; negative descriptors fail here
// too.
bool in_mask(int fd) {
    return fd >= 0 && fd < VDX_FDMASK_BITS;
}

[[noreturn]] void child_fail() {
    // _exit rather than exit: the parent's exit handlers and its unflushed output, both copied by
    // the fork, must not run or be written here.
    _exit(SPAWN_FAILED_EXIT);
}

// Given standard descriptors that lie among 0, 1 and 2 (and are not already
// in place) are moved out of the way first, so that one dup2 cannot replace
// the source of another.
void install_std_fds(const int *std_fds) {
    int src[3], tmp[3] = {-1, -1, -1};
    for (int i = 0; i < 3; i++) {
        src[i] = std_fds[i];
        if (src[i] >= 0 && src[i] <= 2 && src[i] != i) {
            // Take std_fds {1, 0, 2}: 1 and 0 are first copied to free numbers from 3 up, then put
            // on 0 and 1. Without the copies, dup2(1, 0) would destroy the old 0 before it was
            // placed on 1.
            tmp[i] = fcntl(src[i], F_DUPFD, 3);
            if (tmp[i] < 0) {
                dprintf(1, "dup2: %s\n", strerror(errno));
                child_fail();
            }
            src[i] = tmp[i];
        }
    }
    for (int i = 0; i < 3; i++) {
        if (src[i] == -1 || src[i] == i)
            continue;
        if (dup2(src[i], i) < 0) {
            dprintf(1, "dup2: %s\n", strerror(errno));
            child_fail();
        }
    }
    // Only the temporary copies are closed. The caller's own descriptors above 2 stay open until
    // run_child closes what is not kept.
    for (int t : tmp)
        if (t >= 0)
            close(t);
}

void default_signals() {
    // The blocked-signal mask survives an exec, and so do ignored signals; without this reset the
    // new program would start with the parent's settings.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM}) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        regevent(sig, &sa);
    }
}

[[noreturn]] void run_child(int flags, char *const argv_utf8[], Texts &argv, uint32_t *keep_set,
                            const int *std_fds, Texts &childenv) {
    // Comes before the session step, so SPAWN_DEVNULL overrides any descriptors given here.
    if (std_fds)
        install_std_fds(std_fds);
    if (flags & SPAWN_CORES)
        locatecore(find_vdxcoresdir(), argv_utf8[0]);
    default_signals();
    if (flags & (SPAWN_SETSID | SPAWN_DEVNULL)) {
        setsid();
        if (flags & SPAWN_DEVNULL) {
            dup_stdfiles();
        } else if (std_fds == nullptr || std_fds[0] == -1) {
            close(0);
            openstdfiles();
        }
    }
    // The program is looked up on its UTF-8 name; a path found for it goes to
    // the system in the locale's character set like every other argument.
    char found[kPathSize];
    const char *program = argv.v[0];
    const char *resolved = execpath(argv_utf8[0], found, sizeof found);
    // Otherwise program stays the converted argv[0], which execvp may still look up while execve
    // takes it as it stands.
    if (resolved == found) {
        program = to_child_text(found);
        if (program == nullptr)
            child_fail();
    }
    // The entries are already in the locale's character set: putenv, not
    // ztputenv, which would convert them a second time.
    if (!(flags & SPAWN_EXACTENV))
        for (size_t i = 0; i < childenv.n; i++)
            putenv(childenv.v[i]);
    if (keep_set)
        close_most(keep_set);
    else
        closenstdfiles(-1);

    char *const *vector = argv.v;
    char *shell[4] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), nullptr, nullptr};
    // The whole command becomes the single text shell[2], and both program and vector are switched
    // so that the exec below starts the shell.
    if (flags & SPAWN_SHELL) {
        // Every word is quoted: the shell runs exactly this program with
        // exactly these arguments.
        argv.v[0] = const_cast<char *>(program);
        shell[2] = command_string(argv.v, 1, nullptr, 0);
        if (shell[2] == nullptr)
            child_fail();
        program = shell[0];
        vector = shell;
    }
    if (flags & SPAWN_EXACTENV)
        execve(program, vector, childenv.v);
    else
        execvp(program, vector);
    // Reached only when the exec failed, as a successful one does not return.
    dprintf(1, "cannot exec %s: %s\n", program, strerror(errno));
    child_fail();
}

void close_set(const uint32_t *set) {
    closefdset(set);
}

} // namespace

VDX_BEGIN_DECLS

void snooze(unsigned int seconds) {
    if (seconds == 0)
        return;
    // Widened before the multiplication: from 4294968 seconds on, the product no longer fits 32
    // bits.
    zt_sleep_ms(static_cast<unsigned long>(seconds) * 1000UL);
}

pid_t spawn(int flags, char *const argv[], uint32_t *keep_set, const int *std_fds,
            char *const env[]) {
    return spawn_as_user(flags, argv, keep_set, std_fds, env, nullptr);
}

pid_t spawn_as_user(int flags, char *const argv[], uint32_t *keep_set, const int *std_fds,
                    char *const env[], const char *user) {
    (void)user;
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Texts args, childenv;
    if (!dup_list(argv, args) || !spawn_build_env(env, childenv)) {
        errno = ENOMEM;
        ztperror(getMyname());
        return -1;
    }
    // With std_fds {7, 40, -1}, bit 7 of word 0 and bit 8 of word 1 are cleared, then bits 0 to 2
    // set. Were the old numbers kept, the child would hold a second copy of, say, a pipe end, and
    // its reader would not see the end of data. Setting comes last because a given descriptor may
    // itself be 0, 1 or 2. The caller's array stays changed.
    if (keep_set && std_fds) {
        for (int i = 0; i < 3; i++)
            if (std_fds[i] != -1 && in_mask(std_fds[i]))
                keep_set[std_fds[i] / 32] &= ~(1u << (std_fds[i] % 32));
        keep_set[0] |= 0x7;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        dprintf(1, "%s\n", strerror(saved));
        errno = saved;
        return -1;
    }
    if (pid == 0)
        run_child(flags, argv, args, keep_set, std_fds, childenv);

    dprintf(1, "%s started, pid %d\n", argv[0], static_cast<int>(pid));
    if (!(flags & SPAWN_WAIT))
        return pid;
    dprintf(1, "%s waiting, pid %d\n", argv[0], static_cast<int>(pid));
    int status = 0;
    // The exit status is unknown here, for instance because the child was already reaped
    // elsewhere, so the process id is returned as without waiting.
    if (waitchild(pid, &status, 0) != pid)
        return pid;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        printerr("%s terminated abnormally, pid %d\n", argv[0], static_cast<int>(pid));
        return -1;
    }
    if (WIFSIGNALED(status)) {
        /* A crashed or killed command has not done its work. */
        int sig = WTERMSIG(status);
        // The error code carries the signal: signal 9 gives 5009.
        err_setstr(ERR_TYPE_VARDEX, 5000 + sig, "%s killed by signal %d, pid %d", argv[0], sig,
                   static_cast<int>(pid));
        printerr("%s terminated abnormally, pid %d\n", argv[0], static_cast<int>(pid));
        return -1;
    }
    return pid;
}

pid_t spawnthread(void (*function)(void *), void *argument, const uint32_t *parent_close_set,
                  const uint32_t *child_close_set, int init_flag) {
    struct Record {
        void (*function)(void *);
        void *argument;
        int init;
    };
    // Allocated before the fork, so each process has its own copy and frees it.
    auto *rec = static_cast<Record *>(malloc(sizeof(Record)));
    if (rec == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    *rec = {function, argument, init_flag};
    // Output still buffered here would otherwise leave twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        free(rec);
        dprintf(1, "%s\n", strerror(saved));
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        // Done before the function runs, so it starts without the descriptors meant for the parent
        // alone.
        close_set(child_close_set);
        if (rec->init)
            vdxlib_init(getlocalhost());
        if (rec->function)
            rec->function(rec->argument);
        free(rec);
        // The parent's exit handlers are not the child's to run.
        fflush(nullptr);
        // _exit does not flush stdio, hence the explicit flush before it.
        _exit(0);
    }
    free(rec);
    // Only after the fork: closed earlier, these descriptors would be missing in the child as
    // well.
    close_set(parent_close_set);
    dprintf(1, "process started, pid %d\n", static_cast<int>(pid));
    return pid;
}

pid_t waitchild(pid_t pid, int *status_out, int options) {
    pid_t r;
    do {
        r = waitpid(pid, status_out, options);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means that no child has ended yet; it is passed on without a log
    // line.
    if (r < 0) {
        int saved = errno;
        // Waits for any child (pid -1) or a process group stay silent on error, as running out of
        // children is a normal end for them.
        if (pid > 0)
            dprintf(1, "waitchild error on reap, pid %d (%d)\n", static_cast<int>(pid), saved);
        errno = saved;
    } else if (r > 0) {
        dprintf(1, "waitchild reaped, pid %d\n", static_cast<int>(r));
    }
    return r;
}

void closefdset(const uint32_t *set) {
    if (set == nullptr)
        return;
    int top = getdtablesize();
    // The set has no bits beyond VDX_FDMASK_BITS, so a larger descriptor table must not lead to
    // reads past its end.
    if (top > VDX_FDMASK_BITS)
        top = VDX_FDMASK_BITS;
    for (int fd = top - 1; fd >= 1; fd--)
        if ((set[fd / 32] >> (fd % 32)) & 1u)
            close(fd);
}

void dup_stdfiles(void) {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    // If one of 0, 1 and 2 was closed, open may have returned that very number; it is then already
    // in place and must not be closed below.
    for (int i = 0; i < 3; i++)
        if (fd != i)
            dup2(fd, i);
    if (fd > 2)
        close(fd);
}

VDX_END_DECLS
