// Date and time format tokens and what the format controller builds from
// them: standard edit masks, regular expressions for typing dates and
// times, display formats.
//
// Tokenising a format (platform format letters, see format_settings.h): an
// empty format means "C". Letters match without regard to case; an M whose
// last preceding letter was H is a minute. Quoted text is literal; "/" is
// the date separator, ":" the time separator. "C", "ddddd", "dddddd" and
// "t"/"tt" expand to the short/long formats, at most one level below the
// format given (deeper expansions add nothing). "g" fails the whole format
// (the list is then empty). Each kind other than literal and separators is
// added only the first time; adjacent literals join. Afterwards the hour
// token's text is prefixed "12" when an AM/PM marker was tokenised, "24"
// otherwise, and without an hour the marker is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/editors/format_settings.h"

namespace ui::editors {

enum TcxDateTokenKind : uint8_t {
  dtkLiteral = 0,
  dtkYear = 1,           // "YY" or "YYYY"
  dtkMonth = 2,          // "M" .. "MMMM"
  dtkDay = 3,            // "D" .. "DDDD"
  dtkHour = 4,           // "H"/"HH", then "12H"/"24HH"...
  dtkMinute = 5,         // "N"/"NN"
  dtkSecond = 6,         // "S"/"SS"
  dtkMillisecond = 7,    // "Z" .. "ZZZ"
  dtkAMPM = 8,           // "AM/PM", "A/P" or "AMPM" as written
  dtkDateSeparator = 9,
  dtkTimeSeparator = 10,
};

struct TcxDateToken {
  uint8_t Kind = dtkLiteral;
  std::string Text;
  friend bool operator==(const TcxDateToken&, const TcxDateToken&) = default;
};

struct TcxDateTokens {
  std::vector<TcxDateToken> Items;
  std::array<bool, 11> Seen{};
};

// False (and an empty list) when the format fails.
bool TokenizeDateFormat(const std::string& format, TcxDateTokens& tokens,
                        const TcxFormatSettings& settings = cxFormatSettings());

// "!" ... ";1; " (empty for an empty list).
std::string StandardMaskOfTokens(const TcxDateTokens& tokens, const TcxFormatSettings& settings = cxFormatSettings());
// The regular expression of the date tokens / time tokens (empty for an
// empty list). Quoted text escapes its quotes.
std::string DateRegExprOfTokens(const TcxDateTokens& tokens, const TcxFormatSettings& settings = cxFormatSettings());
std::string TimeRegExprOfTokens(const TcxDateTokens& tokens, const TcxFormatSettings& settings = cxFormatSettings());
std::string DisplayFormatOfTokens(const TcxDateTokens& tokens);

// Text quoted for the regular-expression language: runs without a quote in
// single quotes, each quote as \'.
std::string QuoteRegExprText(const std::string& text);

// "(" expr ")|(" date words ")((\+|-)\d(\d(\d\d?)?)?)?"; "now" only when
// `with_now`. The words come from the string table at each call.
std::string BuildSmartDateExpression(const std::string& expression, bool with_now);

// The short date format with each lone d and lone M doubled.
std::string EditDateFormatOf(const std::string& short_date_format);
// Positive ";" negative display format of currency amounts.
std::string CurrencyFormatOf(const TcxFormatSettings& settings);

}  // namespace ui::editors
