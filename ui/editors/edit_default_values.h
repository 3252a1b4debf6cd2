// The companions of the editor settings object that hold defaults:
//
// TcxCustomEditPropertiesValues records which of a settings object's
// limits and read-only flag were set explicitly (all False at creation).
// Each setter notifies the owner (TcxCustomEditProperties::Changed) only
// when the flag changes. Assign and RestoreDefaults run inside the owner's
// update bracket and signal one change at its end.
// Streaming: "MaxValue" (a Boolean) is written only when the flag is set,
// the owner's maximum is 0 and the owner publishes MaxValue (a non-zero
// maximum is written by the owner itself); "MinValue" likewise;
// "ReadOnly" whenever set.
//
// IcxEditDefaultValuesProvider is the source of defaults a data binding
// gives the settings (alignment, limits, formats, read-only).
// TcxCustomEditDefaultValuesProvider is the neutral one that holds no data;
// destroying it first tells every live settings object that uses it
// (TcxCustomEditProperties::DefaultValuesProviderDestroyed), so none keeps
// a dangling reference.
//
// GUI thread only.
#pragma once

#include <string>

#include "platform/classlib/filer.h"
#include "ui/core/cx_classes.h"
#include "ui/editors/edit_buttons.h"

namespace ui::editors {

class TcxCustomEditProperties;

class TcxCustomEditPropertiesValues : public TPersistent {
  QVD_CLASS(TcxCustomEditPropertiesValues, TPersistent)

 public:
  explicit TcxCustomEditPropertiesValues(TcxCustomEditProperties* owner) : owner_(owner) {}

  bool MaxValue() const { return max_value_; }
  void SetMaxValue(bool value) { SetFlag(max_value_, value); }
  bool MinValue() const { return min_value_; }
  void SetMinValue(bool value) { SetFlag(min_value_, value); }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { SetFlag(read_only_, value); }

  TcxCustomEditProperties* Properties() const { return owner_; }
  TPersistent* GetOwner() override;
  void Assign(TPersistent* source) override;
  void DefineProperties(platform::classlib::TFiler* filer) override;
  virtual void RestoreDefaults();

 private:
  void SetFlag(bool& flag, bool value);
  TcxCustomEditProperties* owner_;
  bool max_value_ = false;
  bool min_value_ = false;
  bool read_only_ = false;
};

// The provider's operations, in interface order; the comments give the
// answers of the provider that holds no data.
class IcxEditDefaultValuesProvider {
 public:
  static constexpr platform::classlib::TGUID IID{
      0xAE727882, 0x6FDF, 0x4E3A, {0xAB, 0x35, 0xE5, 0x8A, 0xB2, 0x8E, 0xFE, 0x7B}};
  virtual bool CanSetEditValue() = 0;                        // 1: True
  virtual void DefaultValuesProviderDestroyed() = 0;         // 2: tells the settings objects
  virtual TAlignment DefaultAlignment() = 0;                 // 3: taLeftJustify
  virtual int DefaultBlobKind() = 0;                         // 4: 3
  virtual bool DefaultCanModify() = 0;                       // 5: True
  virtual std::string DefaultDisplayFormat() = 0;            // 6: ""
  virtual std::string DefaultEditFormat() = 0;               // 7: ""
  virtual std::string DefaultEditMask() = 0;                 // 8: ""
  virtual int DefaultIsFloatValue() = 0;                     // 9: 0
  virtual int DefaultMaxLength() = 0;                        // 10: 0
  virtual double DefaultMaxValue() = 0;                      // 11: 0.0
  virtual double DefaultMinValue() = 0;                      // 12: 0.0
  virtual int DefaultPrecision() = 0;                        // 13: 15
  virtual bool DefaultReadOnly() = 0;                        // 14: False
  virtual bool DefaultRequired() = 0;                        // 15: False
  virtual platform::classlib::TObject* GetInstance() = 0;    // 16: the implementing object
  virtual bool IsBlob() = 0;                                 // 17: False
  virtual bool IsCurrency() = 0;                             // 18: False
  virtual bool IsDataAvailable() = 0;                        // 19: False
  virtual bool IsDataStorage() = 0;                          // 20: True
  virtual bool IsDisplayFormatDefined(bool is_null) = 0;     // 21: False
  virtual bool IsOnGetTextAssigned() = 0;                    // 22: False
  virtual bool IsOnSetTextAssigned() = 0;                    // 23: False
  virtual bool IsValidChar(char c) = 0;                      // 24: True

 protected:
  ~IcxEditDefaultValuesProvider() = default;
};

class TcxCustomEditDefaultValuesProvider : public ui::core::TcxInterfacedPersistent,
                                           public IcxEditDefaultValuesProvider {
  QVD_CLASS(TcxCustomEditDefaultValuesProvider, ui::core::TcxInterfacedPersistent)

 public:
  explicit TcxCustomEditDefaultValuesProvider(TPersistent* owner) : TcxInterfacedPersistent(owner) {}
  ~TcxCustomEditDefaultValuesProvider() override;

  bool CanSetEditValue() override { return true; }
  void DefaultValuesProviderDestroyed() override;
  TAlignment DefaultAlignment() override { return taLeftJustify; }
  int DefaultBlobKind() override { return 3; }
  bool DefaultCanModify() override { return true; }
  std::string DefaultDisplayFormat() override { return {}; }
  std::string DefaultEditFormat() override { return {}; }
  std::string DefaultEditMask() override { return {}; }
  int DefaultIsFloatValue() override { return 0; }
  int DefaultMaxLength() override { return 0; }
  double DefaultMaxValue() override { return 0.0; }
  double DefaultMinValue() override { return 0.0; }
  int DefaultPrecision() override { return 15; }
  bool DefaultReadOnly() override { return false; }
  bool DefaultRequired() override { return false; }
  platform::classlib::TObject* GetInstance() override { return this; }
  bool IsBlob() override { return false; }
  bool IsCurrency() override { return false; }
  bool IsDataAvailable() override { return false; }
  bool IsDataStorage() override { return true; }
  bool IsDisplayFormatDefined(bool) override { return false; }
  bool IsOnGetTextAssigned() override { return false; }
  bool IsOnSetTextAssigned() override { return false; }
  bool IsValidChar(char) override { return true; }

 protected:
  bool GetInterface(const platform::classlib::TGUID& iid, void** obj) override;
};

}  // namespace ui::editors
