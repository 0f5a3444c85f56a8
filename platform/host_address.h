// A controller's address as the programs and the Python module take it: a
// dotted IPv4 address, or a host name looked up (getaddrinfo) and taken as
// its first IPv4 address. The lookup happens once, before a session opens;
// the library itself only ever sees the four address bytes.
#pragma once

#include <string>

namespace qp {

// `host` into its IPv4 address (network order, out[0] first). A text of
// digits and dots only is an address and never looked up: it must be four
// numbers 0..255 ("999.1.1.1" is refused as it is, not sent to a name
// server). Anything else is a host name. False with `why` set when it is
// neither: "not an IPv4 address: TEXT", "cannot resolve NAME: REASON" (the
// resolver's reason), an empty name or one with a NUL character. The
// lookup blocks for as long as the system's resolver takes.
bool resolveIPv4(const std::string& host, unsigned char out[4], std::string* why);

// "A.B.C.D" of four address bytes.
std::string dottedIPv4(const unsigned char ip[4]);

}  // namespace qp
