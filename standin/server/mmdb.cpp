/* Stand-in for the backup server: the media database (program 390107,
 * versions 5 and 6) over the save sets and volumes of the state directory.
 * Both versions read and change the same records; version-6 identifiers are
 * the version-5 ones widened as type-1 identifiers. */
#include "standin.h"

#include <algorithm>
#include <functional>
#include <strings.h>

namespace standin {

// Widens a version-5 id. All ones fills every member, 0 leaves the structure zeroed, and other ids
// become type 1 with the number in priv: 7 gives type 1, priv 7, with time, counter and addr 0.
// id_of() undoes this, so 0, 7 and 0xFFFFFFFF all survive a round trip.
static ztui_t ztui(uint32_t id) {
    ztui_t z{};
    // This test has to come before the general case, or the all-ones id would go out as an
    // ordinary type-1 identifier.
    if (id == 0xFFFFFFFFu) {
        z.type = z.priv = z.time = z.counter = z.addr = 0xFFFFFFFFu;
    } else if (id != 0) {
        z.type = 1;
        z.priv = id;
    }
    return z;
}

/* The version-5 id an identifier stands for; 0 for none. */
static uint32_t id_of(const ztui_t *z) {
    // The version-6 arguments hold some identifiers by pointer, so a null one is read as "no id"
    // here and callers need no check of their own.
    if (z == nullptr)
        return 0;
    // Only type and priv are compared; time, counter and addr play no part in telling the all-ones
    // id.
    if (z->type == 0xFFFFFFFFu && z->priv == 0xFFFFFFFFu)
        return 0xFFFFFFFFu;
    // An identifier of another type has no version-5 number and comes back as 0, which callers
    // then treat as they treat a plain 0: a new record gets the next free id, a volume selection
    // takes any id.
    return z->type == 1 ? z->priv : 0;
}

// Wire strings may be null pointers, and a std::string must not be built from one. A null string
// therefore reads as empty, which the selections below treat the same as one left blank.
static std::string text(const char *s) {
    return s != nullptr ? s : "";
}

// Client names compare without regard to case, so "Alpha" finds "alpha". A null name counts as
// empty and matches only records whose client is empty; callers that want a wildcard test for it
// first, as enum_names() does.
static bool same_client(const std::string &a, const char *b) {
    return strcasecmp(a.c_str(), b != nullptr ? b : "") == 0;
}

/* The copies a record answers with: its own, else one on volume 1. */
static std::vector<Clone> clones_of(const SaveSet &s) {
    // Returned by value, so callers can change or keep the list without touching the record.
    if (!s.clones.empty())
        return s.clones;
    // The made-up copy is never stored. It takes its time from the save set and exists only in the
    // answer and in volume_ssids(), which keeps the two in agreement about where such a save set
    // lies.
    Clone c;
    c.time = static_cast<uint32_t>(s.savetime);
    c.frags.push_back(Frag{});
    return {c};
}

/* ---- records to the wire ---- */

ss_t *ss_to_wire(Arena &a, const SaveSet &s, bool details) {
    // The reply structure and what hangs from it come from the arena of the request, so nothing is
    // freed here. The lengths and the arrays are set side by side from the same vector and must
    // stay in step, since XDR encodes as many elements as the length says.
    ss_t *w = a.make<ss_t>();
    w->rflags = s.rflags;
    w->savetime = s.savetime;
    w->ssid = s.ssid;
    w->clientid = s.clientid;
    w->client = a.str(s.client);
    w->name = a.str(s.name);
    w->level = s.level;
    w->flags = s.flags;
    // Version 5 carries the size in a u_int, so a larger value keeps only its low 32 bits:
    // 4294967301 goes out as 5. Version 6 sends the size without this cast.
    w->size = static_cast<u_int>(s.size);
    w->count2 = s.files;
    w->expiry = s.expiry;
    w->attrs = attrs_to_wire(a, s.attrs);
    // Without details the record goes out without its copies; the other members are the same in
    // both forms.
    if (details) {
        std::vector<Clone> cl = clones_of(s);
        w->clones.clones_len = static_cast<u_int>(cl.size());
        w->clones.clones_val = a.make<ssclone_t>(cl.size());
        for (size_t i = 0; i < cl.size(); i++) {
            ssclone_t &c = w->clones.clones_val[i];
            c.time = cl[i].time;
            c.word = cl[i].word;
            c.frags.frags_len = static_cast<u_int>(cl[i].frags.size());
            c.frags.frags_val = a.make<ssfrag_t>(cl[i].frags.size());
            for (size_t j = 0; j < cl[i].frags.size(); j++) {
                const Frag &f = cl[i].frags[j];
                ssfrag_t &o = c.frags.frags_val[j];
                o.offset = f.offset;
                o.volid = f.volid;
                o.word = f.word;
                // The fragment's word and its three further words each have a member of their own
                // here, unlike in version 6.
                o.w1 = f.w[0];
                o.w2 = f.w[1];
                o.w3 = f.w[2];
            }
        }
    }
    return w;
}

// The version-6 twin of ss_to_wire(). A member added to one usually belongs in the other and in
// both from_wire() functions, since clients of either version read and update the same records.
static ss6_t *ss6_to_wire(Arena &a, const SaveSet &s, bool details) {
    ss6_t *w = a.make<ss6_t>();
    w->rflags = s.rflags;
    w->ssid = ztui(s.ssid);
    w->clientid = ztui(s.clientid);
    w->savetime = s.savetime;
    w->client = a.str(s.client);
    w->name = a.str(s.name);
    // The group and annotation members are filled with fixed text and are not read back by
    // from_wire(), so what a client puts there in an update is not kept.
    w->group = a.str("");
    w->annotation = a.str("");
    w->level = static_cast<u_int>(s.level);
    w->flags = s.flags;
    w->size = s.size;
    w->count2 = s.files;
    w->expiry = s.expiry;
    w->attrs = attrs_to_wire(a, s.attrs);
    if (details) {
        std::vector<Clone> cl = clones_of(s);
        w->clones.clones_len = static_cast<u_int>(cl.size());
        w->clones.clones_val = a.make<ssclone6_t>(cl.size());
        for (size_t i = 0; i < cl.size(); i++) {
            ssclone6_t &c = w->clones.clones_val[i];
            c.time = static_cast<int32_t>(cl[i].time);
            c.word = cl[i].word;
            c.frags.frags_len = static_cast<u_int>(cl[i].frags.size());
            c.frags.frags_val = a.make<ssfrag6_t>(cl[i].frags.size());
            for (size_t j = 0; j < cl[i].frags.size(); j++) {
                const Frag &f = cl[i].frags[j];
                ssfrag6_t &o = c.frags.frags_val[j];
                o.offset = f.offset;
                o.volid = ztui(f.volid);
                // The words sit one place further on than in version 5: word goes to w1, w[0] to
                // w2 and w[1] to w3. A fragment with word 7 and w {1, 2, 3} goes out as w1 7, w2
                // 1, w3 2; the third word has no place in this form.
                o.w1 = static_cast<uint32_t>(f.word);
                o.w2 = f.w[0];
                o.w3 = f.w[1];
            }
        }
    }
    return w;
}

/* The save sets with a copy on the volume. */
static std::vector<uint32_t> volume_ssids(uint32_t volid) {
    // The volume's contents are worked out from the save sets on each call, so there is no second
    // list to keep up to date. The price is a pass over all save sets for each volume answered
    // with details.
    std::vector<uint32_t> v;
    for (const auto &[id, s] : g_state.savesets) {
        bool on = false;
        // Going through clones_of() rather than s.clones lets a save set without copies of its own
        // be counted on its default volume.
        for (const Clone &c : clones_of(s))
            for (const Frag &f : c.frags)
                on = on || f.volid == volid;
        // The flag is collected first and the id added once, so a save set with several fragments
        // or copies on the volume is listed a single time.
        if (on)
            v.push_back(id);
    }
    return v;
}

// Both versions name these members alike, so one template fills either structure;
// texts_from_wire() is its counterpart and must cover the same members.
template <class W> static void volume_texts(Arena &a, W *w, const Volume &v) {
    w->rflags = v.rflags;
    w->name = a.str(v.name);
    w->mtype = a.str(v.mtype);
    w->str3 = a.str(v.str3);
    w->location = a.str(v.location);
    w->str5 = a.str(v.str5);
    w->str6 = a.str(v.str6);
}

static vol_t *vol_to_wire(Arena &a, const Volume &v, bool details) {
    vol_t *w = a.make<vol_t>();
    volume_texts(a, w, v);
    w->volid = v.volid;
    // Version 5 has the fifteen words in one array, in the order of the record. Each is cut to 32
    // bits on the way out, so a stored 4294967301 is seen as 5.
    for (int i = 0; i < 15; i++)
        w->words[i] = static_cast<u_int>(v.words[i]);
    // The list of save sets is built only on request, as it needs the pass over all save sets in
    // volume_ssids().
    if (details) {
        std::vector<uint32_t> ids = volume_ssids(v.volid);
        w->ssids.ssids_t_len = static_cast<u_int>(ids.size());
        w->ssids.ssids_t_val = a.make<ssid_t>(ids.size());
        std::copy(ids.begin(), ids.end(), w->ssids.ssids_t_val);
    }
    return w;
}

static vol6_t *vol6_to_wire(Arena &a, const Volume &v, bool details) {
    vol6_t *w = a.make<vol6_t>();
    volume_texts(a, w, v);
    w->volid = ztui(v.volid);
    // Version 6 spreads the same fifteen words over several members: word 0 in word1, 1 to 5 in
    // counts, 6 in times[0], 7 in word8, 8 to 10 in times[1] to times[3], and 11 to 14 in words.
    // from_wire() for vol6_t must use the same places, or an update would shuffle the record.
    w->word1 = static_cast<u_int>(v.words[0]);
    for (int i = 0; i < 5; i++)
        w->counts[i] = v.words[1 + i];
    w->times[0] = static_cast<int64_t>(v.words[6]);
    w->word8 = static_cast<u_int>(v.words[7]);
    for (int i = 0; i < 3; i++)
        w->times[1 + i] = static_cast<int64_t>(v.words[8 + i]);
    for (int i = 0; i < 4; i++)
        w->words[i] = static_cast<u_int>(v.words[11 + i]);
    if (details) {
        std::vector<uint32_t> ids = volume_ssids(v.volid);
        w->ssids.ssids6_t_len = static_cast<u_int>(ids.size());
        w->ssids.ssids6_t_val = a.make<ztui_t>(ids.size());
        for (size_t i = 0; i < ids.size(); i++)
            w->ssids.ssids6_t_val[i] = ztui(ids[i]);
    }
    return w;
}

/* ---- the wire to records (everything but the key) ---- */

static void from_wire(const ss_t &w, SaveSet &s) {
    // The record flags are taken from the request as well, so after an update a delete must bring
    // the flags sent with that update.
    s.rflags = w.rflags;
    s.savetime = w.savetime;
    s.clientid = w.clientid;
    s.client = text(w.client);
    s.name = text(w.name);
    s.level = w.level;
    s.flags = w.flags;
    s.size = w.size;
    s.files = w.count2;
    s.expiry = w.expiry;
    s.attrs = attrs_from_wire(w.attrs);
    // The copies are replaced as a whole, not merged. An update that brings none leaves the list
    // empty, and the record then answers with the default copy of clones_of().
    s.clones.clear();
    // The loop is bounded by the length from the wire, so an empty list never touches the array
    // pointer.
    for (u_int i = 0; i < w.clones.clones_len; i++) {
        const ssclone_t &c = w.clones.clones_val[i];
        Clone o;
        o.time = c.time;
        o.word = c.word;
        for (u_int j = 0; j < c.frags.frags_len; j++) {
            const ssfrag_t &f = c.frags.frags_val[j];
            o.frags.push_back(Frag{f.offset, f.volid, f.word, {f.w1, f.w2, f.w3}});
        }
        s.clones.push_back(o);
    }
}

static void from_wire(const ss6_t &w, SaveSet &s) {
    s.rflags = w.rflags;
    // The record keeps its times in 32 bits, so savetime and expiry are narrowed on the way in.
    s.savetime = static_cast<int32_t>(w.savetime);
    s.clientid = id_of(&w.clientid);
    s.client = text(w.client);
    s.name = text(w.name);
    s.level = static_cast<int32_t>(w.level);
    s.flags = w.flags;
    s.size = w.size;
    s.files = static_cast<uint32_t>(w.count2);
    s.expiry = static_cast<int32_t>(w.expiry);
    s.attrs = attrs_from_wire(w.attrs);
    s.clones.clear();
    for (u_int i = 0; i < w.clones.clones_len; i++) {
        const ssclone6_t &c = w.clones.clones_val[i];
        Clone o;
        o.time = static_cast<uint32_t>(c.time);
        o.word = c.word;
        for (u_int j = 0; j < c.frags.frags_len; j++) {
            const ssfrag6_t &f = c.frags.frags_val[j];
            // Reverses the shifted places of ss6_to_wire(): w1 is the word, w2 and w3 the first
            // two of the three others. The third is set to 0 because version 6 does not carry it,
            // so a version-6 update also clears a value that version 5 had stored there.
            o.frags.push_back(Frag{static_cast<uint32_t>(f.offset),
                                   id_of(&f.volid),
                                   static_cast<int32_t>(f.w1),
                                   {static_cast<uint32_t>(f.w2), static_cast<uint32_t>(f.w3), 0}});
        }
        s.clones.push_back(o);
    }
}

// The volume's list of save sets is not read from either version: it is derived from the copies of
// the save sets, so an update of a volume cannot change what lies on it.
template <class W> static void texts_from_wire(const W &w, Volume &v) {
    v.rflags = w.rflags;
    v.name = text(w.name);
    v.mtype = text(w.mtype);
    v.str3 = text(w.str3);
    v.location = text(w.location);
    v.str5 = text(w.str5);
    v.str6 = text(w.str6);
}

static void from_wire(const vol_t &w, Volume &v) {
    texts_from_wire(w, v);
    for (int i = 0; i < 15; i++)
        v.words[i] = w.words[i];
}

static void from_wire(const vol6_t &w, Volume &v) {
    texts_from_wire(w, v);
    // The same places as in vol6_to_wire(), read backwards. The five groups 1 + 5 + 1 + 1 + 3 + 4
    // fill all fifteen words.
    v.words[0] = w.word1;
    for (int i = 0; i < 5; i++)
        v.words[1 + i] = w.counts[i];
    v.words[6] = static_cast<uint64_t>(w.times[0]);
    v.words[7] = w.word8;
    for (int i = 0; i < 3; i++)
        v.words[8 + i] = static_cast<uint64_t>(w.times[1 + i]);
    for (int i = 0; i < 4; i++)
        v.words[11 + i] = w.words[i];
}

/* ---- selections ---- */

using SsSel = std::vector<const SaveSet *>;
using VolSel = std::vector<const Volume *>;

/* Every attribute asked for is there with every value asked for. */
static bool attrs_match(const SaveSet &s, const attr *want) {
    // A null list asks for nothing and matches every save set. Each attribute in the list must be
    // satisfied, so one failure ends the search.
    for (const attr *a = want; a != nullptr; a = a->next) {
        auto it = std::find_if(s.attrs.begin(), s.attrs.end(), [&](const auto &p) {
            // Attribute names compare without regard to case, but the values below must match
            // exactly.
            return strcasecmp(p.first.c_str(), text(a->name).c_str()) == 0;
        });
        if (it == s.attrs.end())
            return false;
        // An attribute asked for without values only has to be present, as this loop then has
        // nothing to check.
        for (const val *x = a->values; x != nullptr; x = x->next)
            if (std::find(it->second.begin(), it->second.end(), text(x->text)) == it->second.end())
                return false;
    }
    return true;
}

// The answer points at the records inside g_state instead of copying them. The pointers must be
// used up before a save set is removed; the callers here turn them into wire form within the same
// request.
static SsSel select_ss(const std::function<bool(const SaveSet &)> &pick) {
    SsSel v;
    for (const auto &kv : g_state.savesets)
        if (pick(kv.second))
            v.push_back(&kv.second);
    return v;
}

/* A client's save sets of a name (an empty name: all of them). */
static SsSel by_name(const char *client, const char *name, const attr *attrs, uint32_t count) {
    SsSel v = select_ss([&](const SaveSet &s) {
        // The client has to match even when it is empty, while an empty name is a wildcard. The
        // client ignores case and the name does not.
        return same_client(s.client, client) && (text(name).empty() || s.name == name) &&
               attrs_match(s, attrs);
    });
    // A count of 0 means no limit. The cut keeps the first records in the order of the table, not
    // the latest by save time.
    if (count > 0 && v.size() > count)
        v.resize(count);
    return v;
}

// Answers in the order of the request. Unknown ids are skipped without an error and repeated ones
// are repeated: asking for 5, 9, 5 when 9 does not exist gives 5, 5.
static SsSel by_ids(const std::vector<uint32_t> &ids) {
    SsSel v;
    for (uint32_t id : ids)
        if (auto it = g_state.savesets.find(id); it != g_state.savesets.end())
            v.push_back(&it->second);
    return v;
}

// Finds save sets whose time equals one of those given; it does not look for the nearest. Both
// versions hand in 64-bit times so that they can share this function.
static SsSel by_times(const char *client, const std::vector<int64_t> &times) {
    return select_ss([&](const SaveSet &s) {
        return same_client(s.client, client) &&
               std::find(times.begin(), times.end(), s.savetime) != times.end();
    });
}

/* The save set of the same client and name saved last before this one. */
static SsSel prev_of(uint32_t id) {
    auto it = g_state.savesets.find(id);
    // An unknown id gives an empty selection, so the client gets an answer with no records and not
    // an error.
    if (it == g_state.savesets.end())
        return {};
    const SaveSet &me = it->second;
    const SaveSet *best = nullptr;
    for (const auto &[k, s] : g_state.savesets)
        if (k != id && s.savetime < me.savetime && same_client(s.client, me.client.c_str()) &&
            s.name == me.name && (best == nullptr || s.savetime > best->savetime))
            best = &s;
    return best ? SsSel{best} : SsSel{};
}

/* Save times from first to second (0: no end); more: records were left out. */
static SsSel in_range(const char *client, const char *name, const attr *attrs, bool ranged,
                      int64_t first, int64_t second, uint64_t count, int &more) {
    SsSel v = select_ss([&](const SaveSet &s) {
        return same_client(s.client, client) && (text(name).empty() || s.name == name) &&
               attrs_match(s, attrs) &&
               (!ranged || (s.savetime >= first && (second == 0 || s.savetime <= second)));
    });
    // Sorting has to come before the cut, so that the records kept are the oldest ones and a
    // client can ask again from the last time it received. The order among equal save times is not
    // fixed.
    std::sort(v.begin(), v.end(),
              [](const SaveSet *x, const SaveSet *y) { return x->savetime < y->savetime; });
    // The comparison must be made before resize(), which would hide that records were dropped.
    // Three matches with a count of 2 give the two oldest and more = 1; with a count of 3 or 0 all
    // go out and more is 0.
    more = count > 0 && v.size() > count;
    if (more)
        v.resize(count);
    return v;
}

/* A client's save sets (no client: everybody's), by name when one is given. */
static SsSel enum_names(const char *client, const char *name) {
    return select_ss([&](const SaveSet &s) {
        // Here an empty client is a wildcard, unlike in by_name() and in_range().
        return (text(client).empty() || same_client(s.client, client)) &&
               (text(name).empty() || s.name == name);
    });
}

// The volume counterpart of select_ss(), with the same rule: the pointers lead into g_state and
// last only as long as the records do.
static VolSel select_vol(const std::function<bool(const Volume &)> &pick) {
    VolSel v;
    for (const auto &kv : g_state.volumes)
        if (pick(kv.second))
            v.push_back(&kv.second);
    return v;
}

// An optional criterion: null or empty accepts everything, anything else must match exactly, case
// included.
static bool any_or(const char *want, const std::string &have) {
    return text(want).empty() || have == want;
}

/* ---- changes ---- */

static errinfo delete_ss(Arena &a, uint32_t ssid, uint32_t rflags) {
    auto it = g_state.savesets.find(ssid);
    if (it == g_state.savesets.end())
        return make_err(a, kNotFoundCode, "no save set " + std::to_string(ssid));
    // The flags act as a check that the client has seen the current record. With 3 stored, a
    // delete that brings 2 is refused and the record stays.
    if (it->second.rflags != rflags)
        return make_err(a, kRefuseCode, "stale record flags for save set " + std::to_string(ssid));
    saveset_remove(ssid);
    note("save set %u deleted\n", ssid);
    return make_err(a, 0, "");
}

template <class W> static errinfo update_ss(Arena &a, const W *w, uint32_t ssid) {
    auto it = g_state.savesets.find(ssid);
    // The null test comes first because the version-6 request holds its record by pointer; it must
    // be settled before *w is read below.
    if (w == nullptr || it == g_state.savesets.end())
        return make_err(a, kNotFoundCode, "no save set " + std::to_string(ssid));
    // Works on a copy, so that members the wire form does not carry keep their stored values and a
    // failed store leaves the record in memory as it was.
    SaveSet s = it->second;
    from_wire(*w, s);
    // Sets the key again from the argument, since from_wire() leaves it alone. A record thus
    // cannot change its id through an update.
    s.ssid = ssid;
    if (!saveset_store(s))
        return make_err(a, 15001, "cannot store save set " + std::to_string(ssid));
    // Memory changes only after the store has succeeded, so the two do not part company when it
    // fails.
    it->second = s;
    note("save set %u updated\n", ssid);
    return make_err(a, 0, "");
}

/* A new save-set record (id 0: the next free one); null when it exists. */
static const SaveSet *new_ss(uint32_t id, int32_t savetime) {
    // With next_ssid at 10, an id of 0 becomes 10.
    if (id == 0)
        id = g_state.next_ssid;
    // The all-ones id is never given out. Refusing it also keeps the id + 1 below from wrapping
    // round to 0.
    if (id == 0xFFFFFFFFu || g_state.savesets.count(id))
        return nullptr;
    SaveSet s;
    s.ssid = id;
    s.savetime = savetime;
    s.rflags = 1;
    // Null also stands for a failed store, and make_new() answers all of these cases alike.
    // Neither the table nor the counter has been touched at this point.
    if (!saveset_store(s))
        return nullptr;
    // Keeps the counter above every id created here, also those chosen by the client: with the
    // counter at 10, creating 20 moves it to 21, while creating 5 leaves it at 10.
    g_state.next_ssid = std::max(g_state.next_ssid, id + 1);
    note("save set %u created\n", id);
    // Returns the address of the record in the table, not of the local one, which is gone after
    // the return.
    return &(g_state.savesets[id] = s);
}

// Follows new_ss() step by step for volumes: 0 takes the next free id, the all-ones id and
// existing ids are refused, and the counter moves only after the store.
static const Volume *new_volume(uint32_t id) {
    if (id == 0)
        id = g_state.next_volid;
    if (id == 0xFFFFFFFFu || g_state.volumes.count(id))
        return nullptr;
    Volume v;
    v.volid = id;
    v.rflags = 1;
    if (!volume_store(v))
        return nullptr;
    g_state.next_volid = std::max(g_state.next_volid, id + 1);
    return &(g_state.volumes[id] = v);
}

// Goes the way of update_ss(): change a copy, put the key back, store, and only then replace the
// record in memory. The request's flags are not compared with the stored ones, as delete_volume()
// does.
template <class W> static errinfo update_volume(Arena &a, const W *w, uint32_t volid) {
    auto it = g_state.volumes.find(volid);
    if (w == nullptr || it == g_state.volumes.end())
        return make_err(a, kNotFoundCode, "no volume " + std::to_string(volid));
    Volume v = it->second;
    from_wire(*w, v);
    v.volid = volid;
    if (!volume_store(v))
        return make_err(a, 15001, "cannot store volume " + std::to_string(volid));
    it->second = v;
    return make_err(a, 0, "");
}

static errinfo delete_volume(Arena &a, uint32_t volid, uint32_t rflags) {
    auto it = g_state.volumes.find(volid);
    if (it == g_state.volumes.end())
        return make_err(a, kNotFoundCode, "no volume " + std::to_string(volid));
    // The same check of the flags as for save sets. It comes before volume_remove(), so a refused
    // delete changes nothing.
    if (it->second.rflags != rflags)
        return make_err(a, kRefuseCode, "stale record flags for volume " + std::to_string(volid));
    volume_remove(volid);
    return make_err(a, 0, "");
}

/* ---- answers ---- */

static bool busy(mmdb_status &status, errinfo &err, Arena &a, unsigned long proc) {
    // Decides whether this call is to be answered as busy. When it returns true the answer is
    // complete, and the caller must return without touching the records.
    if (!fault_busy(MMDBPROG, proc))
        return false;
    // The status and the error are set together, because the status tells XDR which member of the
    // union to encode.
    status = static_cast<mmdb_status>(1);
    err = make_err(a, kBusyCode, "media database busy");
    return true;
}

/* The union members differ by record and version; these reach them alike. */
static ss_lst *&list_of(ss_rslt &r) {
    // Returns a reference to the pointer itself, so that the templates can assign the list through
    // it.
    return r.ss_rslt_u.list;
}
static ss6_lst *&list_of(ss6_rslt &r) {
    return r.ss6_rslt_u.list;
}
static vol_lst *&list_of(vol_rslt &r) {
    return r.vol_rslt_u.list;
}
static vol6_lst *&list_of(vol6_rslt &r) {
    return r.vol6_rslt_u.list;
}
// The range and selection answers wrap their list in a structure with a flag, hence a separate set
// of functions from list_of().
static ss_rslt_recs &recs_of(ssr_rslt &r) {
    return r.ssr_rslt_u.recs;
}
static ss6_rslt_recs &recs_of(ss6r_rslt &r) {
    return r.ss6r_rslt_u.recs;
}
static vol_rslt_recs &recs_of(volr_rslt &r) {
    return r.volr_rslt_u.recs;
}
static vol6_rslt_recs &recs_of(vol6r_rslt &r) {
    return r.vol6r_rslt_u.recs;
}
// Error and records share one union, so writing through this reference is only meaningful together
// with a status other than MMDB_RECORDS.
static errinfo &err_of(ss_rslt &r) {
    return r.ss_rslt_u.err;
}
static errinfo &err_of(ss6_rslt &r) {
    return r.ss6_rslt_u.err;
}
static errinfo &err_of(vol_rslt &r) {
    return r.vol_rslt_u.err;
}
static errinfo &err_of(vol6_rslt &r) {
    return r.vol6_rslt_u.err;
}
static errinfo &err_of(ssr_rslt &r) {
    return r.ssr_rslt_u.err;
}
static errinfo &err_of(ss6r_rslt &r) {
    return r.ss6r_rslt_u.err;
}
static errinfo &err_of(volr_rslt &r) {
    return r.volr_rslt_u.err;
}
static errinfo &err_of(vol6r_rslt &r) {
    return r.vol6r_rslt_u.err;
}

// The last parameter is never read. Its type alone picks the overload, which is how list() gets
// from a kind of list to the matching wire form.
static ss_t *wire(Arena &a, const SaveSet &s, bool d, ss_lst *) {
    return ss_to_wire(a, s, d);
}
static ss6_t *wire(Arena &a, const SaveSet &s, bool d, ss6_lst *) {
    return ss6_to_wire(a, s, d);
}
static vol_t *wire(Arena &a, const Volume &v, bool d, vol_lst *) {
    return vol_to_wire(a, v, d);
}
static vol6_t *wire(Arena &a, const Volume &v, bool d, vol6_lst *) {
    return vol6_to_wire(a, v, d);
}

/* A list of records in the wire form of the list kind. */
template <class Lst, class Rec>
static Lst *list(Arena &a, const std::vector<const Rec *> &v, bool details) {
    // tail points at the link to fill next, at first head itself. Nodes are thus appended in order
    // without a special case for the first, and an empty selection gives a null list.
    Lst *head = nullptr, **tail = &head;
    for (const Rec *r : v) {
        Lst *n = a.make<Lst>();
        // The new node is passed only for its type, to choose among the wire() overloads.
        auto *w = wire(a, *r, details, n);
        // Save-set nodes call their member ss and volume nodes vol. The choice is made at compile
        // time, so the branch that does not fit the type is not compiled.
        if constexpr (requires { n->ss; })
            n->ss = w;
        else
            n->vol = w;
        *tail = n;
        tail = &n->next;
    }
    return head;
}

/* An answer with records: busy, or the records body() puts in. */
template <class Args, class Rslt, class Body>
static void answer(SVCXPRT *xprt, xdrproc_t xargs, xdrproc_t xres, unsigned long proc, Body body) {
    serve<Args, Rslt>(xprt, xargs, xres, [&](Args &in, Rslt &r, Arena &a) {
        // Comes before the body runs, so a busy answer does no look-up and writes no records into
        // the union.
        if (busy(r.status, err_of(r), a, proc))
            return true;
        // Set before body() runs, which only has to fill in the list.
        r.status = MMDB_RECORDS;
        body(in, r, a);
        return true;
    });
}

/* A look-up of either version: the records select() picks. */
template <class Args, class Rslt, class Select>
static void fetch(SVCXPRT *xprt, xdrproc_t xargs, xdrproc_t xres, unsigned long proc,
                  Select select) {
    answer<Args, Rslt>(xprt, xargs, xres, proc, [&](Args &in, Rslt &r, Arena &a) {
        using Lst = std::remove_reference_t<decltype(*list_of(r))>;
        // Requests that have no details member get the full records. The test on the type lets one
        // template serve plain ids and argument structures alike.
        bool details = true;
        if constexpr (requires { in.details; })
            details = in.details;
        list_of(r) = list<Lst>(a, select(in), details);
    });
}

/* A bare error answer (updates and deletes). */
template <class Args, class Body>
static void change(SVCXPRT *xprt, xdrproc_t xargs, unsigned long proc, Body body) {
    serve<Args, errinfo>(xprt, xargs, XP(xdr_errinfo), [&](Args &in, errinfo &r, Arena &a) {
        // A bare errinfo has no status, but busy() wants somewhere to write one.
        mmdb_status unused;
        // The busy test guards the change itself: a client told to try again must find the record
        // as it was, so body() runs only when the test fails.
        if (!busy(unused, r, a, proc))
            r = body(in, a);
        return true;
    });
}

/* A new record's answer: the record, or an error when it exists. */
template <class Args, class Rslt, class Make>
static void make_new(SVCXPRT *xprt, xdrproc_t xargs, xdrproc_t xres, unsigned long proc,
                     Make make) {
    serve<Args, Rslt>(xprt, xargs, xres, [&](Args &in, Rslt &r, Arena &a) {
        // Must precede make(), or a client told that the server is busy would still have created a
        // record, and its second try would create another or be refused.
        if (busy(r.status, err_of(r), a, proc))
            return true;
        const auto *rec = make(in);
        if (rec == nullptr) {
            r.status = static_cast<mmdb_status>(1);
            err_of(r) = make_err(a, kRefuseCode, "record exists");
            return true;
        }
        using Lst = std::remove_reference_t<decltype(*list_of(r))>;
        using Rec = std::remove_const_t<std::remove_pointer_t<decltype(rec)>>;
        // The new record goes out in full, so the client learns the id it was given when it asked
        // with 0. The one-element vector lets list() build the answer as it does for look-ups.
        r.status = MMDB_RECORDS;
        list_of(r) = list<Lst>(a, std::vector<const Rec *>{rec}, true);
        return true;
    });
}

/* Selections alike in both versions' arguments. */
static const auto family_of = [](const auto &in) {
    return select_vol(
        [&](const Volume &v) { return any_or(in.s1, v.str6) && any_or(in.s2, v.mtype); });
};
static const auto volname_of = [](const auto &in) {
    // An exact match without a wildcard: an empty name finds only volumes that have no name.
    // Barcode and location below work the same way, while the pool may be left empty to get every
    // volume.
    return select_vol([&](const Volume &v) { return v.name == text(in.name); });
};
static const auto pool_of = [](const auto &in) {
    return select_vol([&](const Volume &v) { return any_or(in.pool, v.str3); });
};
static const auto barcode_of = [](const auto &in) {
    return select_vol([&](const Volume &v) { return v.str5 == text(in.barcode); });
};
static const auto location_of = [](const auto &in) {
    return select_vol([&](const Volume &v) { return v.location == text(in.location); });
};
static const auto names_of = [](const auto &in) { return enum_names(in.client, in.name); };
// Answers success without reading the request or changing the state.
static const auto accept = [](const auto &, Arena &a) { return make_err(a, 0, ""); };
// Writes the action and the text to the log and answers success; no record is touched.
static const auto asm_note = [](const auto &in, Arena &a) {
    note("asm data %d: %s\n", static_cast<int>(in.action), text(in.text).c_str());
    return make_err(a, 0, "");
};

/* Every volume, without details. */
template <class Rslt> static void all_locations(SVCXPRT *xprt, xdrproc_t xres, unsigned long proc) {
    // The request has no arguments. xdr_void decodes nothing, and the int only gives the template
    // a type to declare.
    answer<int, Rslt>(xprt, XP(xdr_void), xres, proc, [](int &, Rslt &r, Arena &a) {
        using Lst = std::remove_reference_t<decltype(*list_of(r))>;
        list_of(r) = list<Lst>(a, select_vol([](const Volume &) { return true; }), false);
    });
}

/* A range of save times: the records and whether more were left out. */
template <class Args, class Rslt>
static void range(SVCXPRT *xprt, xdrproc_t xargs, xdrproc_t xres, unsigned long proc) {
    serve<Args, Rslt>(xprt, xargs, xres, [&](Args &in, Rslt &r, Arena &a) {
        if (busy(r.status, err_of(r), a, proc))
            return true;
        r.status = MMDB_RECORDS;
        int more = 0;
        // A null range pointer means no limits on time, and the pointer must be tested before each
        // use. A count that is not positive is passed on as 0, meaning no limit.
        SsSel v = in_range(in.client, in.name, in.attrs, in.range != nullptr,
                           in.range ? in.range->first : 0, in.range ? in.range->second : 0,
                           in.count > 0 ? static_cast<uint64_t>(in.count) : 0, more);
        auto &recs = recs_of(r);
        using Lst = std::remove_reference_t<decltype(*recs.list)>;
        recs.list = list<Lst>(a, v, in.details);
        // Tells the client that the count cut the list short, which it could not see from the list
        // alone.
        recs.flag = more;
        return true;
    });
}

/* A selection of volumes by id and name (no criteria: all). */
template <class Args, class Rslt>
static void select(SVCXPRT *xprt, xdrproc_t xargs, xdrproc_t xres, unsigned long proc) {
    serve<Args, Rslt>(xprt, xargs, xres, [&](Args &in, Rslt &r, Arena &a) {
        if (busy(r.status, err_of(r), a, proc))
            return true;
        r.status = MMDB_RECORDS;
        const auto *i = in.info;
        uint32_t want = 0;
        if (i != nullptr) {
            // The two versions hold the volume id in different types. Choosing at compile time
            // keeps the body common and brings both down to a version-5 number.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(i->volid)>, ztui_t>)
                want = id_of(&i->volid);
            else
                want = i->volid;
        }
        auto &recs = recs_of(r);
        using Lst = std::remove_reference_t<decltype(*recs.list)>;
        recs.list = list<Lst>(a, select_vol([&](const Volume &v) {
                                  // An id of 0 and an empty name each match any volume, and when
                                  // both are given both must fit. Without an info structure every
                                  // volume is answered.
                                  return i == nullptr ||
                                         ((want == 0 || v.volid == want) && any_or(i->s1, v.name));
                              }),
                              true);
        return true;
    });
}

// Copies a counted wire array. A count of 0 with a null pointer is allowed and gives an empty
// vector.
template <class T> static std::vector<T> vec(const T *p, u_int n) {
    return std::vector<T>(p, p + n);
}

static std::vector<uint32_t> ids6(const ztui_t *p, u_int n) {
    std::vector<uint32_t> v;
    for (u_int i = 0; i < n; i++)
        v.push_back(id_of(&p[i]));
    return v;
}

// Ties each version-5 procedure to its argument type, its XDR routines and the shared function
// that does the work. The type and the two routines must belong together, since the casts in XP()
// can hide a mismatch from the compiler.
static void dispatch5(unsigned long proc, SVCXPRT *xprt) {
    switch (proc) {
    case MMDB_UPDATE_SS:
        change<MMDB_UPDATE_SS_args>(
            xprt, XP(xdr_MMDB_UPDATE_SS_args), proc,
            [](MMDB_UPDATE_SS_args &in, Arena &a) { return update_ss(a, &in.ss, in.ss.ssid); });
        return;
    case MMDB_DELETE_SS:
        change<MMDB_DELETE_SS_args>(
            xprt, XP(xdr_MMDB_DELETE_SS_args), proc,
            [](MMDB_DELETE_SS_args &in, Arena &a) { return delete_ss(a, in.ssid, in.rflags); });
        return;
    case MMDB_FETCHSS_ID:
        fetch<MMDB_FETCHSS_ID_args, ss_rslt>(xprt, XP(xdr_MMDB_FETCHSS_ID_args), XP(xdr_ss_rslt),
                                             proc, [](MMDB_FETCHSS_ID_args &in) {
                                                 return by_ids(
                                                     vec(in.ids.ssids_t_val, in.ids.ssids_t_len));
                                             });
        return;
    case MMDB_FETCHSS_NAME:
        fetch<MMDB_FETCHSS_NAME_args, ss_rslt>(
            xprt, XP(xdr_MMDB_FETCHSS_NAME_args), XP(xdr_ss_rslt), proc,
            [](MMDB_FETCHSS_NAME_args &in) {
                // A negative count turns into a very large one here, which in effect means no
                // limit.
                return by_name(in.client, in.name, in.attrs, static_cast<uint32_t>(in.count));
            });
        return;
    case MMDB_FETCHSS_TIME:
        fetch<MMDB_FETCHSS_TIME_args, ss_rslt>(
            xprt, XP(xdr_MMDB_FETCHSS_TIME_args), XP(xdr_ss_rslt), proc,
            [](MMDB_FETCHSS_TIME_args &in) {
                // Widens the version-5 times to 64 bits so that by_times() can serve both
                // versions.
                std::vector<int64_t> t(in.times.times_t_val,
                                       in.times.times_t_val + in.times.times_t_len);
                return by_times(in.client, t);
            });
        return;
    case MMDB_FETCHSS_PREV:
        fetch<ssid_t, ss_rslt>(xprt, XP(xdr_ssid_t), XP(xdr_ss_rslt), proc,
                               [](ssid_t &in) { return prev_of(in); });
        return;
    case MMDB_ENUMSS_NAME:
        fetch<MMDB_ENUMSS_NAME_args, ss_rslt>(xprt, XP(xdr_MMDB_ENUMSS_NAME_args), XP(xdr_ss_rslt),
                                              proc, names_of);
        return;
    case MMDB_NEW_VOLUME:
        make_new<volid_t, vol_rslt>(xprt, XP(xdr_volid_t), XP(xdr_vol_rslt), proc,
                                    [](volid_t &in) { return new_volume(in); });
        return;
    case MMDB_UPDATE_VOLUME:
        change<MMDB_UPDATE_VOLUME_args>(xprt, XP(xdr_MMDB_UPDATE_VOLUME_args), proc,
                                        [](MMDB_UPDATE_VOLUME_args &in, Arena &a) {
                                            return update_volume(a, &in.vol, in.vol.volid);
                                        });
        return;
    case MMDB_DELETE_VOLUME:
        change<MMDB_DELETE_VOLUME_args>(xprt, XP(xdr_MMDB_DELETE_VOLUME_args), proc,
                                        [](MMDB_DELETE_VOLUME_args &in, Arena &a) {
                                            return delete_volume(a, in.volid, in.rflags);
                                        });
        return;
    case MMDB_FETCHVOL_FAMILY:
        fetch<MMDB_FETCHVOL_FAMILY_args, vol_rslt>(xprt, XP(xdr_MMDB_FETCHVOL_FAMILY_args),
                                                   XP(xdr_vol_rslt), proc, family_of);
        return;
    case MMDB_FETCHVOL_ID:
        fetch<MMDB_FETCHVOL_ID_args, vol_rslt>(
            xprt, XP(xdr_MMDB_FETCHVOL_ID_args), XP(xdr_vol_rslt), proc,
            [](MMDB_FETCHVOL_ID_args &in) {
                // Looks for one id, where 0 is not a wildcard as it is in MMDB_SELECT_VOL.
                return select_vol([&](const Volume &v) { return v.volid == in.volid; });
            });
        return;
    case MMDB_FETCHVOL_NAME:
        fetch<MMDB_FETCHVOL_NAME_args, vol_rslt>(xprt, XP(xdr_MMDB_FETCHVOL_NAME_args),
                                                 XP(xdr_vol_rslt), proc, volname_of);
        return;
    case MMDB_ASM_DATA:
        change<MMDB_ASM_DATA_args>(xprt, XP(xdr_MMDB_ASM_DATA_args), proc, asm_note);
        return;
    case MMDB_FETCHVOL_POOL:
        fetch<MMDB_FETCHVOL_POOL_args, vol_rslt>(xprt, XP(xdr_MMDB_FETCHVOL_POOL_args),
                                                 XP(xdr_vol_rslt), proc, pool_of);
        return;
    case MMDB_FETCHVOL_BARCODE:
        fetch<MMDB_FETCHVOL_BARCODE_args, vol_rslt>(xprt, XP(xdr_MMDB_FETCHVOL_BARCODE_args),
                                                    XP(xdr_vol_rslt), proc, barcode_of);
        return;
    case MMDB_FETCHVOL_LOCATION:
        fetch<MMDB_FETCHVOL_LOCATION_args, vol_rslt>(xprt, XP(xdr_MMDB_FETCHVOL_LOCATION_args),
                                                     XP(xdr_vol_rslt), proc, location_of);
        return;
    case MMDB_ENUM_ALL_LOCATIONS:
        all_locations<vol_rslt>(xprt, XP(xdr_vol_rslt), proc);
        return;
    case MMDB_SELECT_VOL:
        select<MMDB_SELECT_VOL_args, volr_rslt>(xprt, XP(xdr_MMDB_SELECT_VOL_args),
                                                XP(xdr_volr_rslt), proc);
        return;
    case MMDB_FETCHSS_RANGE:
        range<MMDB_FETCHSS_RANGE_args, ssr_rslt>(xprt, XP(xdr_MMDB_FETCHSS_RANGE_args),
                                                 XP(xdr_ssr_rslt), proc);
        return;
    case MMDB_NEW_SS:
        make_new<MMDB_NEW_SS_args, ss_rslt>(
            xprt, XP(xdr_MMDB_NEW_SS_args), XP(xdr_ss_rslt), proc,
            [](MMDB_NEW_SS_args &in) { return new_ss(in.id, in.savetime); });
        return;
    case MMDB_MANAGE:
        change<MMDB_MANAGE_args>(xprt, XP(xdr_MMDB_MANAGE_args), proc, accept);
        return;
    default:
        // An unknown number gets the RPC error for an unavailable procedure, not an answer with an
        // error record.
        svcerr_noproc(xprt);
    }
}

// The version-6 table. Most cases differ from version 5 only in types; the lambdas bring the wide
// identifiers down with id_of() before they call the shared functions, so no version-6 id gets
// past this point.
static void dispatch6(unsigned long proc, SVCXPRT *xprt) {
    switch (proc) {
    case MMDB_NEW_SS6:
        make_new<MMDB_NEW_SS6_args, ss6_rslt>(
            xprt, XP(xdr_MMDB_NEW_SS6_args), XP(xdr_ss6_rslt), proc, [](MMDB_NEW_SS6_args &in) {
                // A null or zero identifier becomes 0 and asks for the next free id. The save time
                // is narrowed to the 32 bits the record holds.
                return new_ss(id_of(in.id), static_cast<int32_t>(in.savetime));
            });
        return;
    case MMDB_UPDATE_SS6:
        change<MMDB_UPDATE_SS6_args>(
            xprt, XP(xdr_MMDB_UPDATE_SS6_args), proc, [](MMDB_UPDATE_SS6_args &in, Arena &a) {
                // The pointer is tested before the id inside it is read. With no record the 0 is
                // only used in the error text, as update_ss() refuses a null record itself.
                return update_ss(a, in.ss, in.ss ? id_of(&in.ss->ssid) : 0);
            });
        return;
    case MMDB_DELETE_SS6:
        change<MMDB_DELETE_SS6_args>(xprt, XP(xdr_MMDB_DELETE_SS6_args), proc,
                                     [](MMDB_DELETE_SS6_args &in, Arena &a) {
                                         return delete_ss(a, id_of(in.ssid), in.rflags);
                                     });
        return;
    case MMDB_FETCHSS6_ID:
        fetch<MMDB_FETCHSS6_ID_args, ss6_rslt>(
            xprt, XP(xdr_MMDB_FETCHSS6_ID_args), XP(xdr_ss6_rslt), proc,
            [](MMDB_FETCHSS6_ID_args &in) {
                // The identifiers are narrowed first, so the look-up and its rules for missing and
                // repeated ids are those of version 5.
                return by_ids(ids6(in.ids.ssids6_t_val, in.ids.ssids6_t_len));
            });
        return;
    case MMDB_FETCHSS6_NAME:
        fetch<MMDB_FETCHSS6_NAME_args, ss6_rslt>(
            xprt, XP(xdr_MMDB_FETCHSS6_NAME_args), XP(xdr_ss6_rslt), proc,
            [](MMDB_FETCHSS6_NAME_args &in) {
                return by_name(in.client, in.name, in.attrs, in.count);
            });
        return;
    case MMDB_FETCHSS6_TIME:
        fetch<MMDB_FETCHSS6_TIME_args, ss6_rslt>(
            xprt, XP(xdr_MMDB_FETCHSS6_TIME_args), XP(xdr_ss6_rslt), proc,
            [](MMDB_FETCHSS6_TIME_args &in) {
                std::vector<int64_t> t(in.times.times64_t_val,
                                       in.times.times64_t_val + in.times.times64_t_len);
                return by_times(in.client, t);
            });
        return;
    case MMDB_FETCHSS6_PREV:
        fetch<MMDB_FETCHSS6_PREV_args, ss6_rslt>(
            xprt, XP(xdr_MMDB_FETCHSS6_PREV_args), XP(xdr_ss6_rslt), proc,
            [](MMDB_FETCHSS6_PREV_args &in) { return prev_of(id_of(in.id)); });
        return;
    case MMDB_FETCHSS6_RANGE:
        range<MMDB_FETCHSS6_RANGE_args, ss6r_rslt>(xprt, XP(xdr_MMDB_FETCHSS6_RANGE_args),
                                                   XP(xdr_ss6r_rslt), proc);
        return;
    case MMDB_ENUMSS6_NAME:
        fetch<MMDB_ENUMSS6_NAME_args, ss6_rslt>(xprt, XP(xdr_MMDB_ENUMSS6_NAME_args),
                                                XP(xdr_ss6_rslt), proc, names_of);
        return;
    case MMDB_NEW_VOLUME6:
        make_new<MMDB_NEW_VOLUME6_args, vol6_rslt>(
            xprt, XP(xdr_MMDB_NEW_VOLUME6_args), XP(xdr_vol6_rslt), proc,
            [](MMDB_NEW_VOLUME6_args &in) { return new_volume(id_of(in.id)); });
        return;
    case MMDB_UPDATE_VOLUME6:
        change<MMDB_UPDATE_VOLUME6_args>(xprt, XP(xdr_MMDB_UPDATE_VOLUME6_args), proc,
                                         [](MMDB_UPDATE_VOLUME6_args &in, Arena &a) {
                                             // Tests the pointer for the same reason as the
                                             // save-set update: the id lies inside the record it
                                             // points to.
                                             return update_volume(
                                                 a, in.vol, in.vol ? id_of(&in.vol->volid) : 0);
                                         });
        return;
    case MMDB_DELETE_VOLUME6:
        change<MMDB_DELETE_VOLUME6_args>(xprt, XP(xdr_MMDB_DELETE_VOLUME6_args), proc,
                                         [](MMDB_DELETE_VOLUME6_args &in, Arena &a) {
                                             return delete_volume(a, id_of(in.volid), in.rflags);
                                         });
        return;
    case MMDB_FETCHVOL6_FAMILY:
        fetch<MMDB_FETCHVOL6_FAMILY_args, vol6_rslt>(xprt, XP(xdr_MMDB_FETCHVOL6_FAMILY_args),
                                                     XP(xdr_vol6_rslt), proc, family_of);
        return;
    case MMDB_FETCHVOL6_ID:
        fetch<MMDB_FETCHVOL6_ID_args, vol6_rslt>(
            xprt, XP(xdr_MMDB_FETCHVOL6_ID_args), XP(xdr_vol6_rslt), proc,
            [](MMDB_FETCHVOL6_ID_args &in) {
                // A missing identifier is compared as 0, so it does not select every volume.
                return select_vol([&](const Volume &v) { return v.volid == id_of(in.volid); });
            });
        return;
    case MMDB_FETCHVOL6_NAME:
        fetch<MMDB_FETCHVOL6_NAME_args, vol6_rslt>(xprt, XP(xdr_MMDB_FETCHVOL6_NAME_args),
                                                   XP(xdr_vol6_rslt), proc, volname_of);
        return;
    case MMDB_FETCHVOL6_POOL:
        fetch<MMDB_FETCHVOL6_POOL_args, vol6_rslt>(xprt, XP(xdr_MMDB_FETCHVOL6_POOL_args),
                                                   XP(xdr_vol6_rslt), proc, pool_of);
        return;
    case MMDB_FETCHVOL6_BARCODE:
        fetch<MMDB_FETCHVOL6_BARCODE_args, vol6_rslt>(xprt, XP(xdr_MMDB_FETCHVOL6_BARCODE_args),
                                                      XP(xdr_vol6_rslt), proc, barcode_of);
        return;
    case MMDB_FETCHVOL6_LOCATION:
        fetch<MMDB_FETCHVOL6_LOCATION_args, vol6_rslt>(xprt, XP(xdr_MMDB_FETCHVOL6_LOCATION_args),
                                                       XP(xdr_vol6_rslt), proc, location_of);
        return;
    case MMDB_ENUM_ALL_LOCATIONS6:
        all_locations<vol6_rslt>(xprt, XP(xdr_vol6_rslt), proc);
        return;
    case MMDB_SELECT_VOL6:
        select<MMDB_SELECT_VOL6_args, vol6r_rslt>(xprt, XP(xdr_MMDB_SELECT_VOL6_args),
                                                  XP(xdr_vol6r_rslt), proc);
        return;
    case MMDB_ASM_DATA6:
        change<MMDB_ASM_DATA6_args>(xprt, XP(xdr_MMDB_ASM_DATA6_args), proc, asm_note);
        return;
    case MMDB_MANAGE6:
        change<MMDB_MANAGE6_args>(xprt, XP(xdr_MMDB_MANAGE6_args), proc, accept);
        return;
    default:
        svcerr_noproc(xprt);
    }
}

void dispatch_mmdb(struct svc_req *rq, SVCXPRT *xprt) {
    // Comes first, so a delay set for a procedure holds for every kind of answer below, the
    // version error and the empty procedure included.
    fault_delay(MMDBPROG, rq->rq_proc);
    const bool v6 = rq->rq_vers == MMDBVERS6;
    // Plays a server that knows version 5 only: the error names MMDBVERS as both the lowest and
    // the highest version. The test stands before the one for procedure 0, so that a client
    // probing version 6 with an empty call is turned away too.
    if (v6 && fault_find(Fault::NoMmdb6) != nullptr) {
        svcerr_progvers(xprt, MMDBVERS, MMDBVERS);
        return;
    }
    // Procedure 0 is the customary RPC call that does nothing and shows that the server is there.
    // It is answered here for both versions and never reaches the busy test.
    if (rq->rq_proc == 0) {
        svc_sendreply(xprt, XP(xdr_void), nullptr);
        return;
    }
    if (v6)
        dispatch6(rq->rq_proc, xprt);
    else
        dispatch5(rq->rq_proc, xprt);
}

} // namespace standin
