/*
 * Checks how regional settings become date and time tokens, and how those become edit masks,
 * display formats and regular expressions. The settings and the controller are shared by the whole
 * process, so a test changes them through Use, which stores the settings and rebuilds the
 * controller, and the fixture puts the old ones back. Expressions are compared as text and also
 * compiled and fed typed input: Next returns the part accepted, and IsFinal tells whether that
 * part is complete. The last test follows change messages from the controller's hidden window to
 * its listeners.
 */
#include "ui/editors/format_controller.h"

#include <gtest/gtest.h>

#include "platform/locale_table.h"
#include "ui/editors/regexpr.h"

namespace ui::editors {
namespace {

namespace gui = platform::gui;

class FormatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = cxFormatSettings(); }
  // Restoring the settings is not enough: the controller holds formats derived from them, so it is
  // rebuilt too, or the next test would see this one's masks.
  void TearDown() override {
    SetFormatSettings(saved_);
    cxFormatController()->Rebuild();
  }
  // US settings with the given changes.
  static TcxFormatSettings Us() { return TcxFormatSettings(); }
  static void Use(const TcxFormatSettings& s) {
    SetFormatSettings(s);
    cxFormatController()->Rebuild();
  }
  TcxFormatSettings saved_;
};

// Writes each token as its kind number, a colon and its text, joined by commas. Separator tokens
// carry no text, so M/d gives "2:M,9:,3:D".
std::string Kinds(const TcxDateTokens& t) {
  std::string s;
  for (const TcxDateToken& k : t.Items) {
    if (!s.empty()) s += ",";
    s += std::to_string(k.Kind) + ":" + k.Text;
  }
  return s;
}

TEST_F(FormatControllerTest, FormatsBecomeTokens) {
  struct Case {
    const char* format;
    const char* tokens;
  };
  // An M after an hour means minutes (5:NN), elsewhere the month (2:M). The hour's text starts
  // with 12 when the format has a marker and with 24 when it has none. A part that is dropped as a
  // repeat still leaves the separators and literals around it.
  const Case cases[] = {
      {"M/d/yyyy", "2:M,9:,3:D,9:,1:YYYY"},
      {"h:mm:ss AM/PM", "4:12H,10:,5:NN,10:,6:SS,0: ,8:AM/PM"},
      {"H:mm:ss", "4:24H,10:,5:NN,10:,6:SS"},
      {"hh:mm a/p", "4:12HH,10:,5:NN,0: ,8:a/p"},
      {"yyyy/yy-dd", "1:YYYY,9:,0:-,3:DD"},              // the second year is dropped
      {"'de' mmmm e", "0:de ,2:MMMM,0: ,1:YY"},
      {"dddd aaa ampm", "3:DDDD,0:  "},  // aaa is a day, dropped; no hour: no marker
      {"gg yyyy", ""},                                    // g fails the format
      {"zzz s", "7:ZZZ,0: ,6:S"},
      {"ddddd", "2:M,9:,3:D,9:,1:YYYY"},                  // the short date format
      {"", "2:M,9:,3:D,9:,1:YYYY,0: ,4:12H,10:,5:NN,10:,6:SS,0: ,8:AMPM"},  // "C"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TcxDateTokens t;
    TokenizeDateFormat(c.format, t, Us());
    EXPECT_EQ(Kinds(t), c.tokens);
  }
  // A T inside the expansion of T stops one level down: only literals and
  // separators of the inner expansion are added.
  TcxFormatSettings s = Us();
  // The short time format now refers to itself through its own t, so the expansion has to be cut
  // off somewhere.
  s.ShortTimeFormat = "h:mm t";
  TcxDateTokens t;
  TokenizeDateFormat("h:mm t", t, s);
  // The outer format gives hour, separator, minutes and a blank; the inner one repeats hour and
  // minutes, which are dropped, and adds only its separator and blank. No marker is found, so the
  // hour is 24H.
  EXPECT_EQ(Kinds(t), "4:24H,10:,5:NN,0: ,10:,0: ");
}

