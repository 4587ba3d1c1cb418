/* Starts and stops the stand-in backup server for tests. */
#include "standin_proc.h"

#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef VDX_STANDIN_PATH
// Runs the server as a child process and finds out where it listens. start() clears any earlier
// run, forks, waits for the ready file, reads the ports from it and then calls the port mapper
// until it answers; each failure on the way ends in stop(), which kills and reaps the child and
// removes a directory start() made. A test that wants fixed ports calls enter_private_network()
// before start(), since the child inherits the network it is forked in.
#define VDX_STANDIN_PATH "vdx-standin"
#endif

namespace vdx_standin {

static void nap_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // The time left is written back to ts, so a signal does not shorten the nap.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A file that cannot be opened reads as an empty string.
static std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static int rm_one(const char *path, const struct stat *, int, struct FTW *) {
    // remove() takes files and empty directories alike; a nonzero result ends the walk.
    return remove(path);
}

static bool pmap_answers(unsigned short port, const std::string &address) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!address.empty())
        inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    int sock = RPC_ANYSOCK;
    // With a port given, the library connects straight to it. RPC_ANYSOCK makes it open the socket
    // itself, and clnt_destroy() closes it again.
    CLIENT *c = clnttcp_create(&sin, 100000, 2, &sock, 0, 0);
    if (!c)
        return false;
    struct timeval tv = {2, 0};
    // Procedure 0 takes and returns nothing, so success shows just that the server is dispatching
    // calls.
    enum clnt_stat st = clnt_call(
        c, 0, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr,
        reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr, tv);
    clnt_destroy(c);
    return st == RPC_SUCCESS;
}

// In a network of its own this host is its loopback address: the host's name
// is made to resolve to 127.0.0.1 there, whatever the system's hosts file
// says (Debian maps it to 127.0.1.1, which no interface here carries). Best
// effort: without a mount namespace the system's file stays.
static void own_name_on_loopback() {
    char host[256] = {0};
    const char *base = std::getenv("VDX_TEST_TMP");
    // One byte is held back because gethostname() may leave a cut-off name without its terminator.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' || base == nullptr ||
        *base == '\0')
        return;
    std::string text, line;
    {
        std::ifstream in("/etc/hosts");
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string w;
            bool names_host = false;
            words >> w; // the address
            while (words >> w && w[0] != '#')
                names_host = names_host || strcasecmp(w.c_str(), host) == 0;
            if (!names_host)
                text += line + "\n";
        }
    }
    text += std::string("127.0.0.1\t") + host + "\n";
    std::string path = std::string(base) + "/hosts." + std::to_string(getpid());
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
        if (!out.flush())
            return;
    }
    // The mounts must be made private first, or the bind over /etc/hosts could spread to the rest
    // of the system.
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr);
    // The bind mount holds on to the file itself, so its name can go.
    unlink(path.c_str());
}

bool enter_private_network(std::string *why) {
    // The loopback interface of a new network namespace starts down, hence the steps that follow.
    if (unshare(CLONE_NEWNET) != 0) {
        if (why)
            *why = std::string("cannot make a private network namespace: ") + std::strerror(errno);
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    // Saved because close() may change errno before the message is built.
    int err = errno;
    if (fd >= 0)
        close(fd);
    if (!ok && why)
        *why = std::string("cannot bring the loopback interface up: ") + std::strerror(err);
    if (ok)
        own_name_on_loopback();
    return ok;
}

unsigned short Server::port(unsigned long prog, unsigned long vers) const {
    // The port mapper's port is kept apart from ports_, which holds the other programs.
    if (prog == 100000 && vers == 2)
        return pmap_port_;
    auto it = ports_.find({prog, vers});
    return it == ports_.end() ? 0 : it->second;
}

bool Server::set_control(const std::string &text) const {
    /* a new file each time, so that the server sees every change */
    std::string tmp = control_file() + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text << "\n";
        // A failed write leaves the old control file in place; the rename then shows the server
        // either the old text or the whole new one.
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), control_file().c_str()) == 0;
}

