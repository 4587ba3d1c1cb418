/* Child processes: programs started with a chosen set of descriptors and
 * environment, functions run in a forked copy of the library, and the two
 * waiting primitives (whole-second sleeps, reaping a child).  Every child
 * finds the name of the program that started it in VDX_MAST. */
#ifndef VDX_CLIENT_CHILD_H
#define VDX_CLIENT_CHILD_H

#include <stdint.h>
#include <sys/types.h>

#include "client/mkdirs.h"
#include "util/vdx_api.h"

/* Spawn flags; other bits are ignored. */
#define SPAWN_WAIT 0x01     /* wait for the child; a non-zero exit or a signal gives -1 */
#define SPAWN_SETSID 0x04   /* new session; standard input closed unless given */
#define SPAWN_DEVNULL 0x08  /* new session; 0, 1 and 2 on "/dev/null" */
#define SPAWN_CORES 0x10    /* run in the program's core-dump directory */
#define SPAWN_EXACTENV 0x20 /* only VDX_MAST and the given list (no path search) */
#define SPAWN_SHELL 0x40    /* through "/bin/sh -c", every word quoted */

/* Exit code of a child whose set-up or program start failed. */
#define SPAWN_FAILED_EXIT 76

VDX_BEGIN_DECLS

/* Sleeps that many whole seconds (through the library's sleep hook). */
VDX_API void snooze(unsigned int seconds);

/* Starts argv[0] with the arguments argv (null-terminated, UTF-8).
 * keep_set (VDX_FDMASK_WORDS words, or null): the descriptors the child keeps,
 * all others being closed; with std_fds the bits of the given standard
 * descriptors are cleared in it and those of 0, 1 and 2 set.  std_fds (three
 * descriptors, or null): they become the child's 0, 1 and 2 (-1: that one
 * stays as it is).  env (null-terminated NAME=value texts, or null): added
 * for the child.  Returns the child's process id, or -1 (errno set) when it
 * could not be started or, with SPAWN_WAIT, when it exited non-zero. */
VDX_API pid_t spawn(int flags, char *const argv[], uint32_t *keep_set, const int *std_fds,
                    char *const env[]);
/* The same; the user is not looked at. */
VDX_API pid_t spawn_as_user(int flags, char *const argv[], uint32_t *keep_set, const int *std_fds,
                            char *const env[], const char *user);

/* Runs function(argument) in a forked copy of the process, which then exits
 * with 0.  The child closes the descriptors of child_close_set, the parent
 * those of parent_close_set (closefdset); with init_flag the child first
 * reads the port ranges of this host.  The child's id, or -1. */
VDX_API pid_t spawnthread(void (*function)(void *), void *argument,
                          const uint32_t *parent_close_set, const uint32_t *child_close_set,
                          int init_flag);

/* waitpid, repeated while interrupted. */
VDX_API pid_t waitchild(pid_t pid, int *status_out, int options);

/* Closes the descriptors whose bits are set, but never descriptor 0. */
VDX_API void closefdset(const uint32_t *set);
/* Points 0, 1 and 2 at "/dev/null". */
VDX_API void dup_stdfiles(void);

VDX_END_DECLS

#endif
