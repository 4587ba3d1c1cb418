// Wire forms of value, attribute, identifier and resource lists, checked
// byte for byte against libtirpc's filters and decoded both ways, over
// streams that can and cannot look ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resdb/attr.h"
#include "resdb/resource.h"
#include "resdb/xdr_proc.h"
#include "rpc/xdr.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_stream.h"
#include "wire_ref.h"

using wref::Bytes;

namespace {

// ---- conversions between the plain records and the library's lists ----

attrlist to_lib(const wref::Attrs &in) {
    attrlist head = nullptr;
    // tail points at the link to fill next, so nodes keep the input's order without a walk to the
    // end; empty input gives a null list.
    attrlist *tail = &head;
    for (const auto &a : in) {
        attr *n = attr_new(a.name.c_str(), nullptr);
        // Without values a_values stays null, which is how from_lib recognises the case again.
        if (a.has_values)
            for (const auto &v : a.values)
                vallist_add(&n->a_values, v.c_str());
        *tail = n;
        tail = &n->a_next;
    }
    return head;
}

// Inverse of to_lib, so a decoded list can be compared with the plain records by ==. A null list
// gives an empty result.
wref::Attrs from_lib(const attr *a) {
    wref::Attrs out;
    for (; a != nullptr; a = a->a_next) {
        wref::Attr w;
        w.name = a->a_name;
        w.has_values = a->a_values != nullptr;
        for (const val *v = a->a_values; v; v = v->v_next)
            w.values.emplace_back(v->v_text);
        out.push_back(w);
    }
    return out;
}

wref::Attr A(std::string name, std::vector<std::string> values) {
    wref::Attr a;
    a.name = std::move(name);
    // Has to be read before the next line moves the list away.
    a.has_values = !values.empty();
    a.values = std::move(values);
    return a;
}

// ---- streams ----

template <class F> Bytes encode(F f, bool *ok) {
    // One MiB, as the largest case has two values of 135537 bytes together, plus names and length
    // words.
    std::vector<char> buf(1 << 20);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    *ok = f(&x);
    // The position is taken before the stream is destroyed. After a failed filter the result holds
    // only what was written up to that point, so callers look at ok first.
    Bytes out(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return out;
}

// Aligned memory can look ahead; memory one byte off its alignment and
// standard I/O cannot.
enum class Kind { Aligned, Unaligned, Stdio };
const Kind kKinds[] = {Kind::Aligned, Kind::Unaligned, Kind::Stdio};
const char *kind_name(Kind k) {
    return k == Kind::Aligned ? "aligned" : k == Kind::Unaligned ? "unaligned" : "stdio";
}

// Presents the same bytes to a filter through each kind of stream. It decodes from its own copy,
// so the Bytes passed in may be a temporary, and tests hand &d.x to the filter.
class Decoder {
  public:
    Decoder(const Bytes &in, Kind kind) : kind_(kind) {
        // The spare 8 bytes make room for the shift by one and keep the request above zero for
        // empty input.
        store_ = static_cast<char *>(malloc(in.size() + 8));
        // malloc's result is aligned for any basic type, so one byte further on is sure to be
        // misaligned.
        char *at = store_ + (kind == Kind::Unaligned ? 1 : 0);
        if (!in.empty())
            memcpy(at, in.data(), in.size());
        if (kind == Kind::Stdio) {
            // A size of 0 may be refused by fmemopen. Empty input is therefore opened as one byte,
            // which the fgetc below reads away, leaving the stream at its end.
            file_ = fmemopen(store_, in.size() ? in.size() : 1, "r");
            if (in.empty())
                fgetc(file_);
            __zent_xdrstdio_create(&x, file_, XDR_DECODE);
        } else {
            __zent_xdrmem_create(&x, at, static_cast<u_int>(in.size()), XDR_DECODE);
        }
    }
    ~Decoder() {
        // Order matters: the stream may still use the file, and the file reads from store_, so
        // each goes before what it rests on.
        XDR_DESTROY(&x);
        if (file_)
            fclose(file_);
        free(store_);
    }
    // Bytes consumed (memory streams) or -1 when the kind cannot tell.
    long consumed() const {
        return kind_ == Kind::Stdio ? -1 : static_cast<long>(XDR_GETPOS(const_cast<XDR *>(&x)));
    }
    XDR x;

  private:
    Kind kind_;
    char *store_ = nullptr;
    FILE *file_ = nullptr;
};

attrlist make_small() {
    attrlist l = nullptr;
    attrlist_add(&l, "x", "y");
    return l;
}

// Releases a list through the filter's own free direction, which leaves the pointer null. The
// tests also use it on whatever a failed decode left behind.
void free_attrlist_p(attrlist *l) {
    __zent_xdr_free(vdx::resdb::as_proc(xdr_attrlist_p), l);
}

std::vector<wref::Attrs> attr_cases() {
    std::vector<wref::Attrs> cases;
    cases.push_back({A("type", {})});
    cases.push_back({A("type", {"NSR client"}), A("name", {"host-1", "", "h"})});
    // Name lengths fall on both sides of XDR's four-byte padding and end at 64, the longest name
    // accepted. The first value of each attribute runs from 0 to 4 bytes on its own: with n = 5
    // and v = 2 the name is "ccccc" and the values are "xx" and "yyyyy".
    for (size_t n : {0, 1, 2, 3, 4, 5, 63, 64}) {
        wref::Attrs c;
        for (size_t v = 0; v < 5; v++)
            c.push_back(A(std::string(n, static_cast<char>('a' + v)),
                          {std::string(v, 'x'), std::string(n, 'y')}));
        cases.push_back(c);
    }
    // Values on both sides of the direct-decoding limit, and UTF-8 text.
    cases.push_back({A("big", {std::string(65536, 'b'), std::string(70001, 'c')}),
                     A("after", {"\xc3\xa4\xe2\x82\xac"})});
    // The wire keeps whatever order it is given.
    cases.push_back({A("zeta", {}), A("Alpha", {"1"}), A("mid", {"2", "3"})});
    return cases;
}

} // namespace

// Compares both forms, with and without the leading presence flag, and then lets the reference
// decoder read the library's bytes, so the two sides agree in both directions.
TEST(Wire, AttrlistBytesMatchLibtirpc) {
    for (const auto &c : attr_cases()) {
        attrlist l = to_lib(c);
        Bytes ref, ref_p;
        ASSERT_TRUE(wref::encode_attrlist(c, &ref));
        ASSERT_TRUE(wref::encode_attrlist_p(&c, &ref_p));
        bool ok;
        Bytes ours = encode([&](XDR *x) { return xdr_attrlist(x, l); }, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ours, ref);
        Bytes ours_p = encode([&](XDR *x) { return xdr_attrlist_p(x, &l); }, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ours_p, ref_p);
        wref::Attrs back;
        EXPECT_TRUE(wref::decode_attrlist(ours, &back));
        EXPECT_EQ(back, c);
        attrlist_free(l);
    }
    Bytes ref_null;
    // An absent list exists only in the flagged form, so just that one is compared here.
    ASSERT_TRUE(wref::encode_attrlist_p(nullptr, &ref_null));
    attrlist none = nullptr;
    bool ok;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_attrlist_p(x, &none); }, &ok), ref_null);
    EXPECT_TRUE(ok);
}

