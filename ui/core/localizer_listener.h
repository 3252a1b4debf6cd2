// The listener interface of the resource-string repository: told that a
// translation changed. Library controls and the edit controls' format
// controller register themselves with the repository.
#pragma once

#include "platform/classlib/interfaces.h"

namespace ui::core {

class IdxLocalizerListener : public platform::classlib::IInterface {
 public:
  static constexpr platform::classlib::TGUID IID{
      0x2D1A8C40, 0x5F2B, 0x4D7E, {0x8B, 0x61, 0x0E, 0x93, 0x7A, 0x44, 0xC2, 0x15}};
  virtual void TranslationChanged() = 0;

 protected:
  ~IdxLocalizerListener() = default;
};

}  // namespace ui::core
