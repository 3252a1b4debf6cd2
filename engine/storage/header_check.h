// One run of header checks of a table file, in one of three modes:
//
//   Verify  the first fault raises 8961 (Header information corrupt);
//   Report  every fault is logged as its plain text, nothing is changed;
//   Fix     every fault is logged with its ending (", error fixed", ",
//           error cannot be fixed", ...) and the file makes the fix.
//
// The checks of a file run the same walk in every mode, on a working copy
// of the header and definitions that takes each fix as it is found, so that
// a report lists exactly the lines a repair would log; only a Fix run puts
// the copy in place afterwards. Lines go to the cursor's log event through
// the table (TDataFileOwner::DoLogMessage).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace engine {

class TBufferedFile;
class TDataCursor;
class TDataFileOwner;

inline constexpr std::string_view kErrorFixed = ", error fixed";
inline constexpr std::string_view kErrorCannotBeFixed = ", error cannot be fixed";

class THeaderCheck {
 public:
  enum class TMode { Verify, Report, Fix };

  // `raise` raises 8961 for the file; it must not return.
  THeaderCheck(TMode mode, TDataFileOwner* owner, TDataCursor* cursor, std::function<void()> raise)
      : mode_(mode), owner_(owner), cursor_(cursor), raise_(std::move(raise)) {}

  bool Verifying() const { return mode_ == TMode::Verify; }
  bool Repairing() const { return mode_ != TMode::Verify; }
  bool Fixing() const { return mode_ == TMode::Fix; }
  bool ReportOnly() const { return mode_ == TMode::Report; }
  // No fault so far.
  bool Clean() const { return clean_; }
  // A repair logged a fault it cannot fix.
  bool Unfixable() const { return unfixable_; }

  // A fault: verification raises; a report logs `text`; a repair logs
  // `text` + `fixed_ending`.
  void Fault(const std::string& text, std::string_view fixed_ending = kErrorFixed);

 private:
  TMode mode_;
  TDataFileOwner* owner_;
  TDataCursor* cursor_;
  std::function<void()> raise_;
  bool clean_ = true;
  bool unfixable_ = false;
};

// The units (pages, blocks) `file` holds after its header, against the
// header's next unit number `next_unit`; in a repair only. A partial unit at
// the end is a fault with the text `partial`, and a fix cuts it (flushed
// with `flush`); a next unit number other than the whole units + 1 is a
// fault with the text `count`. Returns the next unit number to keep.
uint32_t CheckUnitCount(THeaderCheck& check, TBufferedFile& file, uint32_t next_unit, bool flush,
                        std::string_view partial, std::string_view count);

}  // namespace engine
