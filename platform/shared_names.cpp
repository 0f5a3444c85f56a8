// Where the cross-process objects of one user live. See shared_names.h.
#include "platform/shared_names.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace qp {

namespace {

// The library's directory in the runtime directory.
constexpr const char* kOwnDir = "quorin";

// Guards g_env. Readers copy the value out under it, so an environment already returned is
// unaffected by a later setNameEnvironment.
std::mutex g_envLock;
std::optional<NameEnvironment> g_env;  // set by setNameEnvironment

// Null when `path` is a directory (not a link to one) of the effective user's
// own that no other user may enter; else why not.
const char* notPrivate(const std::string& path) {
    struct stat st;
    // lstat does not follow a final link, so a link to a directory fails the S_ISDIR test below.
    if (lstat(path.c_str(), &st) != 0) return "is missing";
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    if (st.st_uid != geteuid()) return "belongs to another user";
    // 077 masks the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and is
    // refused.
    if ((st.st_mode & 077) != 0) return "is open to others";
    return nullptr;
}

// A trailing slash would make lstat follow a link, so notPrivate needs the path without one. A
// lone "/" is kept.
std::string withoutTrailingSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

NamePlace namePlaceIn(const NameEnvironment& env) {
    // An unsuitable candidate is skipped, but the first one that passes settles the result: every
    // path after that check returns, with a place or a reason.
    for (const std::string& candidate : {env.runtimeDir, env.userRunDir}) {
        if (candidate.empty() || candidate.front() != '/') continue;
        const std::string runtime = withoutTrailingSlashes(candidate);
        if (notPrivate(runtime) != nullptr) continue;
        const std::string own = runtime + "/" + kOwnDir;
        // EEXIST is normal, since an earlier call or another process may have made the directory;
        // notPrivate then judges whatever is there.
        if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
            return {"", "", "cannot make " + own + ": " + std::strerror(errno)};
        }
        if (const char* why = notPrivate(own)) return {"", "", own + " " + why};
        return {own, "", ""};
    }
    return {"/dev/shm", "quorin-" + std::to_string(geteuid()) + "-", ""};
}

NameEnvironment currentNameEnvironment() {
    {
        std::lock_guard<std::mutex> g(g_envLock);
        if (g_env) return *g_env;
    }
    NameEnvironment env;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR")) env.runtimeDir = xdg;
    env.userRunDir = "/run/user/" + std::to_string(geteuid());
    return env;
}

void setNameEnvironment(const NameEnvironment* env) {
    std::lock_guard<std::mutex> g(g_envLock);
    if (env != nullptr) {
        g_env = *env;
    } else {
        g_env.reset();
    }
}

bool validSharedName(const char* name) {
    if (name == nullptr) return false;
    const std::size_t n = std::strlen(name);
    // The 32 bytes held back leave room for the /dev/shm prefix: "quorin-", a uid of up to 10
    // digits and "-" take 18.
    return n > 0 && n < NAME_MAX - 32 && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

std::string sharedObjectPath(const char* name, std::string* why) {
    const NamePlace place = namePlaceIn(currentNameEnvironment());
    if (place.dir.empty()) {
        if (why != nullptr) *why = place.why;
        return {};
    }
    return place.dir + "/" + place.prefix + (name != nullptr ? name : "");
}

}  // namespace qp
