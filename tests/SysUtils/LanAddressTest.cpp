/*
 * One table drives IsLanAddress over accepted and refused text: only full four-part addresses in
 * 10.x, 172.16 to 172.31 and 192.168 count, while loopback, host names, stray spaces and over-long
 * numbers do not.
 */
#include "SysUtils/LanAddress.h"

#include <gtest/gtest.h>

namespace {

TEST(IsLanAddress, PrivateRangesOnly) {
  const struct {
    const char16_t* address;
    bool lan;
  } cases[] = {
      {u"10.0.0.1", true},       {u"10.255.255.255", true}, {u"172.16.0.1", true},    {u"172.31.255.255", true},
      {u"192.168.0.1", true},    {u"192.168.255.254", true},
      {u"172.15.255.255", false}, {u"172.32.0.1", false},   {u"172.200.1.1", false},  {u"192.1.2.3", false},
      {u"192.169.0.1", false},   {u"8.8.8.8", false},       {u"127.0.0.1", false},    {u"11.0.0.1", false},
      {u"localhost", false},     {u"", false},              {u"10", false},           {u"10.0.0", false},
      {u"10.0.0.1.5", false},    {u"10.0.0.256", false},    {u"10.a.0.1", false},     {u"10.example.com", false},
      {u" 10.0.0.1", false},     {u"10..0.1", false},       {u"10.0.0.-1", false},    {u"0010.0.0.1", false},
  };
  // The row's address goes into the message, so a failure names its case while the loop continues.
  for (const auto& c : cases) EXPECT_EQ(IsLanAddress(c.address), c.lan) << WideString(c.address).ToUtf8();
}

}  // namespace
