/* Starts and stops the stand-in backup server (vdx-standin) for tests: on
 * free loopback ports, in a temporary state directory, waiting until its
 * port mapper answers; stopped by its process id. */
#ifndef VDX_STANDIN_PROC_H
#define VDX_STANDIN_PROC_H

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vdx_standin {

struct Options {
    /* The server program; empty: the one this build made. */
    std::string program;
    /* State directory; empty: a fresh one under $VDX_TEST_TMP (else
     * $TMPDIR, else /tmp), removed again by stop(). */
    std::string state_dir;
    /* Further arguments, e.g. {"--fault", "busy:mm:1:2"}. */
    std::vector<std::string> args;
    /* Extra environment for the server, e.g. {"VDX_STANDIN_AUTH_KEY", hex}. */
    std::vector<std::pair<std::string, std::string>> env;
    /* How long start() waits for the port mapper to answer. */
    int wait_ms = 10000;
    /* The loopback address everything listens on; empty: 127.0.0.1. Another
     * one (127.0.0.2, ...) plays a second host in a private network. */
    std::string address;
};

/* Moves the calling process into a network namespace of its own with only
 * its loopback interface up, so that a test may run the stand-in on the
 * fixed ports a client expects (the port mapper at 7938 or 111) without
 * meeting other tests or the system's services; the host's own name
 * resolves to 127.0.0.1 there.  Needs root (or
 * CAP_SYS_ADMIN); false with the reason otherwise.  Affects the whole
 * process for good: call it at the start of a test case, which runs in a
 * process of its own. */
bool enter_private_network(std::string *why = nullptr);

class Server {
  public:
    Server() = default;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server() { stop(); }

    /* Starts the server; false with a reason in err (and the server's own
     * messages from its log) when it does not come up. */
    bool start(const Options &opt = Options(), std::string *err = nullptr);
    /* Stops it (SIGTERM to its pid, then reaps it); idempotent. */
    void stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    unsigned short pmap_port() const { return pmap_port_; }
    /* The TCP port of a program version, 0 when it is not served. */
    unsigned short port(unsigned long prog, unsigned long vers) const;
    const std::string &state_dir() const { return state_dir_; }
    /* The server's standard error. */
    std::string log_file() const { return state_dir_ + "/standin.log"; }
    /* Knobs in this file are read again whenever it changes. */
    std::string control_file() const { return state_dir_ + "/control"; }
    /* Replaces the control file's knobs (one a line, e.g. "busy mm 1 2"). */
    bool set_control(const std::string &text) const;

  private:
    pid_t pid_ = -1;
    unsigned short pmap_port_ = 0;
    std::string state_dir_;
    bool own_dir_ = false;
    std::map<std::pair<unsigned long, unsigned long>, unsigned short> ports_;
};

} // namespace vdx_standin

#endif
