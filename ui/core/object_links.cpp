/*
 * Hands out heap-allocated links and counts them, with the controller listing those whose object
 * is still set. The count covers cleared links too, so the controller can outlive its last listed
 * link.
 */
#include "ui/core/object_links.h"

#include <algorithm>

namespace ui::core {

namespace {
TcxObjectLinkController* controller = nullptr;
int controller_references = 0;
}  // namespace

void TcxObjectLinkController::RemoveLink(TcxObjectLink* link) {
  auto it = std::find(links_.begin(), links_.end(), link);
  if (it != links_.end()) links_.erase(it);
}

void TcxObjectLinkController::ClearLinks(platform::classlib::TObject* object) {
  // Going from the back keeps the indexes still to be visited valid after an erase.
  for (size_t i = links_.size(); i-- > 0;) {
    if (links_[i]->Ref == object) {
      links_[i]->Ref = nullptr;
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

TcxObjectLinkController* ObjectLinkController() { return controller; }

TcxObjectLink* cxAddObjectLink(platform::classlib::TObject* object) {
  if (object == nullptr) return nullptr;
  if (controller == nullptr) controller = new TcxObjectLinkController();
  ++controller_references;
  auto* link = new TcxObjectLink(object);
  controller->AddLink(link);
  return link;
}

void cxRemoveObjectLink(TcxObjectLink* link) {
  if (link == nullptr) return;
  // A cleared link is no longer in the list.
  if (link->Ref != nullptr && controller != nullptr) controller->RemoveLink(link);
  delete link;
  // The link has already left the list or been cleared, so the controller holds no pointer to it
  // when the count reaches zero.
  if (controller_references > 0 && --controller_references == 0) {
    delete controller;
    controller = nullptr;
  }
}

void cxClearObjectLinks(platform::classlib::TObject* object) {
  if (controller != nullptr) controller->ClearLinks(object);
}

}  // namespace ui::core