TEST_F(FormatControllerTest, UsSettingsGiveTheirMasksExpressionsAndFormats) {
  Use(Us());
  TcxFormatController* fc = cxFormatController();
  // The single M and d of the short date widen to two positions each, and the year takes four. The
  // last part of the mask makes the blank character a space.
  EXPECT_EQ(fc->DateEditMask(), "!99/99/9999;1; ");
  EXPECT_EQ(fc->DateMaskForEditing(), fc->DateEditMask());
  EXPECT_EQ(fc->DateDisplayFormat(), "mm/dd/yyyy");
  EXPECT_EQ(fc->EditDateFormat(), "MM/dd/yyyy");
  EXPECT_EQ(fc->DateTimeEditMask(), "!99/99/9999\\ 99:99:99\\ cc;1; ");
  EXPECT_EQ(fc->DateTimeDisplayFormat(), "mm/dd/yyyy' 'hh:nn:ss' 'ampm");
  EXPECT_EQ(fc->CurrencyFormat(), "$,0.00;($,0.00)");
  EXPECT_EQ(fc->FirstWeekDay(), 0);
  // The hour part takes 1 to 12 with an optional leading zero, because the time has a marker. The
  // marker may be left out, but not the blank before it.
  EXPECT_EQ(TimeRegExprOfTokens(fc->TimeTokens()), "(0?[1-9]|1[012])\\:[0-5]?\\d\\:[0-5]?\\d' '('AM'|'PM')?");
  // The day part joins three ranges: [012]?[1-9] takes 1 to 29 except 10 and 20, [123]0 takes 10,
  // 20 and 30, and 31 stands alone, so 0 and 00 are refused. A month is typed as a number or a
  // short name. The words may be followed by a sign and one to four digits.
  EXPECT_EQ(fc->DateRegExpr(),
            "(((0?[1-9]|1[012])|('Jan'|'Feb'|'Mar'|'Apr'|'May'|'Jun'|'Jul'|'Aug'|'Sep'|'Oct'|'Nov'|'Dec'))\\/"
            "([012]?[1-9]|[123]0|31)\\/\\d\\d\\d\\d)|('today'|'yesterday'|'tomorrow'|'Sunday'|'Monday'|"
            "'Tuesday'|'Wednesday'|'Thursday'|'Friday'|'Saturday'|'first'|'second'|'third'|'fourth'|'fifth'|"
            "'sixth'|'seventh'|'bom'|'eom')((\\+|-)\\d(\\d(\\d\\d?)?)?)?");

  struct Typed {
    const std::string* expr;
    const char* text;
    bool final;
  };
  // "12/31/20" is accepted as typed so far but is not final, as the year needs four digits. With a
  // time, the blank after the date is required and the time itself is not: "1/2/2024 " is final
  // and "1/2/2024" is not.
  const Typed typed[] = {
      {&fc->DateRegExpr(), "12/31/2024", true},    {&fc->DateRegExpr(), "Dec/1/2024", true},
      {&fc->DateRegExpr(), "tomorrow+12", true},   {&fc->DateRegExpr(), "today-1234", true},
      {&fc->DateRegExpr(), "12/31/20", false},     {&fc->DateTimeRegExpr(), "1/2/2024 11:05:09 PM", true},
      {&fc->DateTimeRegExpr(), "1/2/2024 ", true},
      {&fc->DateTimeRegExpr(), "1/2/2024", false},  {&fc->DateTimeRegExpr(), "now", true},
  };
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.text);
    TcxRegExpr re;
    re.Compile(*t.expr);
    EXPECT_EQ(re.Next(std::string(t.text)), t.text);
    EXPECT_EQ(re.IsFinal(), t.final);
  }
  TcxRegExpr date_only;
  date_only.Compile(fc->DateRegExpr());
  // No word or month name in the date expression starts with a small n, so not even the first
  // letter is accepted.
  EXPECT_EQ(date_only.Next(std::string("now")), "");  // "now" only with a time
}

