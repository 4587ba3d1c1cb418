/* A server thread for the server-side tests: the set-up registers its
 * transports and gives their TCP and UDP ports (false on failure); the
 * thread then serves until the object is destroyed. */
#ifndef VDX_TESTS_RPC_TEST_SVC_THREAD_H
#define VDX_TESTS_RPC_TEST_SVC_THREAD_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>
#include <utility>

#include "rpc/svc.h"
#include "util/ztinit.h"

/* Serves RPC requests on a separate thread for as long as the object lives. run starts the thread,
   which calls the set-up, passes the ports back through a promise and enters a select loop; run
   returns once it has them. The destructor writes to a pipe that the loop also watches, then
   joins. */
struct served_thread {
    std::thread t;
    int wake[2] = {-1, -1};
    u_short tcp = 0, udp = 0;

    void run(std::function<bool(u_short *, u_short *)> setup) {
        ASSERT_EQ(pipe(wake), 0);
        std::promise<std::pair<u_short, u_short>> ports;
        auto fut = ports.get_future();
        t = std::thread([this, &ports, setup] {
            u_short tp = 0, up = 0;
            if (!setup(&tp, &up)) {
                /* The promise is fulfilled on failure too, or run would wait forever; the zeros
                   then fail its port checks. */
                ports.set_value({0, 0});
                T_threadexit();
                return;
            }
            ports.set_value({tp, up});
            rpc_t *a = get_rpc_svc_t_varp();
            for (;;) {
                fd_set s;
                /* select overwrites its set, so each pass starts from a fresh copy, which also
                   picks up descriptors added while serving. */
                memcpy(&s, &a->svc_fdset, sizeof(s));
                FD_SET(wake[0], &s);
                int m = a->svc_maxfd > wake[0] ? a->svc_maxfd : wake[0];
                if (select(m + 1, &s, nullptr, nullptr, nullptr) < 0)
                    continue;
                /* Checked before dispatching, so the pipe's descriptor never reaches the RPC
                   dispatcher. */
                if (FD_ISSET(wake[0], &s))
                    break;
                __zent_svc_getreqset(&s);
            }
            T_threadexit();
        });
        auto p = fut.get();
        tcp = p.first;
        udp = p.second;
        ASSERT_NE(tcp, 0);
        ASSERT_NE(udp, 0);
    }
    ~served_thread() {
        if (t.joinable()) {
            (void)!write(wake[1], "x", 1);
            t.join();
        }
        if (wake[0] >= 0) {
            close(wake[0]);
            close(wake[1]);
        }
    }
};

#endif
