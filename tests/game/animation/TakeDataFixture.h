/*
 * Supplies the environment for loading take data: SetUp builds a recording graphics object and a
 * System, gives the system that graphics and a RecordingReceiver, and MakeSet binds each new set
 * to the system, so SetUp must run before MakeSet. RecordingReceiver logs every path LoadResource
 * is asked for and returns a new BMResource, or nullptr when the path contains "missing"; it makes
 * no drawables. TearDown shuts the system down after each test.
 */
#pragma once
// Take data tests: a script system with a recording graphics system and a
// transform receiver that records the BM paths it is asked for.
#include "game/animation/AnimationSet2D.h"
#include "scripthost/system/System.h"
#include "tests/platform/graphics/mesh/GraphicsFixture.h"
#include "tools/qvtake/TakeDataWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvel::test {

class RecordingReceiver : public ITransformReceiver {
 public:
  void SetProjection(const Matrix4x4&) override {}
  void SetView(const Matrix4x4&) override {}
  std::shared_ptr<BMResource> LoadResource(const char* path) override {
    paths.push_back(path);
    return std::string(path).find("missing") == std::string::npos ? std::make_shared<BMResource>() : nullptr;
  }
  std::shared_ptr<IBMDrawable> CreateDrawable(const std::shared_ptr<BMResource>&) override { return nullptr; }
  std::vector<std::string> paths;
};

class TakeDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics_ = QV4::test::MakeRecordingGraphics();
    system_ = CreateSystem();
    system_->SetGraphics(graphics_);
    receiver_ = std::make_shared<RecordingReceiver>();
    system_->SetTransformReceiver(receiver_);
  }
  void TearDown() override { system_->Shutdown(); }
  template <class Set>
  std::shared_ptr<Set> MakeSet() {
    auto set = std::make_shared<Set>();
    // The ISystem pointer shares ownership with system_.
    set->SetSystem(std::shared_ptr<ISystem>(system_));
    return set;
  }
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<System> system_;
  std::shared_ptr<RecordingReceiver> receiver_;
};

}  // namespace Corvel::test