bool Server::start(const Options &opt, std::string *err) {
    auto fail = [&](const std::string &why) {
        if (err) {
            *err = why;
            // The log must be read before stop() below deletes the directory it is in.
            std::string log = running() || !state_dir_.empty() ? slurp(log_file()) : "";
            if (!log.empty())
                *err += "; server said: " + log;
        }
        stop();
        return false;
    };
    stop();
    std::string prog = opt.program.empty() ? VDX_STANDIN_PATH : opt.program;
    if (opt.state_dir.empty()) {
        // Tests keep their files in their own area, never the real /tmp.
        const char *base = std::getenv("VDX_TEST_TMP");
        if (!base || !*base)
            return fail("VDX_TEST_TMP is not set and no state directory was given");
        mkdir(base, 0700);
        std::string tmpl = std::string(base) + "/standin.XXXXXX";
        // mkdtemp() writes the final name into its argument, so it needs a writable, terminated
        // copy.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            return fail("cannot make a state directory under " + std::string(base) + ": " +
                        std::strerror(errno));
        state_dir_ = buf.data();
        own_dir_ = true;
    } else {
        state_dir_ = opt.state_dir;
        // stop() leaves a directory given by the caller alone, so a later start() can go on from
        // its contents.
        own_dir_ = false;
        mkdir(state_dir_.c_str(), 0700);
    }
    std::string ready = state_dir_ + "/ready";
    // A ready file from an earlier run would end the wait below at once and supply old ports.
    unlink(ready.c_str());

    std::vector<std::string> args = {prog,      "--pmap-port", "0",
                                     "--state", state_dir_,    "--ready-file",
                                     ready,     "--control",   control_file()};
    if (!opt.address.empty()) {
        args.push_back("--bind");
        args.push_back(opt.address);
    }
    // These come last, and the server lets a later option replace an earlier one: {"--pmap-port",
    // "7938"} overrides the 0 above.
    args.insert(args.end(), opt.args.begin(), opt.args.end());
    std::vector<char *> argv;
    // argv points into the strings of args, which must not change from here on.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = log_file();

    pid_t pid = fork();
    if (pid < 0)
        return fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        /* never outlive the test that started it */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the prctl() call sends no signal; its child has by then been
        // handed to process 1.
        if (getppid() == 1)
            _exit(127);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        for (const auto &[k, v] : opt.env)
            setenv(k.c_str(), v.c_str(), 1);
        execv(argv[0], argv.data());
        // Standard error is the log by now, so start() can quote this line in its own error.
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    pid_ = pid;

    /* Start-up itself takes real time: wait for the ready file, then for
     * the port mapper's answer. */
    for (int waited = 0;; waited += 5) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped and its number may be used again, so stop() must not
            // signal it.
            pid_ = -1;
            return fail("the server exited at start-up");
        }
        // The server renames this file into place, so once it can be read it is complete.
        if (access(ready.c_str(), R_OK) == 0)
            break;
        // Counts naps, not clock time: the default of 10000 allows 2000 naps of 5 ms.
        if (waited >= opt.wait_ms)
            return fail("the server did not come up");
        nap_ms(5);
    }
    std::istringstream in(slurp(ready));
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string name;
        unsigned long p = 0, v = 0, port = 0;
        l >> name;
        if (name == "pmap") {
            // The port mapper's line has a name and a port; the others have name, program, version
            // and port, so "mm 7 2 40005" would fill ports_[{7, 2}] with 40005.
            l >> port;
            pmap_port_ = static_cast<unsigned short>(port);
        } else if (l >> p >> v >> port) {
            ports_[{p, v}] = static_cast<unsigned short>(port);
        }
    }
    if (pmap_port_ == 0)
        return fail("no port mapper port in " + ready);
    for (int waited = 0; !pmap_answers(pmap_port_, opt.address); waited += 5) {
        if (waited >= opt.wait_ms)
            return fail("the port mapper does not answer");
        nap_ms(5);
    }
    return true;
}

void Server::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits until the child is gone, so its port is free and no zombie is left.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // FTW_DEPTH visits a directory after its contents, when remove() can take it, and FTW_PHYS
    // keeps the walk from following links out of the tree.
    if (own_dir_ && !state_dir_.empty())
        nftw(state_dir_.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS);
    own_dir_ = false;
    pmap_port_ = 0;
    ports_.clear();
}

} // namespace vdx_standin
