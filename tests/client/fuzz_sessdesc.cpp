// Fuzz target: session descriptions read back from attribute lists built
// from arbitrary bytes. Each line is one value: its first byte picks the
// attribute (one of the description's, or the name given before a tab), the
// rest is the value; the list then goes through vdx_attrs2info and the
// name-space attribute routines, and back through vdx_info2attrs.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "client/sessdesc.h"
#include "resdb/attr.h"

namespace {

const char *const kNames[] = {
    "auth mode",   "auth index", "auth ssname", "auth sstime",           "auth level",
    "auth expiry", "auth esize", "auth server", "auth index name space", "store index entries",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536)
        return 0;
    std::string in(reinterpret_cast<const char *>(data), size);
    attrlist list = nullptr;
    size_t at = 0;
    while (at < in.size()) {
        size_t nl = in.find('\n', at);
        std::string line = in.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? in.size() : nl + 1;
        if (line.empty())
            continue;
        std::string name, value;
        size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            name = line.substr(0, tab);
            value = line.substr(tab + 1);
        } else {
            name = kNames[(unsigned char)line[0] % (sizeof kNames / sizeof kNames[0])];
            value = line.substr(1);
        }
        attrlist_add(&list, name.c_str(), value.c_str());
    }
    int mode = 0, level = 0, index_flag = 0;
    unsigned long ns = 0, sstime = 0, expiry = 0, esize = 0;
    char *client = nullptr, *ssname = nullptr, *server = nullptr;
    (void)vdx_attrs2info(list, &mode, &ns, &client, &ssname, &sstime, &level, &expiry, &esize,
                         &index_flag, &server);
    attrlist back = nullptr;
    (void)vdx_info2attrs(mode, ns, client, ssname, sstime, level, expiry, esize, index_flag, server,
                         &back);
    (void)vdx_attrs2info(list, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    unsigned long ns2 = 0;
    if (attr2idxns(&ns2, list))
        (void)idxns2attrs(ns2, &back);
    attrlist_free(back);
    attrlist_free(list);
    return 0;
}
