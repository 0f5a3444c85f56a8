// The library's version as it was built (quorin/version.h is generated from the
// project's version when the library is configured).
#include "quorin/version.h"

namespace QUORIN {

VERSIONINFO LibraryVersion() noexcept {
    return VERSIONINFO{QUORIN_VERSION_MAJOR, QUORIN_VERSION_MINOR, QUORIN_VERSION_PATCH,
                       QUORIN_VERSION_STRING};
}

}  // namespace QUORIN
