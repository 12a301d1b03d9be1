/*
 * Stands in for a transform receiver in tests: projection and view calls append their name to
 * calls in arrival order, while resource loading and drawable creation return null.
 */
#pragma once
// A transform receiver that records what cameras hand it.

#include <string>
#include <vector>

#include "scripthost/system/TransformReceiver.h"

namespace Corvel::test {

class RecordingReceiver : public ITransformReceiver {
 public:
  void SetProjection(const Matrix4x4&) override { calls.push_back("projection"); }
  void SetView(const Matrix4x4&) override { calls.push_back("view"); }
  std::shared_ptr<BMResource> LoadResource(const char*) override { return nullptr; }
  std::shared_ptr<IBMDrawable> CreateDrawable(const std::shared_ptr<BMResource>&) override { return nullptr; }
  std::vector<std::string> calls;
};

}  // namespace Corvel::test
