// A controller's address as the programs and the Python module read it: a
// dotted IPv4 address as it is, a host name through the resolver, anything
// else refused with its reason. "localhost" is in the machine's hosts file;
// a name under .invalid never resolves.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/host_address.h"

namespace {

TEST(HostAddress, AddressesAndNamesBecomeFourBytes) {
    struct Row {
        const char* text;
        std::array<unsigned char, 4> bytes;
        const char* dotted;
    };
    const std::vector<Row> rows = {
        {"127.0.41.7", {127, 0, 41, 7}, "127.0.41.7"},
        {"192.168.0.1", {192, 168, 0, 1}, "192.168.0.1"},
        {"0.0.0.0", {0, 0, 0, 0}, "0.0.0.0"},
        {"255.255.255.255", {255, 255, 255, 255}, "255.255.255.255"},
        {"localhost", {127, 0, 0, 1}, "127.0.0.1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        unsigned char out[4] = {9, 9, 9, 9};
        std::string why;
        ASSERT_TRUE(qp::resolveIPv4(r.text, out, &why)) << why;
        EXPECT_EQ((std::array<unsigned char, 4>{out[0], out[1], out[2], out[3]}), r.bytes);
        EXPECT_EQ(qp::dottedIPv4(out), r.dotted);
    }
}

TEST(HostAddress, WhatIsNeitherIsRefusedWithItsReason) {
    struct Row {
        std::string text;
        std::string why;  // the reason, or its start when `prefix`
        bool prefix;
    };
    const std::vector<Row> rows = {
        // Digits and dots are an address, never a name to look up.
        {"999.1.1.1", "not an IPv4 address: 999.1.1.1", false},
        {"10.1.2", "not an IPv4 address: 10.1.2", false},
        {"1.2.3.4.5", "not an IPv4 address: 1.2.3.4.5", false},
        {"127.0.0.1.", "not an IPv4 address: 127.0.0.1.", false},
        {"", "no address or host name given", false},
        {std::string("local\0host", 10), "an address or host name with a NUL character", false},
        // The resolver's own words follow the name.
        {"no-such-host.invalid", "cannot resolve no-such-host.invalid: ", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        unsigned char out[4] = {9, 9, 9, 9};
        std::string why;
        EXPECT_FALSE(qp::resolveIPv4(r.text, out, &why));
        if (r.prefix) {
            EXPECT_EQ(why.rfind(r.why, 0), 0u) << why;
            EXPECT_GT(why.size(), r.why.size()) << "no reason: " << why;
        } else {
            EXPECT_EQ(why, r.why);
        }
    }
}

}  // namespace
