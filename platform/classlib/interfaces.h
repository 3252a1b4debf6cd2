// Interface identities and the interface base.
//
// An interface is an abstract class with an identity (TGUID). An object
// answers QueryInterface for the interfaces it implements by placing the
// address of the matching base-class subobject in *obj; reference counting
// is the implementer's choice (the UI library's objects do not count).
#pragma once

#include <cstdint>

namespace platform::classlib {

struct TGUID {
  uint32_t d1 = 0;
  uint16_t d2 = 0;
  uint16_t d3 = 0;
  uint8_t d4[8] = {};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

class IInterface {
 public:
  static constexpr TGUID IID{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  ~IInterface() = default;
};

}  // namespace platform::classlib
