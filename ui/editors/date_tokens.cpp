/*
 * Turns a date and time format string into a list of tokens and derives edit masks, regular
 * expressions and display formats from that list. TokenizeDateFormat has to run first: Tokenizer
 * scans the format, expanding references to the short and long formats of the settings, and the
 * hour and AM/PM tokens are then adjusted. The builders walk the finished list in order and skip
 * the kinds they have no text for, so one list serves both a date and a time expression. Smart
 * date, edit date and currency formats are built without tokens.
 */
#include "ui/editors/date_tokens.h"

#include <algorithm>

#include "ui/core/library_strings.h"

namespace ui::editors {

namespace uc = ui::core;

namespace {

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsWithNoCase(const std::string& s, size_t at, const char* word) {
  for (size_t k = 0; word[k] != 0; ++k) {
    if (at + k >= s.size() || Up(s[at + k]) != word[k]) return false;
  }
  return true;
}

// Appends to the caller's token list from left to right. Expansions call Run again on the same
// object and so share Items and Seen: a kind found in an expansion blocks the same kind later in
// the outer format.
class Tokenizer {
 public:
  Tokenizer(TcxDateTokens& tokens, const TcxFormatSettings& settings) : tokens_(tokens), settings_(settings) {}

  // False when the format fails ("g").
  bool Run(std::string format, int level) {
    // The caller's format is level 0, an expansion level 1. Stopping here ends the recursion when
    // a format in the settings refers to itself, such as a ShortDateFormat that contains "C".
    if (level > 1) return true;  // deeper expansions add nothing
    if (format.empty()) format = "C";
    char last_letter = 0;
    size_t i = 0;
    const size_t n = format.size();
    auto run_of = [&](char u) {
      size_t k = i;
      while (k < n && Up(format[k]) == u) ++k;
      return k - i;
    };
    while (i < n) {
      const char c = format[i];
      char u = Up(c);
      if (IsLetter(c)) {
        // Separators and quoted text leave last_letter alone, so in "h:m:s m" the first m still
        // follows h and is a minute. The second follows s and is a month.
        if (u == 'M' && last_letter == 'H') u = 'N';
        last_letter = Up(c);
      }
      switch (u) {
        case '"':
        case '\'': {
          const size_t close = format.find(c, i + 1);
          const size_t end = close == std::string::npos ? n : close;
          AddLiteral(format.substr(i + 1, end - i - 1));
          i = close == std::string::npos ? n : close + 1;
          continue;
        }
        case '/': Add(dtkDateSeparator, ""); ++i; continue;
        case ':': Add(dtkTimeSeparator, ""); ++i; continue;
        case 'A': {
          if (StartsWithNoCase(format, i, "AM/PM")) {
            Add(dtkAMPM, format.substr(i, 5));
            i += 5;
          } else if (StartsWithNoCase(format, i, "A/P")) {
            Add(dtkAMPM, format.substr(i, 3));
            i += 3;
          } else if (StartsWithNoCase(format, i, "AMPM")) {
            Add(dtkAMPM, format.substr(i, 4));
            i += 4;
          } else if (StartsWithNoCase(format, i, "AAAA")) {
            Add(dtkDay, "DDDD");
            i += 4;
          } else if (StartsWithNoCase(format, i, "AAA")) {
            Add(dtkDay, "DDD");
            i += 3;
          } else {
            // No marker word fits, so only this letter is literal and the scan goes on behind it:
            // "AM" alone gives a literal A and then a month.
            AddLiteral(std::string(1, c));
            ++i;
          }
          continue;
        }
        case 'C':
          ++i;
          if (!Run(settings_.ShortDateFormat, level + 1)) return false;
          // The blank is added only for a C in the caller's format. One level down both Run calls
          // add nothing, and a blank would stand there without date or time.
          if (level + 1 <= 1) AddLiteral(" ");
          if (!Run(settings_.LongTimeFormat, level + 1)) return false;
          continue;
        case 'D': {
          const size_t r = run_of('D');
          i += r;
          if (r <= 4) {
            Add(dtkDay, std::string(r, 'D'));
          } else if (!Run(r == 5 ? settings_.ShortDateFormat : settings_.LongDateFormat, level + 1)) {
            return false;
          }
          continue;
        }
        case 'E':
        case 'Y': {
          const size_t r = run_of(u);
          i += r;
          Add(dtkYear, r > 2 ? "YYYY" : "YY");
          continue;
        }
        case 'G': return false;
        case 'H': Letters(format, i, 'H', 2, dtkHour, 'H'); continue;
        case 'M': Letters(format, i, 'M', 4, dtkMonth, 'M'); continue;
        case 'N':
          // A minute written as M after an hour keeps its own letter run.
          Letters(format, i, Up(c), 2, dtkMinute, 'N');
          continue;
        case 'S': Letters(format, i, 'S', 2, dtkSecond, 'S'); continue;
        case 'Z': Letters(format, i, 'Z', 3, dtkMillisecond, 'Z'); continue;
        case 'T': {
          const size_t r = run_of('T');
          i += r;
          if (!Run(r == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, level + 1)) return false;
          continue;
        }
        default: AddLiteral(std::string(1, c)); ++i; continue;
      }
    }
    return true;
  }