TEST_F(FormatControllerTest, OtherSettingsShapeTheFormats) {
  TcxFormatSettings s = Us();
  s.ShortDateFormat = "dd.MM.yy";
  s.DateSeparator = 0;  // none: no separator in the expression
  s.LongTimeFormat = "HH:mm";
  s.CurrencyString = "Fr.";
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  s.CurrencyDecimals = 0;
  s.FirstDayOfWeek = 0;
  s.ShortMonthNames[0] = "J'an";  // a quote inside a name
  s.ShortDateFormat = "d-MMM-yyyy";
  Use(s);
  TcxFormatController* fc = cxFormatController();
  // The point inside the currency string is quoted, since a bare one would be read as the decimal
  // point of the format.
  EXPECT_EQ(fc->CurrencyFormat(), ",0. Fr'.';-,0. Fr'.'");
  // The setting counts from Monday as 0 and FirstWeekDay from Sunday as 0, so 0 becomes 1.
  EXPECT_EQ(fc->FirstWeekDay(), 1);
  EXPECT_EQ(fc->EditDateFormat(), "dd-MMM-yyyy");
  // The hyphens are literals of the format, not the date separator, so they stay although the
  // separator is none. The short month name takes three letter positions.
  EXPECT_EQ(fc->DateEditMask(), "!99\\-lll\\-9999;1; ");
  EXPECT_EQ(fc->DateDisplayFormat(), "dd'-'mmm'-'yyyy");
  TcxRegExpr re;
  re.Compile(fc->DateRegExpr());
  // The quote within the month name must come through the expression's own quoting as a plain
  // character.
  EXPECT_EQ(re.Next(std::string("5-J'an-2024")), "5-J'an-2024");
  EXPECT_TRUE(re.IsFinal());
  re.Compile(fc->DateTimeRegExpr());
  // A numeric month is accepted even where the format spells the name, and 23 is a valid hour
  // because HH:mm has no marker.
  EXPECT_EQ(re.Next(std::string("5-1-2024 23:59")), "5-1-2024 23:59");
  EXPECT_TRUE(re.IsFinal());

  // The separator is still none from above, so the slashes of this format leave nothing in the
  // expression: right after the opening parenthesis come the four year digits and then the month
  // group.
  s.ShortDateFormat = "yyyy/MM/dd";
  Use(s);
  EXPECT_EQ(fc->DateRegExpr().find("\\/"), std::string::npos);
  EXPECT_EQ(fc->DateRegExpr().find("\\d\\d\\d\\d(("), 1u);

  // A format that cannot be tokenized gives empty masks and expressions, not partial ones.
  s.ShortDateFormat = "gg yyyy";
  Use(s);
  EXPECT_EQ(fc->DateEditMask(), "");
  EXPECT_EQ(fc->DateRegExpr(), "");
  EXPECT_EQ(fc->DateTimeRegExpr(), "");
}

TEST_F(FormatControllerTest, SeparatorsThatAreBlanksOrLettersStillCompile) {
  // A blank after a backslash is an error in the expression language, and a
  // letter after it a class: such separators are quoted.
  for (const char sep : {'\t', ' ', 'x', 'd'}) {
    // Traced as a number because a tab or blank would not show in the message.
    SCOPED_TRACE(static_cast<int>(sep));
    TcxFormatSettings s = Us();
    s.DateSeparator = sep;
    s.TimeSeparator = sep;
    Use(s);
    TcxRegExpr date, date_time;
    ASSERT_NO_THROW(date.Compile(cxFormatController()->DateRegExpr())) << cxFormatController()->DateRegExpr();
    ASSERT_NO_THROW(date_time.Compile(cxFormatController()->DateTimeRegExpr()));
    // For the separator x this builds "1x2x2024", and below "1x2x2024 3x04x05 PM".
    const std::string d = std::string("1") + sep + "2" + sep + "2024";
    EXPECT_EQ(date.Next(d), d);
    EXPECT_TRUE(date.IsFinal());
    const std::string dt = d + " 3" + sep + "04" + sep + "05 PM";
    EXPECT_EQ(date_time.Next(dt), dt);
    EXPECT_TRUE(date_time.IsFinal());
  }
}

