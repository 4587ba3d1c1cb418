// sbtcommand's work: Oracle's command text is split into words and run as a
// program in a session of its own, with its standard descriptors on
// "/dev/null", and its exit status is reported back. No shell ever sees the
// text: the words go to the program as they are, so nothing in the command
// can change which program runs beyond its first word.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

#include "client/child.h"
#include "sbt/sbterr.h"
#include "sbt/sbtwork.h"
#include "util/tokenize.h"
#include "util/ztinit.h"

using namespace vdx::sbt;

namespace {

// Pause between two looks at a running command.
constexpr unsigned long kPollMs = 1000;

void signalled(sbterr_t *err, const char *command, int sig) {
    _vdx_debug("%s terminated by a signal", command);
    // The message names the signal: errno says nothing about how a child
    // ended.
    char msg[SBT_MSG_SIZE];
    int n = snprintf(msg, sizeof msg, sbt_msg(107, "\"%s\" terminated by"), command);
    if (n >= 0 && static_cast<size_t>(n) < sizeof msg) {
        const char *text = sigdescr_np(sig);
        snprintf(msg + n, sizeof msg - static_cast<size_t>(n), " signal %d: %s", sig,
                 text != nullptr ? text : "unknown signal");
    }
    _vdx_error(err, SBT_ERROR_MM, 0, "%s", msg);
}

} // namespace

int vdx::sbt::sbt_command_work(char *command) {
    sbterr_t local = {0, 0};
    if (command == nullptr || *command == '\0') {
        _vdx_error(&local, SBT_ERROR_MM, 0, "%s", sbt_msg(105, "Null command"));
        return -1;
    }
    // tokenize writes its terminators into the text it splits: the words get
    // a copy of their own, and the messages show the whole command.
    char *text = strdup(command);
    int count = 0;
    char **words = nullptr;
    if (text == nullptr || tokenize(text, &count, &words, nullptr, 1) != 0) {
        free(text);
        _vdx_error(&local, SBT_ERROR_MM, 0, "%s", sbt_msg(141, "out of memory"));
        return -1;
    }

    int rc = -1;
    pid_t pid = spawn(SPAWN_DEVNULL, words, nullptr, nullptr, nullptr);
    if (pid < 0) {
        int e = errno;
        _vdx_debug("spawn() failed(%d) on: %s", e, command);
        _vdx_error(&local, SBT_ERROR_MM, e, sbt_msg(106, "spawn() failed(%d) on: %s"), e, command);
    } else {
        int status = 0;
        pid_t r;
        while ((r = waitchild(pid, &status, WNOHANG)) == 0)
            zt_sleep_ms(kPollMs);
        if (r == pid) {
            if (WIFEXITED(status)) {
                int code = WEXITSTATUS(status);
                _vdx_debug("\"%s\" existed with %d", command, code);
                if (code == 0)
                    rc = 0;
                else
                    _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(108, "\"%s\" exited with %d"),
                               command, code);
            } else if (WIFSIGNALED(status)) {
                signalled(&local, command, WTERMSIG(status));
            }
            // Anything else (a stopped child) fails without a message.
        } else {
            int e = errno;
            _vdx_debug("Process %d(%s) does not exist", static_cast<int>(pid), command);
            _vdx_error(&local, SBT_ERROR_MM, e, sbt_msg(109, "Process %d(%s) does not exist"),
                       static_cast<int>(pid), command);
        }
    }
    free(words);
    free(text);
    return rc;
}