 private:
  // A run of `letter` (at most `max` taken) as a token of `kind` whose text
  // repeats `shown`.
  void Letters(const std::string& format, size_t& i, char letter, size_t max, uint8_t kind, char shown) {
    // The caller has already matched one letter, so `i` always advances. Letters beyond `max` are
    // left for the next pass: "sss" gives "SS", and Add drops the third s as a repeated kind.
    size_t r = 0;
    while (i + r < format.size() && r < max && Up(format[i + r]) == letter) ++r;
    i += r;
    Add(kind, std::string(r, shown));
  }
  void AddLiteral(const std::string& text) {
    if (text.empty()) return;
    // Literals also join when a repeated kind between them was dropped: "d-d-" gives D and one
    // literal "--".
    if (!tokens_.Items.empty() && tokens_.Items.back().Kind == dtkLiteral) {
      tokens_.Items.back().Text += text;
      return;
    }
    tokens_.Items.push_back(TcxDateToken{dtkLiteral, text});
    tokens_.Seen[dtkLiteral] = true;
  }
  void Add(uint8_t kind, std::string text) {
    // Separators may repeat, as in "d/m/y". `kind` indexes Seen, so it must stay below the array's
    // 11 entries.
    if (kind != dtkDateSeparator && kind != dtkTimeSeparator && tokens_.Seen[kind]) return;
    tokens_.Seen[kind] = true;
    tokens_.Items.push_back(TcxDateToken{kind, std::move(text)});
  }

  TcxDateTokens& tokens_;
  const TcxFormatSettings& settings_;
};

// BuildSmartDateExpression takes the first 19 or all 20 entries, so cxSDateNow has to stay last.
const uc::TResStringRec* const kDateWords[20] = {
    &uc::cxSDateToday,   &uc::cxSDateYesterday, &uc::cxSDateTomorrow, &uc::cxSDateSunday,  &uc::cxSDateMonday,
    &uc::cxSDateTuesday, &uc::cxSDateWednesday, &uc::cxSDateThursday, &uc::cxSDateFriday,  &uc::cxSDateSaturday,
    &uc::cxSDateFirst,   &uc::cxSDateSecond,    &uc::cxSDateThird,    &uc::cxSDateFourth,  &uc::cxSDateFifth,
    &uc::cxSDateSixth,   &uc::cxSDateSeventh,   &uc::cxSDateBOM,      &uc::cxSDateEOM,     &uc::cxSDateNow};

// A separator in the expression: a space quoted, punctuation escaped,
// anything else quoted (a letter or digit after a backslash would read as
// an escape, and a blank there is an error).
std::string SeparatorExpr(char sep) {
  if (sep == ' ') return "' '";
  const bool blank = sep == '\t' || sep == '\n' || sep == '\f' || sep == '\r';
  if (blank || IsLetter(sep) || (sep >= '0' && sep <= '9') || static_cast<unsigned char>(sep) >= 0x80) {
    return QuoteRegExprText(std::string(1, sep));
  }
  return std::string("\\") + sep;
}

// Accepts a number from 1 to 12, with or without a leading zero, or a name. Only MMMM uses the
// long names; M and MM take the short ones, as MMM does.
std::string MonthExpr(const TcxDateToken& token, const TcxFormatSettings& settings) {
  const auto& names = token.Text == "MMMM" ? settings.LongMonthNames : settings.ShortMonthNames;
  std::string s = "((0?[1-9]|1[012])|(";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += "|";
    s += QuoteRegExprText(names[i]);
  }
  return s + "))";
}

// The group is optional, so a time can be typed without its marker. Only the AMPM form uses the
// strings of the settings; an empty one is left out, and with both empty there is no group at all.
std::string AMPMExpr(const TcxDateToken& token, const TcxFormatSettings& settings) {
  std::string text = token.Text;
  for (char& c : text) c = Up(c);
  if (text == "A/P") return "(A|P)?";
  if (text == "AM/PM") return "(AM|PM)?";
  const std::string& am = settings.TimeAMString;
  const std::string& pm = settings.TimePMString;
  if (am.empty() && pm.empty()) return "";
  if (am.empty()) return "(" + QuoteRegExprText(pm) + ")?";
  if (pm.empty()) return "(" + QuoteRegExprText(am) + ")?";
  return "(" + QuoteRegExprText(am) + "|" + QuoteRegExprText(pm) + ")?";
}

}  // namespace