// Texts of a date (2024-11-15 13:07:09) written by a token list.
std::string Written(const TcxDateTokens& tokens, const TcxFormatSettings& s) {
  std::string t;
  for (const TcxDateToken& k : tokens.Items) {
    switch (k.Kind) {
      case dtkLiteral: t += k.Text; break;
      case dtkYear: t += k.Text == "YY" ? "24" : "2024"; break;
      // Index 10 is November, as the name arrays start at 0.
      case dtkMonth: t += k.Text == "MMMM" ? s.LongMonthNames[10] : (k.Text == "MMM" ? s.ShortMonthNames[10] : "11"); break;
      case dtkDay: t += "15"; break;
      // Tests whether the text starts with "12", which marks a 12-hour format; 13 o'clock is then
      // written as 1, without a leading zero.
      case dtkHour: t += k.Text.rfind("12", 0) == 0 ? "1" : "13"; break;
      case dtkMinute: t += "07"; break;
      case dtkSecond: t += "09"; break;
      case dtkAMPM: {
        std::string u = k.Text;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes above 127 can be in a plain char.
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A/P and AM/PM are written in fixed letters; any other marker uses the locale's own text.
        t += u == "A/P" ? "P" : (u == "AM/PM" ? "PM" : s.TimePMString);
        break;
      }
      // A separator of 0 writes nothing, matching expressions that leave it out.
      case dtkDateSeparator: if (s.DateSeparator != 0) t += s.DateSeparator; break;
      case dtkTimeSeparator: if (s.TimeSeparator != 0) t += s.TimeSeparator; break;
      default: break;
    }
  }
  return t;
}

TEST_F(FormatControllerTest, EveryLocalesExpressionsCompileAndAcceptItsDates) {
  int locales = 0;
  for (const platform::LocaleEntry& e : platform::LocaleTable()) {
    if (e.alternate_sort) continue;
    SCOPED_TRACE(e.name);
    const TcxFormatSettings s = FormatSettingsForLocale(e.lcid);
    Use(s);
    TcxFormatController* fc = cxFormatController();
    // An empty expression means the format could not be tokenized, so there is nothing to compile.
    if (fc->DateRegExpr().empty()) continue;  // a format the editors cannot type
    ++locales;
    TcxRegExpr date, date_time;
    ASSERT_NO_THROW(date.Compile(fc->DateRegExpr())) << fc->DateRegExpr();
    ASSERT_NO_THROW(date_time.Compile(fc->DateTimeRegExpr())) << fc->DateTimeRegExpr();
    const std::string d = Written(fc->DateTokens(), s);
    EXPECT_EQ(date.Next(d), d) << s.ShortDateFormat << " " << fc->DateRegExpr();
    EXPECT_TRUE(date.IsFinal()) << d;
    const std::string dt = d + " " + Written(fc->TimeTokens(), s);
    EXPECT_EQ(date_time.Next(dt), dt) << s.LongTimeFormat << " " << fc->DateTimeRegExpr();
    EXPECT_TRUE(date_time.IsFinal()) << dt;
  }
  // Keeps the test from passing on nothing if most locales were skipped above.
  EXPECT_GT(locales, 50);
}

TEST_F(FormatControllerTest, FirstWeekDayFollowsTheLocale) {
  struct Case {
    uint32_t lcid;
    int first_week_day;  // 0 Sunday .. 6 Saturday
  };
  for (const Case& c : {Case{0x0409, 0}, Case{0x0407, 1}, Case{0x040C, 1}}) {
    Use(FormatSettingsForLocale(c.lcid));
    EXPECT_EQ(cxFormatController()->FirstWeekDay(), c.first_week_day) << std::hex << c.lcid;
  }
}

