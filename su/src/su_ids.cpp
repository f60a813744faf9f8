// The identity argument: "user[,group[,supplementary...]]".
#include "su/su.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A whole decimal id; (uid_t)-1 is left out because the identity calls read
// it as "no change".
bool whole_decimal(std::string_view s, unsigned* out)
{
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v >= 0xffffffffULL)
            return false;
    }
    *out = static_cast<unsigned>(v);
    return true;
}

} // namespace

int su_resolve_id(const char* text, uid_t* uid, gid_t* gid)
{
    unsigned id = 0;
    if (const passwd* pw = su_getpwnam(text)) {
        if (uid)
            *uid = pw->pw_uid;
        if (gid)
            *gid = pw->pw_gid;
        return 0;
    }
    // Anything else used to count as id 0, so a caller asking for a user
    // that is not there became root; only an empty element still means 0.
    if (!whole_decimal(text, &id))
        return -1;
    if (uid)
        *uid = id;
    if (gid)
        *gid = id;
    return 0;
}

int su_parse_ids(const char* text, uid_t* uid, gid_t* gid, gid_t* groups, int* count)
{
    int cap = *count;
    uid_t u = 0;
    gid_t g = 0;
    gid_t list[SU_MAX_GROUPS];
    int n = 0;
    if (cap > SU_MAX_GROUPS)
        cap = SU_MAX_GROUPS;
    if (cap < 0)
        cap = 0;

    std::vector<std::string> elems;
    if (text && *text) {
        std::string_view rest(text);
        for (;;) {
            size_t comma = rest.find(',');
            elems.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }

    for (size_t i = 0; i < elems.size(); ++i) {
        if (i >= 2 + static_cast<size_t>(cap)) {
            fputs("too many group ids\n", stderr);
            break;
        }
        int r;
        if (i == 0)
            r = su_resolve_id(elems[i].c_str(), &u, &g);
        else if (i == 1)
            r = su_resolve_id(elems[i].c_str(), nullptr, &g);
        else
            r = su_resolve_id(elems[i].c_str(), nullptr, &list[n++]);
        if (r != 0) {
            fprintf(stderr, "su: unknown user or group %s\n", elems[i].c_str());
            return -1;
        }
    }

    *uid = u;
    *gid = g;
    for (int i = 0; i < n; ++i)
        groups[i] = list[i];
    *count = n;
    return 0;
}