// Clears the list before the scan and again on failure, since tokens may have been added before
// the "g". Example: "h:mm am/pm" gives 12H, a time separator, NN, a literal blank and the marker.
bool TokenizeDateFormat(const std::string& format, TcxDateTokens& tokens, const TcxFormatSettings& settings) {
  tokens = TcxDateTokens();
  if (!Tokenizer(tokens, settings).Run(format, 0)) {
    tokens = TcxDateTokens();
    return false;
  }
  // This waits for the end of the scan because the marker may stand before or after the hour. Add
  // admits one hour token at most, so the first hit is the only one.
  auto hour = std::find_if(tokens.Items.begin(), tokens.Items.end(),
                           [](const TcxDateToken& t) { return t.Kind == dtkHour; });
  if (hour != tokens.Items.end()) {
    hour->Text = (tokens.Seen[dtkAMPM] ? "12" : "24") + hour->Text;
  } else {
    std::erase_if(tokens.Items, [](const TcxDateToken& t) { return t.Kind == dtkAMPM; });
    tokens.Seen[dtkAMPM] = false;
  }
  return true;
}

// Example: o'clock becomes 'o'\''clock'. Empty text gives an empty result, not a pair of quotes.
std::string QuoteRegExprText(const std::string& text) {
  std::string s;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'') {
      s += "\\'";
      ++i;
      continue;
    }
    const size_t end = std::min(text.find('\'', i), text.size());
    s += '\'';
    s.append(text, i, end - i);
    s += '\'';
    i = end;
  }
  return s;
}

std::string StandardMaskOfTokens(const TcxDateTokens& tokens, const TcxFormatSettings& settings) {
  if (tokens.Items.empty()) return "";
  std::string m = "!";
  for (const TcxDateToken& t : tokens.Items) {
    switch (t.Kind) {
      case dtkLiteral:
        // Each character is escaped because 9, l and c stand for input places in this mask, and /
        // and : for separators.
        for (char c : t.Text) {
          m += '\\';
          m += c;
        }
        break;
      case dtkYear: m += t.Text == "YY" ? "99" : "9999"; break;
      case dtkMonth:
      case dtkDay: m += t.Text.size() >= 3 ? "lll" : "99"; break;
      case dtkHour:
      case dtkMinute:
      case dtkSecond: m += "99"; break;
      case dtkAMPM: {
        std::string u = t.Text;
        for (char& c : u) c = Up(c);
        if (u == "A/P") {
          m += "c";
        } else if (u == "AM/PM") {
          m += "cc";
        } else {
          m += std::string(std::max(settings.TimeAMString.size(), settings.TimePMString.size()), 'c');
        }
        break;
      }
      case dtkDateSeparator: m += "/"; break;
      case dtkTimeSeparator: m += ":"; break;
      default: break;
    }
  }
  return m + ";1; ";
}

// Literals are not marked as date or time, so each one goes into this expression and into the time
// expression too.
std::string DateRegExprOfTokens(const TcxDateTokens& tokens, const TcxFormatSettings& settings) {
  std::string s;
  for (const TcxDateToken& t : tokens.Items) {
    switch (t.Kind) {
      case dtkLiteral: s += QuoteRegExprText(t.Text); break;
      case dtkYear: s += t.Text == "YY" ? "\\d\\d" : "\\d\\d\\d\\d"; break;
      case dtkMonth: s += MonthExpr(t, settings); break;
      // Covers 1 to 31: the first branch takes 1-9, 01-09, 11-19 and 21-29, the second 10, 20 and
      // 30. Day names get this numeric pattern as well.
      case dtkDay: s += "([012]?[1-9]|[123]0|31)"; break;
      case dtkDateSeparator:
        if (settings.DateSeparator != 0) s += SeparatorExpr(settings.DateSeparator);
        break;
      default: break;
    }
  }
  return s;
}

