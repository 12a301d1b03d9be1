#pragma once
// In-memory takes for controller tests: a set filled directly (no file, no
// textures), takes made from a table of frame durations, boxes from
// left/top/right/bottom rectangles.
#include "game/animation/AnimationControllers.h"
#include "game/animation/AnimationSet2D.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace Corvel::test {

inline Actor2DCollisionBox Box(float l, float t, float r, float b) {
  Actor2DCollisionBox box;
  box.center = btVector3((l + r + 1) * 0.5f, (t + b + 1) * 0.5f, 0);
  box.halfExtents = btVector3((r - l + 1) * 0.5f, (b - t + 1) * 0.5f, 1);
  return box;
}

struct FrameDesc {
  std::int32_t duration = 1;  // game frames
  std::vector<Actor2DCollisionBox> body, contact, target;
};

// Appends a take whose frames last the given game frames; ends are the low 16
// bits of the running length, as take data files store them.
inline Actor2DTakeData& AddTake(AnimationSet2D& set, const std::vector<FrameDesc>& frames, bool loop) {
  Actor2DTakeData& take = set.GetTakes().emplace_back();
  take.loop = loop ? 1 : 0;
  for (const FrameDesc& desc : frames) {
    Actor2DFrameData& frame = take.frames.emplace_back();
    take.length += desc.duration * 100;
    frame.endTime = std::int16_t(std::uint16_t(take.length & 0xFFFF));
    for (const auto& b : desc.body) frame.bodyBoxes.push_back(b);
    for (const auto& b : desc.contact) frame.contactBoxes.push_back(b);
    for (const auto& b : desc.target) frame.targetBoxes.push_back(b);
  }
  return take;
}

inline std::vector<FrameDesc> Durations(std::initializer_list<std::int32_t> durations) {
  std::vector<FrameDesc> frames;
  for (std::int32_t d : durations) frames.push_back({d, {}, {}, {}});
  return frames;
}

inline void Chain(std::initializer_list<Actor2DTakeData*> takes) {
  Actor2DTakeData* previous = nullptr;
  for (Actor2DTakeData* take : takes) {
    take->previous = previous;
    if (previous) previous->next = take;
    previous = take;
  }
}

template <class Controller = AnimationController2D>
std::shared_ptr<Controller> MakeController(const std::shared_ptr<AnimationSet2D>& set) {
  return std::make_shared<Controller>(nullptr, nullptr, set);
}

}  // namespace Corvel::test
