#include "platform/net/url.h"

#include <gtest/gtest.h>

namespace kestrix::net {
namespace {

TEST(Address, IsTakenApartOrRefusedAndItsPasswordMasked) {
    auto a = ParseAddress("FTP://deliver:p@ss:w@[::1]:2121/in/orders/");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->scheme, "ftp");
    EXPECT_EQ(a->user, "deliver");
    EXPECT_EQ(a->password, "p@ss:w");
    EXPECT_EQ(a->host, "::1");
    EXPECT_EQ(a->port, 2121);
    EXPECT_EQ(a->path, "/in/orders/");
    EXPECT_EQ(HostAndPort(*a, a->port), "[::1]:2121");

    auto b = ParseAddress("https://partner.test");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->port, 0);
    EXPECT_EQ(b->path, "");

    for (const char* bad : {"partner.test/in", "ftp://", "ftp:///in", "http://:80/x", "http://h:0/",
                            "http://h:99999/", "http://h:8o/", "://h/"})
        EXPECT_FALSE(ParseAddress(bad)) << bad;

    EXPECT_EQ(MaskAddress("ftp://deliver:p@ss:w@host/in"), "ftp://deliver:***@host/in");
    EXPECT_EQ(MaskAddress("ftp://deliver@host/a:b@c"), "ftp://deliver@host/a:b@c");
    EXPECT_EQ(MaskAddress("not an address"), "not an address");
    EXPECT_EQ(MaskAddress("deliver:pw@host/in"), "deliver:***@host/in");
    EXPECT_EQ(MaskAddress("sftp://deliver:p/w@host/in"), "sftp://deliver:***@host/in");
}

}  // namespace
}  // namespace kestrix::net
