// The standard (position) mask: a short mask text compiled into one item
// per edit position, a literal character or a class of accepted characters
// (required or optional, with a case conversion).
//
// Mask characters: L/l letter, A/a letter or digit, C/c any character,
// 0/9 digit (upper case required, lower case optional), # digit or sign
// (optional); ">" upper-cases the following items, "<" lower-cases them,
// "<>" stops converting; "\" makes the next character literal; ":" and "/"
// are the locale's time and date separators; a leading "!" aligns right.
// A trailing ";d;b" (d "0" or "1") sets whether literals are saved and the
// blank character; a trailing ";d" only the first. Any other character,
// any other ";" among them, is a literal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ui::editors {

class TcxStandardMaskCustomItem {
 public:
  virtual ~TcxStandardMaskCustomItem() = default;
  // Whether the item takes `c`; a many item converts `c` by its case mode
  // whether or not it takes it.
  virtual bool Check(char& c) const = 0;
};

class TcxStandardMaskLiteralItem : public TcxStandardMaskCustomItem {
 public:
  explicit TcxStandardMaskLiteralItem(char c) : char_(c) {}
  bool Check(char& c) const override { return c == char_; }
  char Char() const { return char_; }

 private:
  char char_;
};

enum TcxStandardMaskCaseMode : uint8_t { smcUpper = 0, smcLower = 1, smcNone = 2 };

class TcxStandardMaskManyItem : public TcxStandardMaskCustomItem {
 public:
  TcxStandardMaskManyItem(uint8_t case_mode, bool optional) : case_mode_(case_mode), optional_(optional) {}
  bool Check(char& c) const override;
  uint8_t CaseMode() const { return case_mode_; }
  bool Optional() const { return optional_; }

 protected:
  virtual bool Accepts(char c) const = 0;

 private:
  uint8_t case_mode_;
  bool optional_;
};

#define QVD_MASK_ITEM(Name)                                                    \
  class Name : public TcxStandardMaskManyItem {                                \
   public:                                                                     \
    using TcxStandardMaskManyItem::TcxStandardMaskManyItem;                    \
                                                                               \
   protected:                                                                  \
    bool Accepts(char c) const override;                                       \
  };
QVD_MASK_ITEM(TcxStandardMaskAlphaItem)
QVD_MASK_ITEM(TcxStandardMaskAlphaNumericItem)
QVD_MASK_ITEM(TcxStandardMaskASCIIItem)
QVD_MASK_ITEM(TcxStandardMaskNumericItem)
QVD_MASK_ITEM(TcxStandardMaskNumericSymbolItem)
#undef QVD_MASK_ITEM

class TcxStandardMask {
 public:
  // Frees the old items, restores the defaults (blank "_", left to right,
  // literals saved) and compiles `mask`.
  void Compile(const std::string& mask);

  const std::string& Mask() const { return mask_; }
  char BlankChar() const { return blank_char_; }
  bool RightToLeft() const { return right_to_left_; }
  bool SaveLiterals() const { return save_literals_; }
  int Count() const { return static_cast<int>(items_.size()); }
  const TcxStandardMaskCustomItem& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }

  // Literal characters and the blank character for every many item.
  std::string DisplayTemplate() const;
  // A space for every many item; literal characters when literals are saved.
  std::string EmptyValue() const;
  // The text's characters (literals only when saved), blanks of many
  // positions as spaces, up to the shorter of text and items.
  std::string EditValue(const std::string& text) const;
  // One character per item, each accepted, a blank or space allowed at an
  // optional many item.
  bool IsFullValid(const std::string& text) const;
  // Fits `text` into the mask (see the algorithm in the implementation):
  // `match_literals` tests literal positions even when literals are not
  // saved; `use_converted` keeps the item's case conversion.
  void Format(std::string& text, bool match_literals = true, bool use_converted = true) const;

 private:
  std::string mask_;
  char blank_char_ = '_';
  bool right_to_left_ = false;
  bool save_literals_ = true;
  std::vector<std::unique_ptr<TcxStandardMaskCustomItem>> items_;
};

}  // namespace ui::editors