std::string TimeRegExprOfTokens(const TcxDateTokens& tokens, const TcxFormatSettings& settings) {
  std::string s;
  for (const TcxDateToken& t : tokens.Items) {
    switch (t.Kind) {
      case dtkLiteral: s += QuoteRegExprText(t.Text); break;
      // TokenizeDateFormat sets the prefix. With "12" the hour runs from 1 to 12, otherwise from 0
      // to 23.
      case dtkHour: s += t.Text.rfind("12", 0) == 0 ? "(0?[1-9]|1[012])" : "([01]?\\d|2[0-3])"; break;
      case dtkMinute:
      case dtkSecond: s += "[0-5]?\\d"; break;
      case dtkAMPM: s += AMPMExpr(t, settings); break;
      case dtkTimeSeparator:
        if (settings.TimeSeparator != 0) s += SeparatorExpr(settings.TimeSeparator);
        break;
      default: break;
    }
  }
  return s;
}

// Evens out the lengths: M and MM become mm, MMM and MMMM become mmm. Minutes are written nn and
// so do not depend on an hour before them. The 12 or 24 prefix is not written; only the marker
// shows a 12-hour time.
std::string DisplayFormatOfTokens(const TcxDateTokens& tokens) {
  std::string s;
  for (const TcxDateToken& t : tokens.Items) {
    switch (t.Kind) {
      case dtkLiteral: s += "'" + t.Text + "'"; break;
      case dtkYear:
        for (char c : t.Text) s += static_cast<char>(c | 0x20);
        break;
      case dtkMonth: s += t.Text.size() >= 3 ? "mmm" : "mm"; break;
      case dtkDay: s += t.Text.size() >= 3 ? "ddd" : "dd"; break;
      case dtkHour: s += "hh"; break;
      case dtkMinute: s += "nn"; break;
      case dtkSecond: s += "ss"; break;
      case dtkAMPM:
        for (char c : t.Text) s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        break;
      case dtkDateSeparator: s += "/"; break;
      case dtkTimeSeparator: s += ":"; break;
      default: break;
    }
  }
  return s;
}

// The offset belongs to the date words, not to `expression`. It is a sign and one to four digits,
// so "+7" and "-1000" fit after a word.
std::string BuildSmartDateExpression(const std::string& expression, bool with_now) {
  std::string s = "(" + expression + ")|(";
  const int count = with_now ? 20 : 19;
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += "|";
    s += QuoteRegExprText(uc::cxGetResourceString(kDateWords[i]));
  }
  return s + ")((\\+|-)\\d(\\d(\\d\\d?)?)?)?";
}

std::string EditDateFormatOf(const std::string& f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c == 'd' || c == 'M') {
      // Neighbours are read from `f`, not from the growing result: d/M/yyyy becomes dd/MM/yyyy,
      // while ddd stays as it is.
      const bool before = i > 0 && f[i - 1] == c;
      const bool after = i + 1 < f.size() && f[i + 1] == c;
      if (!before && !after) s += c;
    }
    s += c;
  }
  return s;
}

std::string CurrencyFormatOf(const TcxFormatSettings& settings) {
  const std::string number = ",0." + std::string(settings.CurrencyDecimals, '0');
  std::string currency;
  for (char c : settings.CurrencyString) {
    // Quoted so that they are not taken for the comma and dot of the number format: "kr." becomes
    // "kr'.'".
    if (c == ',' || c == '.') {
      currency += '\'';
      currency += c;
      currency += '\'';
    } else {
      currency += c;
    }
  }
  static const char* const kPositive[4] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const kNegative[16] = {"($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
                                            "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  auto place = [&](const char* form) {
    std::string s;
    for (const char* p = form; *p != 0; ++p) {
      if (*p == '$') {
        s += currency;
      } else if (*p == '1') {
        s += number;
      } else {
        s += *p;
      }
    }
    return s;
  };
  // The masks keep the index inside the 4 and 16 forms, so a CurrencyFormat of 5 picks form 1.
  // With "$", 2 decimals and formats 0 and 1 the result is "$,0.00;-$,0.00".
  return place(kPositive[settings.CurrencyFormat & 3]) + ";" + place(kNegative[settings.NegCurrFormat & 15]);
}

}  // namespace ui::editors
