/*
 * Checks how InputDeviceCluster merges its members' states into its own on each Update, using stub
 * members whose state fields the test writes directly. Counters take the value with the larger
 * magnitude, a tie keeping the earlier member, and the winning member's index becomes the
 * cluster's. Releases, analog values and the derived direction and power merge by their own rules,
 * shown case by case.
 */
#include "platform/input/InputDeviceCluster.h"

#include <gtest/gtest.h>

#include <cmath>

namespace QV4 {
namespace {

// A member whose state the test sets directly.
class StubDevice : public IInputDevice, public INPUTDEVICESTATE {
 public:
  // Each stub is its own state, so GetState hands the cluster this object and a write such as a_.x
  // is what the next Update reads.
  explicit StubDevice(int32_t index) : INPUTDEVICESTATE{}, index_(index) {}
  void AttachInput(IInput&) override {}
  void AttachInput(std::shared_ptr<IInput>) override {}
  void Update() override {}
  void Clear() override { ZeroState(*this); }
  int32_t GetDeviceIndex() const override { return index_; }
  INPUTDEVICESTATE* GetState() override { return this; }

 private:
  int32_t index_;
};

class ClusterTest : public ::testing::Test {
 protected:
  ClusterTest() {
    for (StubDevice* m : {&a_, &b_, &c_}) cluster_.AddDevice(m);
  }
  // The members are added in the order a_, b_, c_, which decides ties; c_ has index -1, so a win
  // by it reports -1.
  StubDevice a_{0}, b_{1}, c_{-1};
  InputDeviceCluster cluster_;
};

TEST_F(ClusterTest, LargerCountersWinAndTiesKeepTheEarlierMember) {
  // Before any update the cluster reports -2.
  EXPECT_EQ(cluster_.GetDeviceIndex(), -2);
  const struct {
    int32_t a, b, c;
    int32_t merged;
    int32_t last;
  } cases[] = {
      {0, 0, 0, 0, -2}, {3, 0, 0, 3, 0},   {3, 5, 0, 5, 1},   {-4, 2, 0, -4, 0},
      {2, -2, 0, 2, 0}, {-2, 2, 3, 3, -1}, {-6, 0, 6, -6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b << " " << c.c);
    a_.x = c.a;
    b_.x = c.b;
    c_.x = c.c;
    a_.y = -c.a;
    b_.y = -c.b;
    c_.y = -c.c;
    cluster_.Update();
    EXPECT_EQ(cluster_.x, c.merged);
    EXPECT_EQ(cluster_.y, -c.merged);
    // When every counter is zero, the reported index is not checked.
    if (c.last != -2) {
      EXPECT_EQ(cluster_.GetDeviceIndex(), c.last);
    }
  }
}

TEST_F(ClusterTest, ButtonsTakeTheLargestCountAndTheLaterRelease) {
  a_.b2 = 4;
  b_.b2 = 7;
  c_.b2 = 7;
  cluster_.Update();
  EXPECT_EQ(cluster_.b2, 7);
  // b_ and c_ tie at 7, so the earlier member, b_ with index 1, wins.
  EXPECT_EQ(cluster_.GetDeviceIndex(), 1);

  // Released in the same update by two members: the later one's value.
  a_.b2 = 0;
  a_.b2r = 4;
  b_.b2 = 0;
  b_.b2r = 7;
  c_.b2 = 0;
  c_.b2r = 0;
  cluster_.Update();
  EXPECT_EQ(cluster_.b2, 0);
  // b_'s 7 is kept over a_'s 4.
  EXPECT_EQ(cluster_.b2r, 7);

  // A member still holding wins over any release.
  c_.b2 = 1;
  cluster_.Update();
  EXPECT_EQ(cluster_.b2, 1);
  EXPECT_EQ(cluster_.b2r, 0);
  EXPECT_EQ(cluster_.GetDeviceIndex(), -1);

  // Direction releases merge the same way.
  c_.b2 = 0;
  a_.xr = -3;
  b_.xr = 2;
  cluster_.Update();
  // b_'s 2 is kept over a_'s -3 even though -3 has the larger magnitude, so releases do not merge
  // by magnitude the way counters do.
  EXPECT_EQ(cluster_.xr, 2);
  b_.x = 1;
  cluster_.Update();
  EXPECT_EQ(cluster_.x, 1);
  // A held direction clears the merged release, as a held button did above.
  EXPECT_EQ(cluster_.xr, 0);
}

TEST_F(ClusterTest, AnalogValuesTakeTheStrictlyLargerMagnitude) {
  a_.ax = 0.5f;
  b_.ax = -0.5f;
  c_.ax = 0.25f;
  a_.ay = -0.1f;
  b_.ay = 0.0f;
  c_.ay = 0.3f;
  b_.rx = -0.9f;
  c_.rz = 0.2f;
  c_.az = -0.4f;
  b_.x = 2;  // counters move the last device; analog values never do
  cluster_.Update();
  // a_'s 0.5 ties in magnitude with b_'s -0.5, and the earlier member's value is kept.
  EXPECT_EQ(cluster_.ax, 0.5f);
  EXPECT_EQ(cluster_.ay, 0.3f);
  EXPECT_EQ(cluster_.rx, -0.9f);
  EXPECT_EQ(cluster_.rz, 0.2f);
  EXPECT_EQ(cluster_.az, -0.4f);
  EXPECT_EQ(cluster_.GetDeviceIndex(), 1);
  // Direction and power come from the merged ax and ay, not from any one member: atan2(0.3, 0.5)
  // and sqrt(0.25 + 0.09), about 0.583.
  EXPECT_FLOAT_EQ(cluster_.direction, static_cast<float>(std::atan2(0.3, 0.5)));
  EXPECT_FLOAT_EQ(cluster_.power, static_cast<float>(std::sqrt(0.25 + 0.09)));

  // Merging starts from zero every time.
  a_.ax = b_.ax = c_.ax = 0.0f;
  cluster_.Update();
  EXPECT_EQ(cluster_.ax, 0.0f);
}

}  // namespace
}  // namespace QV4
