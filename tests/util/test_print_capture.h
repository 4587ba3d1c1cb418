// Captures what the library writes on a standard stream during a test.
#ifndef VDX_TESTS_UTIL_TEST_PRINT_CAPTURE_H
#define VDX_TESTS_UTIL_TEST_PRINT_CAPTURE_H

#include "common/test_kit.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Points a stream's descriptor at a temporary file until stop() puts the old one back and returns
// the text written meanwhile. The destructor calls stop() too, so a test that leaves early still
// gets its stream back.
class Capture {
  public:
    explicit Capture(FILE *stream) : stream_(stream), fd_(fileno(stream)) {
        // Text buffered earlier must reach its own destination, not the capture.
        std::fflush(stream_);
        std::string path = vdxtest::test_tmp_base() + "/capXXXXXX";
        file_ = mkstemp(path.data());
        // The open descriptor keeps the unlinked file alive until it is closed.
        unlink(path.c_str());
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    ~Capture() { stop(); }
    std::string stop() {
        // A second call skips the restore and returns the stored text again.
        if (saved_ >= 0) {
            std::fflush(stream_);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            lseek(file_, 0, SEEK_SET);
            char buf[4096];
            ssize_t n;
            while ((n = read(file_, buf, sizeof buf)) > 0)
                text_.append(buf, n);
            close(file_);
        }
        return text_;
    }

  private:
    FILE *stream_;
    int fd_;
    int file_ = -1;
    int saved_ = -1;
    std::string text_;
};

#endif
