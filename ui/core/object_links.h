// Weak object links: a link names an object until that object (a
// TcxComponent) is destroyed, after which it reads nil.
//
// Links live in one process-wide controller, made with the first link and
// freed with the last (a reference count beside it). cxAddObjectLink makes
// a link (nil for a nil object); cxRemoveObjectLink frees it (nil does
// nothing); cxClearObjectLinks(object) sets every link to `object` to nil
// and drops it from the controller, while the link itself stays with its
// holder, which still frees it with cxRemoveObjectLink. GUI thread only.
#pragma once

#include <vector>

#include "platform/classlib/object.h"

namespace ui::core {

class TcxObjectLink {
 public:
  explicit TcxObjectLink(platform::classlib::TObject* object) : Ref(object) {}
  platform::classlib::TObject* Ref;
};

class TcxObjectLinkController {
 public:
  void AddLink(TcxObjectLink* link) { links_.push_back(link); }
  void RemoveLink(TcxObjectLink* link);
  void ClearLinks(platform::classlib::TObject* object);
  int LinkCount() const { return static_cast<int>(links_.size()); }

 private:
  std::vector<TcxObjectLink*> links_;
};

TcxObjectLink* cxAddObjectLink(platform::classlib::TObject* object);
void cxRemoveObjectLink(TcxObjectLink* link);
void cxClearObjectLinks(platform::classlib::TObject* object);
// The controller while links exist, else nullptr.
TcxObjectLinkController* ObjectLinkController();

}  // namespace ui::core
