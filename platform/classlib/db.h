// The database base classes the engine's components derive from: the field
// types, the dataset error and its raising routine, the silent abort, the
// connection template and the root of the datasets attached to it.
//
// TCustomConnection::SetConnected is a template: while the component is
// being read (csReading or csLoading) the value is only kept and Loaded
// applies it; setting the value the connection already has does nothing;
// connecting runs BeforeConnect, DoConnect, AfterConnect; disconnecting
// runs BeforeDisconnect, DoDisconnect, AfterDisconnect. An exception of a
// step passes on and skips the steps after it.
//
// Not thread-safe: components live on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classlib/component.h"
#include "platform/classlib/exceptions.h"
#include "platform/classlib/notify_event.h"

namespace platform::classlib {

// Field types, numbered as the platform numbers them (ftBlob .. ftTypedBinary
// are 15 .. 21, which stored forms rely on).
enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate,
  ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo,
  ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
  ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid,
};
inline constexpr int kFieldTypeCount = ftGuid + 1;

// Misuse of a database component: its message is the component's text.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: handlers that show errors let it pass unshown.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// Raises EDatabaseError with `message`, prefixed with "<name>: " when a
// component is given whose Name is not empty.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
// `format` with each "%s" replaced by the next argument, in order.
[[noreturn]] void DatabaseErrorFmt(const std::string& format, const std::vector<std::string>& args,
                                   const TComponent* component = nullptr);
std::string FormatText(const std::string& format, const std::vector<std::string>& args);
// Raises EAbort.
[[noreturn]] void Abort();

// The datasets a connection holds (dataset.h). A connection closes its
// datasets through DatabaseDisconnect before it disconnects.
class TDataSet;

class TCustomConnection : public TComponent {
  QVD_CLASS(TCustomConnection, TComponent)

 public:
  explicit TCustomConnection(TComponent* owner) : TComponent(owner) {}
  // Detaches the datasets still registered (they are not freed).
  ~TCustomConnection() override;

  bool Connected() { return GetConnected(); }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  int DataSetCount() const { return static_cast<int>(datasets_.size()); }
  TDataSet* DataSets(int index) const;
  // Attaches a dataset (moved from its previous connection); detaching one
  // that is not attached does nothing.
  void RegisterClient(TDataSet* dataset);
  void UnRegisterClient(TDataSet* dataset);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual bool GetConnected() { return false; }
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  void Loaded() override;
  bool StreamedConnected() const { return streamed_connected_; }

 private:
  std::vector<TDataSet*> datasets_;
  bool streamed_connected_ = false;
};

}  // namespace platform::classlib

// The dataset base is part of this header's contract.
#include "platform/classlib/dataset.h"  // IWYU pragma: export
