// Durations of temporary LOBs on a logged-on session, straight and through
// the front: accepted while the session has its connection, refused after
// the logoff. No statement reaches the server for them.
#include <gtest/gtest.h>

#include "xal_support.h"

using namespace ombrix::test;

namespace {

class XalDuration : public XalServerTest {};

TEST_P(XalDuration, BeginAndEndWhileLoggedOn) {
    XALDuration d = 0;
    ASSERT_EQ(XALDurationBegin(env, err, svc, 0, &d), 0) << Error();
    EXPECT_EQ(d, 1);
    EXPECT_EQ(XALDurationEnd(env, err, svc, d), 0) << Error();
    EXPECT_EQ(XALDurationBegin(env, err, svc, d, nullptr), XAL_ERROR) << "nowhere to put the duration";
}

TEST_P(XalDuration, RefusedAfterTheLogoff) {
    ASSERT_EQ(XALLogoff(svc, err), 0) << Error();
    XALDuration d = 0;
    EXPECT_EQ(XALDurationBegin(env, err, svc, 0, &d), XAL_ERROR);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(XALDurationEnd(env, err, svc, 1), XAL_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Roads, XalDuration, ::testing::Values(XalRoad::Direct, XalRoad::Front), XalRoadName);

}  // namespace