TEST(Wire, AttrlistDecodesLibtirpcBytes) {
    for (const auto &c : attr_cases()) {
        Bytes ref, ref_p;
        ASSERT_TRUE(wref::encode_attrlist(c, &ref));
        ASSERT_TRUE(wref::encode_attrlist_p(&c, &ref_p));
        for (Kind k : kKinds) {
            SCOPED_TRACE(kind_name(k));
            {
                Decoder d(ref_p, k);
                attrlist l = nullptr;
                ASSERT_TRUE(xdr_attrlist_p(&d.x, &l));
                EXPECT_EQ(from_lib(l), c);
                // Standard I/O reports -1 and is left out. On memory streams this catches a
                // decoder that stops early or reads past the list.
                if (d.consumed() >= 0) {
                    EXPECT_EQ(d.consumed(), static_cast<long>(ref_p.size()));
                }
                free_attrlist_p(&l);
                EXPECT_EQ(l, nullptr);
            }
            {
                // Into the caller's first node; the free direction leaves it.
                Decoder d(ref, k);
                attr *first = static_cast<attr *>(malloc(ATTR_FIRST_SIZE));
                // Filled with a pattern so that a pointer or name byte which decoding fails to set
                // shows up as garbage, not as a convenient zero.
                memset(first, 0x5A, ATTR_FIRST_SIZE);
                ASSERT_TRUE(xdr_attrlist(&d.x, first));
                EXPECT_EQ(from_lib(first), c);
                XDR fx;
                // The free direction looks only at x_op, so fx needs no stream behind it.
                fx.x_op = XDR_FREE;
                EXPECT_TRUE(xdr_attrlist(&fx, first));
                EXPECT_EQ(first->a_next, nullptr);
                EXPECT_EQ(first->a_values, nullptr);
                // The first node came from this test's malloc, so it is released here and not by
                // the filter.
                free(first);
            }
        }
    }
}

