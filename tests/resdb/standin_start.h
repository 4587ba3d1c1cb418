// Starts the fixture's stand-in server (its start(...) member) or skips the
// test when no private network can be had here (not root, no namespaces).
#ifndef VDX_TESTS_RESDB_STANDIN_START_H
#define VDX_TESTS_RESDB_STANDIN_START_H

#define START(...)                                                                                 \
    do {                                                                                           \
        if (!start(__VA_ARGS__)) {                                                                 \
            if (!up && why.find("root") == std::string::npos &&                                    \
                why.find("namespace") == std::string::npos)                                        \
                FAIL() << why;                                                                     \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (0)

#endif
