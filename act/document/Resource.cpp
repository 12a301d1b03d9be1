#include "act/document/Resource.h"

namespace Act {

Resource::Resource() {
  // The deleter does nothing while the destructor already runs: a resource deleted directly
  // releases its self-reference without ending a second time.
  selfRef = std::shared_ptr<Resource>(this, [](Resource* r) {
    if (!r->destroying_) delete r;
  });
}

Resource::Resource(const Resource& other) : Resource() {
  resourceID = other.resourceID;
  stName = other.stName;
}

Resource& Resource::operator=(const Resource& other) {
  if (this != &other) {
    resourceID = other.resourceID;
    stName = other.stName;
  }
  return *this;
}

Resource::~Resource() {
  destroying_ = true;
  selfRef.reset();
}

void Resource::DetachSelf() {
  std::shared_ptr<Resource> old = std::move(selfRef);
  selfRef.reset();
  old.reset();  // may end this resource
}

void Resource::Release() { DetachSelf(); }

}  // namespace Act
