// The request id's date and time are UTC's, across leap days and centuries.
#include "gateway/request_id.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestId, UtcCalendarTimeAndProcessId) {
  EXPECT_EQ(gateway::MakeRequestId(0, 1), "19700101T000000Z-1");
  EXPECT_EQ(gateway::MakeRequestId(1709251199, 4242), "20240229T235959Z-4242");  // a leap day's last second
  EXPECT_EQ(gateway::MakeRequestId(1709251200, 4242), "20240301T000000Z-4242");
  EXPECT_EQ(gateway::MakeRequestId(951868800, 7), "20000301T000000Z-7");         // 2000 is a leap year
  EXPECT_EQ(gateway::MakeRequestId(4107501296, 4194304), "21000228T123456Z-4194304");  // 2100 is not
}

}  // namespace
