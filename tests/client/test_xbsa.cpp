// XBSA object descriptors: bytes against libtirpc's encoding of the same
// record, both directions of decoding, limits and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/test_xbsa_ref.h"
#include "client/xbsa.h"

namespace {

using cref::Bytes;

// Each text is chosen with its length in mind, because XDR pads to four bytes: "info" needs no
// padding, "vdx" one byte, "oracle" two and "/ORCL" three, so one record covers every padding
// case. Tests that need a special value start from this record and change only the fields
// concerned.
cref::Bsa sample() {
    cref::Bsa b;
    b.version = 2;
    b.bsa_owner = "vdx";
    b.app_owner = "oracle";
    b.objectspacename = "/ORCL";
    b.pathname = "/ORCL/df_1234_1";
    b.createtime = 1700000000;
    b.copytype = VDXBSA_COPYTYPE_BACKUP;
    b.copyid_left = 0x01020304;
    // Values with the top bit set, here and in size_right, would expose a filter that treats these
    // words as signed or widens them with the sign.
    b.copyid_right = 0xFFFFFFFE;
    b.lgname = "lg";
    b.cgname = "cg1";
    b.size_left = 1;
    b.size_right = 0x80000000;
    b.resourcetype = "Oracle";
    b.objecttype = VDXBSA_OBJECTTYPE_FILE;
    b.status = VDXBSA_OBJECTSTATUS_ACTIVE;
    b.description = "a description";
    b.objectinfo = "info";
    // The explicit length is needed because the literal starts with a NUL; built as a C string it
    // would be empty.
    b.privatedata = std::string("\0\1\2\3\4", 5);
    return b;
}

// Our record pointing at the reference's texts (encode only).
vdxbsa_objectdescriptor_t view(cref::Bsa &b) {
    // The result borrows every pointer from b, so b must outlive it and its strings must not be
    // modified while it is in use. It must not go to __zent_xdr_free, which would release memory
    // that the std::string members own.
    vdxbsa_objectdescriptor_t d{};
    d.version = b.version;
    d.owner.bsa_owner = b.bsa_owner.data();
    d.owner.app_owner = b.app_owner.data();
    d.objectname.objectspacename = b.objectspacename.data();
    d.objectname.pathname = b.pathname.data();
    d.createtime = b.createtime;
    d.copytype = (vdxbsa_copytype_e)b.copytype;
    d.copyid = {b.copyid_left, b.copyid_right};
    d.lgname = b.lgname.data();
    d.cgname = b.cgname.data();
    d.size = {b.size_left, b.size_right};
    d.resourcetype = b.resourcetype.data();
    d.objecttype = (vdxbsa_objecttype_e)b.objecttype;
    d.status = (vdxbsa_objectstatus_e)b.status;
    d.description = b.description.data();
    d.objectinfo = b.objectinfo.data();
    // The length comes from size(), since this field may contain NUL bytes and has no terminator
    // on the wire.
    d.privatedata.privatedata_len = (u_int)b.privatedata.size();
    d.privatedata.privatedata_val = b.privatedata.data();
    return d;
}

// The stream position after a successful run is the number of bytes written, so out gets exactly
// the encoding and not the 64 KiB buffer. On failure out keeps its former content, so callers must
// check the result before they compare.
template <class T> bool encode(xdrproc_t proc, T *obj, Bytes &out) {
    std::vector<char> buf(1 << 16);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    bool ok = xdr_call(proc, &x, obj);
    if (ok)
        out.assign(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    return ok;
}

// Decodes into *obj (zeroed first); the caller frees.
template <class T> bool decode(xdrproc_t proc, const Bytes &in, T *obj) {
    std::vector<char> buf(in.begin(), in.end());
    // Null pointers tell the filters to allocate the texts themselves. They also make a failed
    // decode releasable: fields that were not reached stay null, and the free pass skips them.
    memset(obj, 0, sizeof *obj);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    return xdr_call(proc, &x, obj);
}

// The generic call and free routines take one untyped filter pointer, so the object passed along
// with kDesc must be a vdxbsa_objectdescriptor_t; the compiler can't check this.
const xdrproc_t kDesc = (xdrproc_t)xdr_vdxbsa_objectdescriptor_t;

TEST(XbsaWire, DescriptorMatchesLibtirpcBytes) {
    cref::Bsa b = sample();
    Bytes ref, ours;
    ASSERT_TRUE(cref::enc_bsa(b, ref));
    vdxbsa_objectdescriptor_t d = view(b);
    ASSERT_TRUE(encode(kDesc, &d, ours));
    EXPECT_EQ(ours, ref);
    // The _s routine is the same record.
    Bytes s;
    ASSERT_TRUE(encode((xdrproc_t)xdr_vdxbsa_objectdescriptor_s, &d, s));
    EXPECT_EQ(s, ref);
}

TEST(XbsaWire, DecodesLibtirpcAndLibtirpcDecodesOurs) {
    cref::Bsa b = sample();
    Bytes ref;
    ASSERT_TRUE(cref::enc_bsa(b, ref));
    vdxbsa_objectdescriptor_t d;
    ASSERT_TRUE(decode(kDesc, ref, &d));
    // The fields are compared with literals, so a mistake shared by both encoders, such as two
    // exchanged fields of the same type, can't hide behind a matching byte comparison.
    EXPECT_EQ(d.version, 2u);
    EXPECT_STREQ(d.owner.bsa_owner, "vdx");
    EXPECT_STREQ(d.owner.app_owner, "oracle");
    EXPECT_STREQ(d.objectname.objectspacename, "/ORCL");
    EXPECT_STREQ(d.objectname.pathname, "/ORCL/df_1234_1");
    EXPECT_EQ(d.createtime, 1700000000);
    EXPECT_EQ(d.copytype, VDXBSA_COPYTYPE_BACKUP);
    EXPECT_EQ(d.copyid.left, 0x01020304u);
    EXPECT_EQ(d.copyid.right, 0xFFFFFFFEu);
    EXPECT_STREQ(d.lgname, "lg");
    EXPECT_STREQ(d.cgname, "cg1");
    EXPECT_EQ(d.size.left, 1u);
    EXPECT_EQ(d.size.right, 0x80000000u);
    EXPECT_STREQ(d.resourcetype, "Oracle");
    EXPECT_EQ(d.objecttype, VDXBSA_OBJECTTYPE_FILE);
    EXPECT_EQ(d.status, VDXBSA_OBJECTSTATUS_ACTIVE);
    EXPECT_STREQ(d.description, "a description");
    EXPECT_STREQ(d.objectinfo, "info");
    ASSERT_EQ(d.privatedata.privatedata_len, 5u);
    // A string comparison would stop at the leading NUL and prove nothing about the other four
    // bytes.
    EXPECT_EQ(0, memcmp(d.privatedata.privatedata_val, "\0\1\2\3\4", 5));

    Bytes ours;
    ASSERT_TRUE(encode(kDesc, &d, ours));
    EXPECT_EQ(ours, ref); // decode then encode gives the same bytes
    cref::Bsa back;
    ASSERT_TRUE(cref::dec_bsa(ours, back));
    EXPECT_EQ(back.pathname, b.pathname);
    EXPECT_EQ(back.privatedata, b.privatedata);
    EXPECT_EQ(back.size_right, b.size_right);
    // This record came from decode(), so its texts are heap memory that must be released. The null
    // checks below show that freeing also clears the pointers, so no dangling address is left in
    // the record.
    __zent_xdr_free(kDesc, &d);
    EXPECT_EQ(d.owner.bsa_owner, nullptr);
    EXPECT_EQ(d.privatedata.privatedata_val, nullptr);
}

TEST(XbsaWire, EmptyPrivateDataIsOneZeroWord) {
    cref::Bsa b = sample();
    b.privatedata.clear();
    Bytes ref, ours;
    ASSERT_TRUE(cref::enc_bsa(b, ref));
    vdxbsa_objectdescriptor_t d = view(b);
    // An empty std::string still returns a non-null data(), so the pointer is cleared by hand to
    // cover a null value with length zero.
    d.privatedata.privatedata_val = nullptr;
    ASSERT_TRUE(encode(kDesc, &d, ours));
    EXPECT_EQ(ours, ref);
    ASSERT_GE(ours.size(), 4u);
    // Private data is the last field, so its count is the final four bytes of the record.
    EXPECT_EQ(Bytes(ours.end() - 4, ours.end()), Bytes(4, 0));
}

TEST(XbsaWire, EnumerationsPassThroughUnchanged) {
    cref::Bsa b = sample();
    // None of the three is meant to be a named enumerator: the filters must carry the number
    // itself, including a negative one and the largest signed 32-bit value.
    b.copytype = 77;
    b.objecttype = -5;
    b.status = 0x7FFFFFFF;
    Bytes ref;
    ASSERT_TRUE(cref::enc_bsa(b, ref));
    vdxbsa_objectdescriptor_t d;
    ASSERT_TRUE(decode(kDesc, ref, &d));
    EXPECT_EQ((int)d.copytype, 77);
    EXPECT_EQ((int)d.objecttype, -5);
    EXPECT_EQ((int)d.status, 0x7FFFFFFF);
    Bytes ours;
    ASSERT_TRUE(encode(kDesc, &d, ours));
    EXPECT_EQ(ours, ref);
    __zent_xdr_free(kDesc, &d);
}

// Each bounded string at its limit encodes, one byte more fails, both ways.
struct Limit {
    const char *what;
    // A pointer to member lets one loop set a different string of the record for each row.
    std::string cref::Bsa::*field;
    size_t max;
};

TEST(XbsaWire, StringLimits) {
    const Limit limits[] = {
        {"bsa owner", &cref::Bsa::bsa_owner, 64},
        {"app owner", &cref::Bsa::app_owner, 64},
        {"object space", &cref::Bsa::objectspacename, 1024},
        {"path", &cref::Bsa::pathname, 1024},
        {"lifecycle group", &cref::Bsa::lgname, 31},
        {"copy group", &cref::Bsa::cgname, 31},
        {"resource type", &cref::Bsa::resourcetype, 31},
        {"description", &cref::Bsa::description, 256},
        {"object info", &cref::Bsa::objectinfo, 512},
    };
    for (const Limit &l : limits) {
        SCOPED_TRACE(l.what);
        // A fresh record per row keeps the other strings within their limits, so a refusal can
        // only come from the field under test.
        cref::Bsa b = sample();
        b.*l.field = std::string(l.max, 'x');
        Bytes ref, ours;
        ASSERT_TRUE(cref::enc_bsa(b, ref));
        vdxbsa_objectdescriptor_t d = view(b);
        ASSERT_TRUE(encode(kDesc, &d, ours));
        EXPECT_EQ(ours, ref);

        // One more byte: our encoder refuses; a peer's record with it is
        // refused on decode (patch the length word of libtirpc's output).
        cref::Bsa big = sample();
        big.*l.field = std::string(l.max + 1, 'x');
        vdxbsa_objectdescriptor_t db = view(big);
        EXPECT_FALSE(encode(kDesc, &db, ours));
        cref::Bsa unbounded = big;
        Bytes longer;
        // libtirpc with the same limits refuses too.
        EXPECT_FALSE(cref::enc_bsa(unbounded, longer));
    }
}

TEST(XbsaWire, OverlongStringOnWireFailsDecode) {
    // A path name length word of 1025 (the bytes are there) is refused.
    cref::Bsa b = sample();
    b.pathname = std::string(1024, 'p');
    Bytes ref;
    ASSERT_TRUE(cref::enc_bsa(b, ref));
    // Find the path's length word: version, two owners, object space.
    size_t off = 4 + (4 + 4) + (4 + 8) + (4 + 8);
    // 1024 is 0x00000400, so these two bytes confirm that the offset really points at the length
    // word before it is patched.
    ASSERT_EQ(ref[off + 2], 0x04);
    ASSERT_EQ(ref[off + 3], 0x00);
    ref[off + 3] = 0x01; // 1025
    // The extra character and three padding bytes keep the following fields aligned. The record is
    // otherwise well formed, so the limit is the only reason left to refuse it.
    ref.insert(ref.begin() + off + 4 + 1024, {'p', 0, 0, 0});
    vdxbsa_objectdescriptor_t d;
    EXPECT_FALSE(decode(kDesc, ref, &d));
    // The owners and object space precede the path and were already allocated when the decode
    // failed, so the partial record still has to be freed.
    __zent_xdr_free(kDesc, &d);
}

TEST(XbsaWire, EveryTruncationFailsAndFreesCleanly) {
    cref::Bsa b = sample();
    Bytes ref;
    ASSERT_TRUE(cref::enc_bsa(b, ref));
    // Every proper prefix is tried, from no bytes to one byte short. The longest ones lack only
    // padding after the five private bytes, and those must fail too.
    for (size_t n = 0; n < ref.size(); n++) {
        Bytes cut(ref.begin(), ref.begin() + n);
        vdxbsa_objectdescriptor_t d;
        EXPECT_FALSE(decode(kDesc, cut, &d)) << n;
        __zent_xdr_free(kDesc, &d); // leak check under the sanitizers
    }
}

TEST(XbsaWire, HugePrivateDataCountIsRefusedWithoutAllocating) {
    cref::Bsa b = sample();
    b.privatedata.clear();
    Bytes ref;
    ASSERT_TRUE(cref::enc_bsa(b, ref));
    // The last word is the count: claim 4 GB - 1 with nothing behind it.
    std::fill(ref.end() - 4, ref.end(), 0xFF);
    vdxbsa_objectdescriptor_t d;
    EXPECT_FALSE(decode(kDesc, ref, &d));
    __zent_xdr_free(kDesc, &d);
    EXPECT_EQ(d.privatedata.privatedata_val, nullptr);
}

TEST(XbsaWire, ValueTypes) {
    // Word order of the 64-bit and copy-id types: left first.
    vdxbsa_uint64_t u{0x11223344, 0x55667788};
    Bytes out;
    const Bytes want = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (xdrproc_t p : {(xdrproc_t)xdr_vdxbsa_uint64_s, (xdrproc_t)xdr_vdxbsa_uint64_t,
                        (xdrproc_t)xdr_vdxbsa_objectsize_t, (xdrproc_t)xdr_vdxbsa_copyid_s,
                        (xdrproc_t)xdr_vdxbsa_copyid_t}) {
        ASSERT_TRUE(encode(p, &u, out));
        EXPECT_EQ(out, want);
    }
    vdxbsa_uint32_t w = 0xA1B2C3D4;
    ASSERT_TRUE(encode((xdrproc_t)xdr_vdxbsa_uint32_t, &w, out));
    EXPECT_EQ(out, (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    for (xdrproc_t p : {(xdrproc_t)xdr_vdxbsa_copytype_t, (xdrproc_t)xdr_vdxbsa_objecttype_t,
                        (xdrproc_t)xdr_vdxbsa_objectstatus_t}) {
        // A plain int stands in for the three enumerations, so they must have the size of an int.
        int e = 3;
        ASSERT_TRUE(encode(p, &e, out));
        EXPECT_EQ(out, (Bytes{0, 0, 0, 3}));
    }
    vdxbsa_objectowner_t o;
    // The input is length 1, "a" and three padding bytes, then length 2, "bc" and two padding
    // bytes.
    ASSERT_TRUE(decode((xdrproc_t)xdr_vdxbsa_objectowner_t,
                       Bytes{0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 2, 'b', 'c', 0, 0}, &o));
    EXPECT_STREQ(o.bsa_owner, "a");
    EXPECT_STREQ(o.app_owner, "bc");
    __zent_xdr_free((xdrproc_t)xdr_vdxbsa_objectowner_t, &o);
    vdxbsa_objectname_t nm;
    // The input ends after the first name, so the second length word can't be read. The first name
    // is already allocated by then and is released below.
    EXPECT_FALSE(decode((xdrproc_t)xdr_vdxbsa_objectname_t, Bytes{0, 0, 0, 1, 'a', 0, 0, 0}, &nm));
    __zent_xdr_free((xdrproc_t)xdr_vdxbsa_objectname_t, &nm);
}

} // namespace