// Decoding overwrites the caller's pointer without following or freeing it. A list that was there
// stays the caller's to free, hence the second pointer kept in held.
TEST(Wire, DecodingIgnoresWhatTheSlotHeld) {
    wref::Attrs c = {A(std::string(64, 'L'), {"v"}), A("b", {})};
    Bytes ref;
    ASSERT_TRUE(wref::encode_attrlist_p(&c, &ref));
    attrlist held = make_small();
    attrlist slot = held;
    Decoder d(ref, Kind::Aligned);
    ASSERT_TRUE(xdr_attrlist_p(&d.x, &slot));
    EXPECT_NE(slot, held);
    EXPECT_EQ(from_lib(slot), c);
    free_attrlist_p(&slot);
    attrlist_free(held);
}

TEST(Wire, VallistBytesAndPresence) {
    std::vector<std::vector<std::string>> cases = {
        {""}, {"a"}, {"ab", "abc", "abcd", "abcde"}, {std::string(100000, 'v'), "tail"}};
    for (const auto &c : cases) {
        vallist l = nullptr;
        for (const auto &v : c)
            vallist_add(&l, v.c_str());
        Bytes ref;
        ASSERT_TRUE(wref::encode_vallist(c, &ref));
        bool ok;
        EXPECT_EQ(encode([&](XDR *x) { return xdr_vallist(x, &l); }, &ok), ref);
        EXPECT_TRUE(ok);
        Bytes with_flag = encode([&](XDR *x) { return xdr_vallist_p(x, &l); }, &ok);
        ASSERT_TRUE(ok);
        // The optional form is the plain one behind a four-byte flag of 1, and the bogus variant
        // must give the very same bytes.
        EXPECT_EQ(Bytes(with_flag.begin() + 4, with_flag.end()), ref);
        EXPECT_EQ(Bytes(with_flag.begin(), with_flag.begin() + 4), (Bytes{0, 0, 0, 1}));
        EXPECT_EQ(encode([&](XDR *x) { return bogus_xdr_vallist_p(x, &l); }, &ok), with_flag);
        for (Kind k : kKinds) {
            Decoder d(ref, k);
            // Address 8 is not usable memory: following or freeing the incoming pointer would
            // crash.
            vallist got = reinterpret_cast<val *>(8); // decoding starts empty
            ASSERT_TRUE(xdr_vallist(&d.x, &got)) << kind_name(k);
            std::vector<std::string> texts;
            for (val *v = got; v; v = v->v_next)
                texts.emplace_back(v->v_text);
            EXPECT_EQ(texts, c);
            __zent_xdr_free(vdx::resdb::as_proc(xdr_vallist), &got);
            EXPECT_EQ(got, nullptr);
        }
        vallist_free(l);
    }
    // No presence flag: an empty list cannot be encoded; the optional form
    // sends a false flag and decodes it to nothing.
    vallist none = nullptr;
    bool ok;
    // The bytes are dropped on purpose; only the failure matters.
    encode([&](XDR *x) { return xdr_vallist(x, &none); }, &ok);
    EXPECT_FALSE(ok);
    Bytes absent = encode([&](XDR *x) { return xdr_vallist_p(x, &none); }, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(absent, (Bytes{0, 0, 0, 0}));
    Decoder d(absent, Kind::Aligned);
    vallist got = reinterpret_cast<val *>(8);
    EXPECT_TRUE(xdr_vallist_p(&d.x, &got));
    EXPECT_EQ(got, nullptr);
}

TEST(Wire, PeekLeavesTheWord) {
    // The first word is big-endian: 1 * 256 + 2 = 258, or 0x102. The nines after it would show if
    // the wrong word were read.
    Bytes b = {0, 0, 1, 2, 9, 9, 9, 9};
    Decoder d(b, Kind::Aligned);
    u_int w = 0;
    ASSERT_TRUE(xdr_peek_length(&d.x, &w));
    EXPECT_EQ(w, 0x102u);
    EXPECT_EQ(d.consumed(), 0);
    for (Kind k : {Kind::Unaligned, Kind::Stdio}) {
        // Where looking ahead is impossible the peek must refuse and consume nothing, so the
        // ordinary read that follows still gets the first word.
        Decoder e(b, k);
        EXPECT_FALSE(xdr_peek_length(&e.x, &w)) << kind_name(k);
        u_int first = 0;
        ASSERT_TRUE(__zent_xdr_u_int(&e.x, &first)); // nothing consumed
        EXPECT_EQ(first, 0x102u);
    }
    // Two bytes are less than one length word, so the peek fails even on aligned memory.
    Decoder shortd(Bytes{0, 0}, Kind::Aligned);
    EXPECT_FALSE(xdr_peek_length(&shortd.x, &w));
}

namespace {

wref::Res R(wref::Attrs attrs, bool has, std::initializer_list<int> key, uint32_t seq) {
    wref::Res r;
    r.has_attrs = has;
    r.attrs = std::move(attrs);
    int i = 0;
    for (int b : key)
        r.key[i++] = static_cast<uint8_t>(b);
    r.seq = seq;
    return r;
}

// Builds the chain in input order. A resource without attributes gets a null list, which the
// matching from_lib turns back into has_attrs = false.
reslist *to_lib(const std::vector<wref::Res> &in) {
    reslist *head = nullptr;
    reslist **tail = &head;
    for (const auto &r : in) {
        resid id;
        memcpy(id.rid_key, r.key.data(), 32);
        id.rid_seq = r.seq;
        *tail = reslist_new(&id, r.has_attrs ? to_lib(r.attrs) : nullptr);
        tail = &(*tail)->rl_next;
    }
    return head;
}

std::vector<wref::Res> from_lib(const reslist *l) {
    std::vector<wref::Res> out;
    for (; l; l = l->rl_next) {
        wref::Res r;
        r.has_attrs = l->rl_res.res_attrs != nullptr;
        r.attrs = from_lib(l->rl_res.res_attrs);
        memcpy(r.key.data(), l->rl_res.res_id.rid_key, 32);
        r.seq = l->rl_res.res_id.rid_seq;
        out.push_back(r);
    }
    return out;
}

} // namespace

TEST(Wire, ResourcesAndIdentifiers) {
    std::vector<std::vector<wref::Res>> cases = {
        {R({A("type", {"NSR client"})}, true, {1, 2, 3}, 5)},
        {R({}, false, {}, 0)},
        {R({A("a", {"1"}), A("b", {})}, true, {255, 0, 255}, 4294967295u), R({}, false, {9}, 1),
         R({A("name", {"x", "y"})}, true, {0x80}, 2)},
    };
    for (const auto &c : cases) {
        reslist *l = to_lib(c);
        Bytes ref;
        ASSERT_TRUE(wref::encode_reslist(c, &ref));
        bool ok;
        EXPECT_EQ(encode([&](XDR *x) { return xdr_reslist(x, l); }, &ok), ref);
        EXPECT_TRUE(ok);
        Bytes one;
        // A single resource is checked as well, since in a list each one is followed by the flag
        // that tells whether another comes.
        ASSERT_TRUE(wref::encode_resource(c[0], &one));
        EXPECT_EQ(encode([&](XDR *x) { return xdr_resource(x, &l->rl_res); }, &ok), one);
        std::vector<wref::Res> back;
        EXPECT_TRUE(wref::decode_reslist(ref, &back));
        EXPECT_EQ(back, c);
        for (Kind k : kKinds) {
            Decoder d(ref, k);
            reslist first;
            memset(&first, 0, sizeof first);
            ASSERT_TRUE(xdr_reslist(&d.x, &first)) << kind_name(k);
            EXPECT_EQ(from_lib(&first), c);
            // first is on the stack. The free direction releases its attributes and the nodes
            // after it, but not the node itself, and leaves both pointers null.
            __zent_xdr_free(vdx::resdb::as_proc(xdr_reslist), &first);
            EXPECT_EQ(first.rl_next, nullptr);
            EXPECT_EQ(first.rl_res.res_attrs, nullptr);
        }
        reslist_free(l);
    }

    std::vector<wref::Id> ids(3);
    for (int i = 0; i < 3; i++) {
        ids[i].key[0] = static_cast<uint8_t>(i + 1);
        // The last key byte is set too, so a key cut short on the way would be noticed.
        ids[i].key[31] = 0xEE;
        ids[i].seq = 100u + i;
    }
    residlist *il = nullptr;
    residlist **tail = &il;
    for (const auto &w : ids) {
        resid id;
        memcpy(id.rid_key, w.key.data(), 32);
        id.rid_seq = w.seq;
        *tail = resid_new(&id);
        tail = &(*tail)->ril_next;
    }
    Bytes ref;
    ASSERT_TRUE(wref::encode_residlist(ids, &ref));
    // Each entry takes 40 bytes: 32 of key, 4 of sequence and 4 for the flag that says whether
    // another follows.
    EXPECT_EQ(ref.size(), 3u * 40u);
    bool ok;
    EXPECT_EQ(encode([&](XDR *x) { return xdr_residlist(x, il); }, &ok), ref);
    std::vector<wref::Id> back;
    EXPECT_TRUE(wref::decode_residlist(ref, &back));
    EXPECT_EQ(back, ids);
    Decoder d(ref, Kind::Aligned);
    residlist first;
    // Fills the caller's node first and allocates the later ones, so the walk below starts at
    // &first and the free afterwards leaves it in place.
    ASSERT_TRUE(xdr_residlist(&d.x, &first));
    int n = 0;
    for (residlist *p = &first; p; p = p->ril_next, n++) {
        EXPECT_EQ(p->ril_id.rid_key[0], n + 1);
        EXPECT_EQ(p->ril_id.rid_seq, 100u + n);
    }
    EXPECT_EQ(n, 3); // wire order
    __zent_xdr_free(vdx::resdb::as_proc(xdr_residlist), &first);
    EXPECT_EQ(first.ril_next, nullptr);
    residlist_free(il);
}

// ---- bad input ----

TEST(WireBadInput, NamesOverTheLimit) {
    for (size_t at : {0, 1}) { // first node, later node
        wref::Attrs c = {A("ok", {"1"}), A("ok2", {})};
        c[at].name = std::string(65, 'n');
        // libtirpc will not write it either: build the bytes by hand.
        wref::Attrs fit = c;
        fit[at].name = std::string(64, 'n');
        Bytes ref;
        ASSERT_TRUE(wref::encode_attrlist_p(&fit, &ref));
        // The second name starts 28 bytes later: length and "ok" take 8, the has-values flag 4,
        // length and "1" another 8, and the two flags ending the value list and announcing the
        // next attribute 8.
        size_t off = 4 + (at == 0 ? 0 : 7 * 4); // the name's length word
        ASSERT_EQ(ref[off + 3], 64);
        // The accepted 64-byte name becomes one of 65: its length word is raised by one, and the
        // extra letter goes in behind the 64 with three bytes of padding, so only the limit is
        // broken and the framing stays right.
        ref[off + 3] = 65;
        ref.insert(ref.begin() + static_cast<long>(off + 4 + 64), {'n', 0, 0, 0});
        for (Kind k : kKinds) {
            Decoder d(ref, k);
            attrlist l = nullptr;
            EXPECT_FALSE(xdr_attrlist_p(&d.x, &l)) << at << kind_name(k);
            // A failed decode may leave a partial list, here the first attribute when the second
            // one is bad; the caller has to free it.
            free_attrlist_p(&l);
        }
        attrlist l = to_lib(c);
        bool ok;
        encode([&](XDR *x) { return xdr_attrlist(x, l); }, &ok);
        EXPECT_FALSE(ok);
        attrlist_free(l);
    }
}

// Cuts valid input short and expects failure on each kind of stream. What was decoded before the
// cut must still be releasable, so the free runs after each attempt.
TEST(WireBadInput, EveryTruncationFailsCleanly) {
    wref::Attrs c = {A("type", {"NSR client"}), A("name", {"h1", "", "h3"}), A("none", {}),
                     A(std::string(64, 'q'), {"v"})};
    std::vector<wref::Res> rc = {R(c, true, {1}, 1), R({}, false, {2}, 2), R(c, true, {3}, 3)};
    Bytes attrs, res;
    ASSERT_TRUE(wref::encode_attrlist_p(&c, &attrs));
    ASSERT_TRUE(wref::encode_reslist(rc, &res));
    for (Kind k : kKinds) {
        // Stops before the full size, the one length that would decode.
        for (size_t n = 0; n < attrs.size(); n++) {
            Decoder d(Bytes(attrs.begin(), attrs.begin() + static_cast<long>(n)), k);
            attrlist l = nullptr;
            EXPECT_FALSE(xdr_attrlist_p(&d.x, &l)) << n << kind_name(k);
            free_attrlist_p(&l);
        }
        // A step of 3 still reaches each offset within a four-byte word, as the remainders run 0,
        // 3, 2, 1.
        for (size_t n = 0; n < res.size(); n += 3) {
            Decoder d(Bytes(res.begin(), res.begin() + static_cast<long>(n)), k);
            reslist first;
            // Zeroed, so the free below finds null pointers when decoding stops before it has
            // stored any.
            memset(&first, 0, sizeof first);
            EXPECT_FALSE(xdr_reslist(&d.x, &first)) << n << kind_name(k);
            __zent_xdr_free(vdx::resdb::as_proc(xdr_reslist), &first);
        }
    }
}

// Lengths are claimed with hardly any bytes behind them. The 2 GiB case is 0x80000000, which would
// turn negative as a signed 32-bit number, and 0, 1, 0, 1 is 65537, one past the 65536-byte value
// used in attr_cases. A more-flag of 7 has no further attribute behind it, so it fails as well.
TEST(WireBadInput, ForgedLengthsAllocateNothingLarge) {
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        // presence, name "a", has values, a value claiming almost 4 GiB
        {"value", {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0}},
        {"value 2 GiB", {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 1, 0x80, 0, 0, 0, 'x'}},
        {"value just past direct", {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1}},
        // second attribute's name claiming 4 GiB
        {"name",
         {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"more flag 7", {0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
    };
    for (const auto &c : cases) {
        for (Kind k : kKinds) {
            Decoder d(c.bytes, k);
            attrlist l = nullptr;
            EXPECT_FALSE(xdr_attrlist_p(&d.x, &l)) << c.what << " " << kind_name(k);
            free_attrlist_p(&l);
        }
    }
}

TEST(WireBadInput, BogusForms) {
    // Zeroed, so the name is terminated and the pointer to a next node is null; the size leaves
    // room for a name of full length in the node itself.
    attr *a = static_cast<attr *>(calloc(1, ATTR_FIRST_SIZE));
    strcpy(a->a_name, "short");
    a->a_values = vallist_build("x", nullptr);
    bool ok;
    Bytes b = encode([&](XDR *x) { return bogus_xdr_attrlist(x, a); }, &ok);
    ASSERT_TRUE(ok);
    // flag, value "x" with its more-flag, then 65 name bytes padded to 68
    ASSERT_EQ(b.size(), 4u + 8u + 4u + 68u);
    // This form puts the values before the name, so the name starts after 4 + 8 + 4 = 16 bytes.
    // Comparing six bytes takes in the terminator.
    EXPECT_EQ(memcmp(b.data() + 16, "short", 6), 0);
    attr *back = static_cast<attr *>(calloc(1, ATTR_FIRST_SIZE));
    Decoder d(b, Kind::Aligned);
    ASSERT_TRUE(bogus_xdr_attrlist(&d.x, back));
    EXPECT_STREQ(back->a_name, "short");
    ASSERT_NE(back->a_values, nullptr);
    EXPECT_STREQ(back->a_values->v_text, "x");
    // A 65-byte name without terminator is cut inside the block.
    Bytes full = b;
    memset(full.data() + 16, 'z', 65);
    Decoder e(full, Kind::Aligned);
    // back is used again and decoding stores a new list over the pointer, so the first list is
    // released by hand.
    vallist_free(back->a_values);
    ASSERT_TRUE(bogus_xdr_attrlist(&e.x, back));
    EXPECT_EQ(strlen(back->a_name), 64u);
    Bytes one = encode([&](XDR *x) { return bogus_xdr_vallist(x, a->a_values); }, &ok);
    // The bare bogus value has neither length nor flag, just the text padded to one word.
    EXPECT_EQ(one, (Bytes{'x', 0, 0, 0}));
    vallist_free(back->a_values);
    vallist_free(a->a_values);
    free(back);
    free(a);
}

namespace {

// A byte pipe in memory under a record stream.
struct Pipe {
    Bytes data;
    // Read position. Written data is kept, so the amount left to read is data.size() - at.
    size_t at = 0;
    static int put(void *h, char *buf, int len) {
        auto *p = static_cast<Pipe *>(h);
        p->data.insert(p->data.end(), buf, buf + len);
        return len;
    }
    // Hands out at most 7 bytes at a time: fills end at odd places.
    static int get(void *h, char *buf, int len) {
        auto *p = static_cast<Pipe *>(h);
        // With 20 bytes wanted and 10 left, successive calls give 7, then 3, then -1, which tells
        // the record stream that its source has run dry.
        size_t n = std::min<size_t>({static_cast<size_t>(len), 7, p->data.size() - p->at});
        if (n == 0)
            return -1;
        memcpy(buf, p->data.data() + p->at, n);
        p->at += n;
        return static_cast<int>(n);
    }
};

} // namespace

TEST(Wire, RecordStreamsWithSmallFragments) {
    // Fragments of 100 bytes split names, values and length words anywhere.
    for (const auto &c : attr_cases()) {
        Pipe pipe;
        attrlist l = to_lib(c);
        XDR w;
        __zent_xdrrec_create(&w, 100, 100, &pipe, Pipe::get, Pipe::put);
        // Creating a record stream does not set its direction, as one stream may serve both, so
        // the caller has to.
        w.x_op = XDR_ENCODE;
        ASSERT_TRUE(xdr_attrlist_p(&w, &l));
        // TRUE sends the record at once. Without it the last fragment would stay in the stream's
        // buffer and the reader below would find the pipe short.
        ASSERT_TRUE(__zent_xdrrec_endofrecord(&w, TRUE));
        XDR_DESTROY(&w);
        attrlist_free(l);

        XDR r;
        // A second stream over the same pipe, so the list is rebuilt only from bytes that really
        // went through it.
        __zent_xdrrec_create(&r, 100, 100, &pipe, Pipe::get, Pipe::put);
        r.x_op = XDR_DECODE;
        attrlist got = nullptr;
        ASSERT_TRUE(xdr_attrlist_p(&r, &got));
        EXPECT_EQ(from_lib(got), c);
        free_attrlist_p(&got);
        XDR_DESTROY(&r);
    }
}
