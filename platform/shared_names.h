// Where the cross-process objects of one user live: the named events and the
// monitoring feed are files in one directory, found the same way by every
// process of the user.
//
// The place is a directory "quorin" (mode 0700) in the user's runtime
// directory: $XDG_RUNTIME_DIR when it is set to an absolute path that is a
// directory (not a link) of the effective user's own with no group or other
// permission bits, else /run/user/<uid> when that passes the same check. Only
// the user can make a name there, so no other user can take one first. The
// library's directory is made on first use and checked the same way; when the
// runtime directory is there but that directory cannot be made or is not the
// user's own, no place is given (and the reason says why): that is a fault to
// report, not a reason to move the names where other users can write.
//
// Only when there is no runtime directory at all do the names live in
// /dev/shm, as "quorin-<uid>-<name>"; there another user can make a name first,
// and the objects' owner and mode checks (platform/shared_segment.h) keep such
// an object unused.
//
// Every process looks in its own place only: processes of one user that are
// started with different runtime directories do not see each other's objects.
#pragma once

#include <string>

namespace qp {

// What the place is chosen from.
struct NameEnvironment {
    std::string runtimeDir;  // $XDG_RUNTIME_DIR ("" when unset)
    std::string userRunDir;  // /run/user/<uid>
};

struct NamePlace {
    std::string dir;     // the directory, "" when no place can be used
    std::string prefix;  // what comes before each name in it
    std::string why;     // why no place can be used
};

// The place in `env`, making the library's directory in the runtime directory
// when it is missing.
NamePlace namePlaceIn(const NameEnvironment& env);

// The process's environment: its XDG_RUNTIME_DIR and /run/user/<euid>, or
// what setNameEnvironment gave.
NameEnvironment currentNameEnvironment();
// Makes every later look-up use `env` instead of the process's environment
// (null: the process's own again). For tests that need a machine without a
// runtime directory.
void setNameEnvironment(const NameEnvironment* env);

// The file of the shared object `name` for the effective user, in the place
// of the current environment; "" (with the reason in `why`) when there is no
// usable place.
std::string sharedObjectPath(const char* name, std::string* why = nullptr);

// A name that can be a file of that place: not empty, no '/', not "." or
// "..", not too long.
bool validSharedName(const char* name);

}  // namespace qp
