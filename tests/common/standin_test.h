/* Shared pieces of the stand-in server's tests: a running server per test,
 * libtirpc clients on its ports, a flavour-30013 authentication and a raw
 * record-marking connection for the calls whose data follows the reply. */
#ifndef VDX_TESTS_STANDIN_TEST_H
#define VDX_TESTS_STANDIN_TEST_H

#include <gtest/gtest.h>

#include <rpc/rpc.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mm.h"
#include "mmdb.h"
#include "rap.h"
#include "standin_proc.h"
#include "vdxd.h"
#include "vdxexec.h"
#include "vdxfx.h"

#define XP(f) reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f))

namespace standin_test {

/* Releases a decoded reply and clears it for the next call (the generated
 * stubs decode into what they are given). */
template <class T> void reset(xdrproc_t f, T &v) {
    xdr_free(f, reinterpret_cast<char *>(&v));
    std::memset(static_cast<void *>(&v), 0, sizeof v);
}

/* The credential key the stand-in uses unless told otherwise. */
extern const unsigned char kDefaultKey[32];

/* A TCP client of a program version on the stand-in (AUTH_NONE). */
CLIENT *client(const vdx_standin::Server &s, unsigned long prog, unsigned long vers);

/* A flavour-30013 authentication whose credential carries the blob. */
AUTH *zent_auth_create(const std::string &blob);

/* Undoes the wire coding of a credential: byte i XOR key[i % 32]. */
std::string decode_cred(const char *p, size_t n, const unsigned char key[32]);

/* Raw connection: one call, its reply's body and the records after it. */
class Raw {
  public:
    explicit Raw(unsigned short port);
    ~Raw();
    bool ok() const { return fd_ >= 0; }
    /* Sends a call with AUTH_NONE; true when it went out. */
    bool call(unsigned long prog, unsigned long vers, unsigned long proc,
              const std::function<bool(XDR *)> &encode_args);
    /* Reads one record (all its fragments); false at end of stream. */
    bool record(std::string &out);
    /* Reads a reply record; its accept status (or -1 when not accepted). */
    int reply(std::string *body = nullptr);

  private:
    int fd_ = -1;
    unsigned xid_ = 0x1000;
};

/* One scripted save through the media manager; returns the save-set id. */
ssid_t save(const vdx_standin::Server &s, const std::string &client, const std::string &name,
            const std::string &data, size_t chunk = 10240);

/* Media-database look-up by client and name (FETCHSS_NAME). */
std::vector<ss_t> fetch_by_name(const vdx_standin::Server &s, const std::string &client,
                                const std::string &name);

/* A recover id for a save set from the server daemon (RSTART64). */
unsigned recover_start(const vdx_standin::Server &s, ssid_t ssid, std::string *err = nullptr);

/* The stored stream of a recover, as the media manager's RETRIEVE sends it. */
bool retrieve(const vdx_standin::Server &s, unsigned rid, std::string &out);

std::string pattern(size_t n, unsigned seed = 1);

class StandinTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void start(const std::vector<std::string> &args,
               const std::vector<std::pair<std::string, std::string>> &env = {});
    vdx_standin::Server srv;
};

} // namespace standin_test

#endif