// Counts the notices it gets. It implements both interfaces, but offers the second through
// QueryInterface only when built with time set, so one class plays both kinds of listener.
class Listener : public IcxFormatControllerListener, public IcxFormatControllerListener2 {
 public:
  explicit Listener(bool time) : time_(time) {}
  pc::HRESULT QueryInterface(const pc::TGUID& iid, void** obj) override {
    if (iid == IcxFormatControllerListener::IID) {
      *obj = static_cast<IcxFormatControllerListener*>(this);
      return pc::S_OK;
    }
    if (time_ && iid == IcxFormatControllerListener2::IID) {
      *obj = static_cast<IcxFormatControllerListener2*>(this);
      return pc::S_OK;
    }
    return pc::E_NOINTERFACE;
  }
  // The listeners live on the test's stack, so reference counting is switched off.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  void FormatChanged() override { ++formats; }
  void TimeChanged() override { ++times; }
  // Goes through one fixed base, so adding and removing pass the same pointer.
  pc::IInterface* Self() { return static_cast<IcxFormatControllerListener*>(this); }
  int formats = 0, times = 0;

 private:
  bool time_;
};

TEST_F(FormatControllerTest, ListenersHearRebuildsAndTimeChangesThroughTheHiddenWindow) {
  TcxFormatController* fc = cxFormatController();
  Listener plain(false), timed(true);
  // The window is created with the first listener and destroyed with the last one.
  EXPECT_EQ(fc->Window(), 0u);
  fc->AddListener(plain.Self());
  const gui::HWND wnd = fc->Window();
  ASSERT_NE(wnd, 0u);
  fc->AddListener(timed.Self());
  // Adding the same listener again changes nothing: the count stays 2, and one removal is enough
  // below.
  fc->AddListener(timed.Self());
  EXPECT_EQ(fc->ListenerCount(), 2);

  static const char intl[] = "intl";
  static const char other[] = "windows";
  // The message names the changed section through a string pointer in its last argument; only
  // "intl" with a zero third argument leads to a rebuild.
  gui::SendMessage(wnd, WM_WININICHANGE, 0, reinterpret_cast<intptr_t>(intl));
  EXPECT_EQ(plain.formats, 1);
  EXPECT_EQ(timed.formats, 1);
  // This and the next two messages must all be ignored: another section, a non-zero argument, and
  // updates switched off. The count therefore stays at 1.
  gui::SendMessage(wnd, WM_WININICHANGE, 0, reinterpret_cast<intptr_t>(other));
  gui::SendMessage(wnd, WM_WININICHANGE, 1, reinterpret_cast<intptr_t>(intl));
  SetUpdateFormatSettings(false);
  gui::SendMessage(wnd, WM_WININICHANGE, 0, reinterpret_cast<intptr_t>(intl));
  // The switch is shared by the whole process, so it is turned back on for the steps and tests
  // that follow.
  SetUpdateFormatSettings(true);
  EXPECT_EQ(plain.formats, 1);
  gui::SendMessage(wnd, WM_TIMECHANGE, 0, 0);
  EXPECT_EQ(plain.times, 0);
  EXPECT_EQ(timed.times, 1);
  // A new translation notifies the format listeners as well, without any window message.
  fc->TranslationChanged();
  EXPECT_EQ(plain.formats, 2);

  fc->RemoveListener(plain.Self());
  EXPECT_NE(fc->Window(), 0u);
  fc->RemoveListener(timed.Self());
  EXPECT_EQ(fc->Window(), 0u);
  // The handle saved at the start shows that the window was really destroyed, not just forgotten.
  EXPECT_FALSE(gui::IsWindow(wnd));
}

}  // namespace
}  // namespace ui::editors
