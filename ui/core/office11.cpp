/*
 * Computes a palette of interface colours from the current theme or, without a known one, from the
 * system colours, and offers drawing routines for gradients, dot rows and size grips.
 * StartOffice11Unit computes the first palette; Office11ColorsAddRef computes it again for the
 * first user and adds brushes and glyphs. ComputeColors must run before CreateBrushes and
 * LoadGlyphs, because both read the shared palette. The state is file-wide and has no locking, and
 * the accessors near the end read whatever the last computation left.
 */
#include "ui/core/office11.h"

#include <algorithm>
#include <memory>

#include "platform/gui/dynamic_library.h"
#include "platform/unit_counter.h"
#include "ui/core/bitmaps.h"
#include "ui/core/os_flags.h"
#include "ui/core/theme.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

// ---- the palette table ----

// An operand of a formula: a system colour, the field carrying an entry, a
// field, or a constant.
enum class Src : uint8_t { kSys, kEntry, kField, kConst };
struct Operand {
  Src src;
  uint32_t value;
};
constexpr Operand Sys(int index) { return {Src::kSys, static_cast<uint32_t>(index)}; }
constexpr Operand E(int entry) { return {Src::kEntry, static_cast<uint32_t>(entry)}; }
constexpr Operand F(int field) { return {Src::kField, static_cast<uint32_t>(field)}; }
constexpr Operand K(uint32_t color) { return {Src::kConst, color}; }
constexpr Operand kBlack = K(0x000000);
constexpr Operand kWhite = K(0xFFFFFF);
constexpr Operand kFace = Sys(gui::COLOR_BTNFACE);
constexpr Operand kShadow = Sys(gui::COLOR_BTNSHADOW);
constexpr Operand kWindow = Sys(gui::COLOR_WINDOW);
constexpr Operand kBtnText = Sys(gui::COLOR_BTNTEXT);

// kBlend takes both operands and one percentage, kMix and kMixNearest take three weights and no
// operand, and the two lighter operations take nothing, since they start from the button face
// colour.
enum class Op : uint8_t { kNone, kValue, kNearest, kBlend, kMix, kMixNearest, kLighterStrong, kLighterSlight };
struct Formula {
  Op op = Op::kNone;
  Operand a{};
  Operand b{};
  int w1 = 0, w2 = 0, w3 = 0;
};
constexpr Formula V(Operand a) { return {Op::kValue, a, {}, 0, 0, 0}; }
constexpr Formula Nearest(Operand a) { return {Op::kNearest, a, {}, 0, 0, 0}; }
// The percentage is the share of a; b gets the rest, so Blend(kFace, kWindow, 20) is one fifth
// face and four fifths window.
constexpr Formula Blend(Operand a, Operand b, int percent) { return {Op::kBlend, a, b, percent, 0, 0}; }
// The weights are percentages of button face, highlight and window, in that order. They may be
// negative: -15, 29, 86 takes some face colour away and still sums to 100.
constexpr Formula Mix(int w1, int w2, int w3) { return {Op::kMix, {}, {}, w1, w2, w3}; }
constexpr Formula NearestMix(int w1, int w2, int w3) { return {Op::kMixNearest, {}, {}, w1, w2, w3}; }
constexpr Formula kLighterStrong{Op::kLighterStrong, {}, {}, 0, 0, 0};
constexpr Formula kLighterSlight{Op::kLighterSlight, {}, {}, 0, 0, 0};

// One field: its entry (-1 none) with the three variants' colours, or its
// variant formula; and its fallback.
struct Field {
  int entry;
  uint32_t rows[3];
  Formula variant;
  Formula fallback;
};
constexpr Field Ent(int entry, uint32_t v1, uint32_t v2, uint32_t v3, Formula fallback) {
  return {entry, {v1, v2, v3}, {}, fallback};
}
constexpr Field Ent(int entry, uint32_t all, Formula fallback) { return {entry, {all, all, all}, {}, fallback}; }
constexpr Field Calc(Formula variant, Formula fallback) { return {-1, {}, variant, fallback}; }
constexpr Field Calc(Formula same) { return {-1, {}, same, same}; }

// The position in this table is the field number, so rows cannot be moved or inserted without
// changing the F() operands, the direct palette indexes and kBrushField. Colours hold red in the
// low byte: 0xD3F8FF in field 5 is red 255, green 248, blue 211.
constexpr Field kFields[kOffice11PaletteSize] = {
    /* 0 */ Ent(2, 0xF5BE9E, 0xA7D9D9, 0xE5D7D7, V(kFace)),
    /* 1 */ Ent(3, 0xF9DAC3, 0xE4F0F2, 0xF7F3F3, Blend(kFace, kWindow, 20)),
    /* 2 */ Ent(0, 0xFEECDD, 0xDEF7F4, 0xFAF4F3, Blend(kFace, kWindow, 22)),
    /* 3 */ Ent(1, 0xE2A981, 0x91C6B7, 0xB59799, Blend(kFace, kWindow, 96)),
    /* 4 */ Ent(5, 0xF1A675, 0x8CC2B0, 0xC8B2B3, Blend(kShadow, kWindow, 74)),
    /* 5 */ Ent(7, 0xD3F8FF, NearestMix(-15, 29, 86)),
    /* 6 */ Ent(9, 0x5295FE, NearestMix(42, 11, 47)),
    /* 7 */ Ent(4, 0x913500, 0x6B7760, 0x927476, V(kShadow)),
    /* 8 */ Ent(6, 0x76C1FF, NearestMix(-15, 29, 86)),
    /* 9 */ Ent(8, 0x98DDFF, NearestMix(42, 11, 47)),
    /* 10 */ Ent(10, 0x9C613B, 0x588060, 0x947C7C, Blend(kFace, kWindow, 85)),
    /* 11 */ Ent(11, 0xE0A47B, 0x8FC4B5, 0xB09193, V(kFace)),
    /* 12 */ Calc(Blend(E(5), E(0), 90), Blend(E(4), kWindow, 50)),
    /* 13 */ Calc(Blend(E(7), E(0), 90), Blend(E(6), kWindow, 50)),
    /* 14 */ Calc(Blend(E(9), E(0), 90), Blend(E(8), kWindow, 50)),
    /* 15 */ Calc(Blend(E(4), E(11), 50)),
    /* 16 */ Calc(Blend(E(6), E(11), 50)),
    /* 17 */ Calc(Blend(E(8), E(11), 50)),
    /* 18 */ Ent(12, 0x764127, 0x335E51, 0x755454, Blend(kShadow, kWindow, 76)),
    /* 19 */ Ent(13, 0xFFFFFF, V(kWindow)),
    /* 20 */ Ent(14, 0xCB8C6A, 0x588060, 0x8F6D6E, Blend(kShadow, kWindow, 70)),
    /* 21 */ Ent(15, 0xFFF9F1, 0xDEF7F4, 0xFFFFFF, V(kWhite)),
    /* 22 */ Calc(V(kBlack), V(kBtnText)),
    /* 23 */ Calc(V(kWhite), V(kWindow)),
    /* 24 */ Ent(16, 0xC9662A, 0x5E8674, 0x99797A, V(kShadow)),
    /* 25 */ Ent(17, 0xF9DBC4, 0xADDEE1, 0xE4DADB, V(E(1))),
    /* 26 */ Calc(V(E(0))),
    /* 27 */ Calc(V(E(16))),
    /* 28 */ Calc(V(kWhite), V(Sys(gui::COLOR_BTNHIGHLIGHT))),
    /* 29 */ Calc(V(kBlack), V(kBtnText)),
    /* 30 */ Calc(V(kBlack), V(kBtnText)),
    /* 31 */ Ent(19, 0xF6F6F6, 0xEEF4F4, 0xFFFAFD, V(kWindow)),
    /* 32 */ Calc(V(E(0))),
    /* 33 */ Calc(V(E(1))),
    /* 34 */ Calc(V(E(0))),
    /* 35 */ Calc(V(E(1))),
    /* 36 */ Calc(Blend(E(0), kBlack, 92)),
    /* 37 */ Calc(Blend(E(1), kBlack, 92)),
    /* 38 */ Ent(18, 0x962D00, 0x5E8D75, 0x947C7C, V(kShadow)),
    /* 39 */ Calc(V(E(19))),
    /* 40 */ Ent(20, 0xC2EEFF, NearestMix(-2, 30, 72)),
    /* 41 */ Ent(21, 0x800000, 0x385D3F, 0x6F4B4B, V(Sys(gui::COLOR_HIGHLIGHT))),
    /* 42 */ Ent(22, 0xCCF4FF, V(E(20))),
    /* 43 */ Ent(23, 0x91D0FF, V(E(20))),
    /* 44 */ Ent(24, 0x8ED3FF, V(E(28))),
    /* 45 */ Ent(25, 0x4E91FE, V(E(28))),
    /* 46 */ Ent(26, 0xFCE1CB, 0xB6E3D8, 0xE7D3D6, V(E(1))),
    /* 47 */ Ent(27, 0x6FC0FF, Mix(41, 11, 48)),
    /* 48 */ Ent(28, 0x3E80FE, NearestMix(14, 44, 40)),
    /* 49 */ Ent(29, 0xF0C7A9, 0x9FD4C5, 0xD3C0C0, V(E(26))),
    /* 50 */ Calc(V(E(20))),
    /* 51 */ Ent(30, 0x000000, V(kBtnText)),
    /* 52 */ Ent(31, 0x8D8D8D, V(Sys(gui::COLOR_GRAYTEXT))),
    /* 53 */ Calc(V(E(18))),
    /* 54 */ Calc(V(E(2))),
    /* 55 */ Calc(Blend(E(4), E(11), 50)),
    /* 56 */ Calc(V(F(28))),
    /* 57 */ Calc(V(E(18))),
    /* 58 */ Ent(32, 0xFBDABE, 0x91BAAF, 0xEBE5E5, V(kFace)),
    /* 59 */ Ent(33, 0x94E6FB, V(E(27))),
    /* 60 */ Ent(35, 0x962D00, 0x588060, 0x947C7C, V(E(18))),
    /* 61 */ Ent(34, 0xFADAC4, 0xE4F1F2, 0xF7F3F3, V(E(2))),
    /* 62 */ Calc(V(K(0xC9EEFD)), V(kFace)),
    /* 63 */ Ent(36, 0xB96837, 0x548973, 0x916F70, V(kShadow)),
    /* 64 */ Calc(V(E(11)), V(kShadow)),
    /* 65 */ Ent(37, 0x962D00, 0x5E8D75, 0x947C7C, Nearest(kShadow)),
    /* 66 */ Ent(38, 0xFBE5D3, 0xDBF5F2, 0xF8F1F0, kLighterStrong),
    /* 67 */ Ent(39, 0xE4AE88, 0x97C9BC, 0xBA9EA0, kLighterSlight),
    /* 68 */ Ent(40, 0xDCFFFF, V(E(22))),
    /* 69 */ Ent(41, 0x5BC0F7, V(E(23))),
    /* 70 */ Ent(42, 0x94E6FB, V(E(27))),
    /* 71 */ Ent(43, 0x1595EE, V(E(42))),
    /* 72 */ Ent(44, 0x087FE8, V(E(28))),
    /* 73 */ Ent(45, 0x7CDAF7, V(E(44))),
    /* 74 */ Ent(46, 0xD68759, 0x82C0AF, 0xBFA7A8, V(E(37))),
    /* 75 */ Ent(47, 0x933803, 0x447A63, 0x916F70, V(E(37))),
    /* 76 */ Ent(48, 0xFFFFFF, V(Sys(gui::COLOR_HIGHLIGHTTEXT))),
    /* 77 */ Calc(V(E(46)), Nearest(kFace)),
    /* 78 */ Calc(V(E(47)), V(E(37))),
};

// Inverts the table: entry 2 gives field 0, for example, and entry 0 gives field 2. Entries that
// no field carries keep -1, and if two fields carried the same entry the later one would win.
constexpr std::array<int, kOffice11EntryCount> BuildFieldOfEntry() {
  std::array<int, kOffice11EntryCount> result{};
  for (int& f : result) f = -1;
  for (int f = 0; f < kOffice11PaletteSize; ++f) {
    if (kFields[f].entry >= 0) result[static_cast<size_t>(kFields[f].entry)] = f;
  }
  return result;
}
constexpr std::array<int, kOffice11EntryCount> kFieldOfEntry = BuildFieldOfEntry();

// The brushes' colours by reference: a field number, or -1 for a reference
// that shares the brush of an earlier reference (kSharedWith).
constexpr int kBrushField[kOffice11BrushReferences] = {
    kFieldOfEntry[12], kFieldOfEntry[13], kFieldOfEntry[14], kFieldOfEntry[15], kFieldOfEntry[19], kFieldOfEntry[21],
    kFieldOfEntry[20], kFieldOfEntry[26], kFieldOfEntry[27], kFieldOfEntry[28], kFieldOfEntry[18], -1,
    kFieldOfEntry[29], -1, -1, 55};
// A shared reference must point to a lower one, because CreateBrushes fills the array in ascending
// order and copies what is already there. Reference 11 reuses 4, 13 reuses 6 and 14 reuses 10.
constexpr int kSharedWith[kOffice11BrushReferences] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, -1, 6, 10, -1};

// ---- state ----

struct Glyphs {
  std::unique_ptr<TcxBitmap> submenu_expand;
  std::unique_ptr<TcxBitmap> expand_minus;
  std::unique_ptr<TcxBitmap> expand_plus;
};

platform::UnitCounter office11_unit_counter;
TdxOffice11Scheme scheme = schUnknown;
bool scheme_active = false;
TdxOffice11Palette palette{};
int use_count = 0;
std::array<HBRUSH, kOffice11BrushReferences> brushes;
Glyphs glyphs;
TColor expand_corner1 = 0;
TColor expand_corner2 = 0;

// "GradientFill" of "msimg32.dll": vertices with 16-bit channels, one
// rectangle mesh element, the mode 0 horizontal or 1 vertical.
struct TriVertex {
  int32_t x, y;
  uint16_t red, green, blue, alpha;
};
struct GradientRectMesh {
  uint32_t upper_left, lower_right;
};
using GradientFillProc = int (*)(DeviceContext*, const TriVertex*, uint32_t, const void*, uint32_t, uint32_t);
gui::HMODULE msimg32 = 0;
// Null while the library or its function is not loaded, which sends FillGradientRect to its own
// banding.
GradientFillProc gradient_fill = nullptr;

uint32_t Channel(COLORREF c, int shift) { return (c >> shift) & 0xFF; }

// Before major version 6 only the theme file LUNA.MSSTYLES counts; from 6 on the file name is not
// decisive and the colour name alone picks the scheme. A failed query or an unlisted colour name
// gives schUnknown.
TdxOffice11Scheme DetectScheme() {
  if (!VisualStylesAvailable()) return schUnknown;
  std::u16string file, color, size;
  if (GetCurrentThemeName(&file, &color, &size) != 0) return schUnknown;
  auto upper = [](std::u16string s) {
    for (char16_t& c : s) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return s;
  };
  const size_t slash = file.find_last_of(u"\\/");
  const std::u16string file_part = upper(slash == std::u16string::npos ? file : file.substr(slash + 1));
  if (file_part != u"LUNA.MSSTYLES" && PlatformOSFacts().major < 6) return schUnknown;
  const std::u16string name = upper(color);
  if (name == u"NORMALCOLOR") return schNormalColor;
  if (name == u"HOMESTEAD") return schHomestead;
  if (name == u"METALLIC") return schMetallic;
  return schUnknown;
}

// Kind 0 squeezes a channel into the upper half, 128 to 255, and kind 1 lifts it by at most 4. A
// face channel of 128 becomes 128 + 63 = 191 or 128 + 4 - 2 = 130; 255 stays 255 in both.
TColor Lighter(int kind) {
  const COLORREF face = gui::ColorToRGB(gui::clBtnFace);
  COLORREF result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t c = Channel(face, shift);
    const uint32_t v = kind == 0 ? 128 + (c * 127) / 255 : c + 4 - (4 * c) / 255;
    result |= std::min<uint32_t>(v, 255) << shift;
  }
  return GetRealColor(static_cast<TColor>(result));
}

// Computes every field of a refresh, each after the fields it names.
class PaletteBuilder {
 public:
  // use_rows needs a known scheme, since Get indexes the rows with the variant less one.
  PaletteBuilder(TdxOffice11Scheme variant, bool use_rows) : variant_(variant), use_rows_(use_rows) {}

  // Table order is not dependency order: the fallback of field 44 names entry 28, which field 48
  // carries. Get therefore computes such a field on demand, and the loop later finds it done.
  TdxOffice11Palette Build() {
    for (int f = 0; f < kOffice11PaletteSize; ++f) Get(f);
    return values_;
  }

 private:
  TColor Get(int field) {
    if (state_[static_cast<size_t>(field)] == kDone) return values_[static_cast<size_t>(field)];
    // The table names no cycle; a field met again while computing it would
    // be a table error, answered with black rather than endless recursion.
    if (state_[static_cast<size_t>(field)] == kBusy) return 0;
    state_[static_cast<size_t>(field)] = kBusy;
    const Field& row = kFields[field];
    TColor value;
    if (use_rows_ && row.entry >= 0) {
      value = static_cast<TColor>(row.rows[variant_ - 1]);
    } else {
      // With the rows in use, a field without an entry still needs its variant formula; without
      // them the fallback serves even fields that have an entry.
      value = Eval(use_rows_ ? row.variant : row.fallback);
    }
    values_[static_cast<size_t>(field)] = value;
    state_[static_cast<size_t>(field)] = kDone;
    return value;
  }

  TColor Resolve(const Operand& o) {
    switch (o.src) {
      case Src::kSys:
        return static_cast<TColor>(gui::GetSysColor(static_cast<int>(o.value)));
      case Src::kEntry:
        return Get(kFieldOfEntry[o.value]);
      case Src::kField:
        return Get(static_cast<int>(o.value));
      case Src::kConst:
        return static_cast<TColor>(o.value);
    }
    return 0;
  }

  TColor Eval(const Formula& f) {
    switch (f.op) {
      case Op::kValue:
        return Resolve(f.a);
      case Op::kNearest:
        return GetRealColor(Resolve(f.a));
      case Op::kBlend:
        return BlendColors(Resolve(f.a), Resolve(f.b), f.w1);
      case Op::kMix:
        return MixSystemColors(f.w1, f.w2, f.w3);
      case Op::kMixNearest:
        return GetRealColor(MixSystemColors(f.w1, f.w2, f.w3));
      case Op::kLighterStrong:
        return Lighter(0);
      case Op::kLighterSlight:
        return Lighter(1);
      case Op::kNone:
        break;
    }
    return 0;
  }

  // kNew has to be zero, because the value-initialised state_ relies on it.
  enum : uint8_t { kNew, kBusy, kDone };
  TdxOffice11Scheme variant_;
  bool use_rows_;
  TdxOffice11Palette values_{};
  std::array<uint8_t, kOffice11PaletteSize> state_{};
};

void ComputeColors() {
  scheme = DetectScheme();
  scheme_active = VisualStylesAvailable() && scheme != schUnknown;
  palette = PaletteBuilder(scheme, scheme_active).Build();
}

void CreateBrushes() {
  for (int i = 0; i < kOffice11BrushReferences; ++i) {
    const size_t at = static_cast<size_t>(i);
    brushes[at] = kSharedWith[i] >= 0 ? brushes[static_cast<size_t>(kSharedWith[i])]
                                      : gui::CreateSolidBrush(gui::ColorToRGB(palette[static_cast<size_t>(kBrushField[i])]));
  }
}

void FreeBrushes() {
  for (HBRUSH& b : brushes) b.reset();
}

// ---- glyphs ----

constexpr COLORREF kGlyphTransparent = 0xFF00FF;

// The shapes leave the outer ring untouched, so pixel (0, 0) keeps the transparent colour that
// RecolorSubmenuGlyph reads there.
std::unique_ptr<TcxBitmap> NewGlyph() {
  auto bitmap = std::make_unique<TcxBitmap>(11, 11);
  bitmap->Image().fill(gui::ColorToPixel(kGlyphTransparent));
  return bitmap;
}

void Put(TBitmap* bitmap, int x, int y, COLORREF color) { bitmap->Image().setPixel(x, y, gui::ColorToPixel(color)); }

// A right-pointing arrow, 4 columns deep and 7 rows tall, shaded from a
// light base (left) to a dark apex (right).
std::unique_ptr<TcxBitmap> MakeSubmenuExpand() {
  auto bitmap = NewGlyph();
  // Column 0 is grey 0xD0 over rows 2 to 8, and each step is 0x30 darker and one row shorter at
  // both ends, down to 0x40 at row 5 alone.
  for (int k = 0; k < 4; ++k) {
    const uint8_t grey = static_cast<uint8_t>(0xD0 - k * 0x30);
    for (int y = 2 + k; y <= 8 - k; ++y) Put(bitmap.get(), 4 + k, y, gui::RGB(grey, grey, grey));
  }
  return bitmap;
}

// A 9 by 9 box framed in grey with a white face and a black sign, on the
// transparent colour.
std::unique_ptr<TcxBitmap> MakeExpandButton(bool plus) {
  auto bitmap = NewGlyph();
  for (int y = 1; y <= 9; ++y) {
    for (int x = 1; x <= 9; ++x) {
      const bool frame = x == 1 || x == 9 || y == 1 || y == 9;
      Put(bitmap.get(), x, y, frame ? gui::RGB(0x80, 0x80, 0x80) : gui::RGB(0xFF, 0xFF, 0xFF));
    }
  }
  for (int i = 3; i <= 7; ++i) {
    Put(bitmap.get(), i, 5, 0);
    if (plus) Put(bitmap.get(), 5, i, 0);
  }
  return bitmap;
}

void LoadGlyphs() {
  glyphs.submenu_expand = MakeSubmenuExpand();
  glyphs.expand_minus = MakeExpandButton(false);
  glyphs.expand_plus = MakeExpandButton(true);
  expand_corner1 = 0xBFAE9E;
  expand_corner2 = 0x5F462E;
  // The palette must be current here: the arrow's lightest grey takes entry 0 and its darkest
  // entry 1, with the two between blended.
  RecolorSubmenuGlyph(glyphs.submenu_expand.get(), Office11EntryColor(0), Office11EntryColor(1));
}

void FreeGlyphs() { glyphs = Glyphs{}; }

// The first two brushes are made from entries 12 and 13, the same colours the fallback reads, so
// the dots look alike with or without a counted user.
HBRUSH DefaultDotBrush(bool dark) {
  const HBRUSH& held = brushes[dark ? 0 : 1];
  if (held) return held;
  return gui::CreateSolidBrush(gui::ColorToRGB(dark ? Office11DotDarkColor() : Office11DotLightColor()));
}

}  // namespace

TdxOffice11Scheme GetOffice11Scheme() { return scheme; }
bool IsOffice11SchemeActive() { return scheme_active; }

void Office11ColorsAddRef() {
  if (use_count++ == 0) {
    ComputeColors();
    CreateBrushes();
    LoadGlyphs();
  }
}

// A release without a matching reference is ignored, which keeps the count from going negative.
// The palette stays readable after the last one.
void Office11ColorsRelease() {
  if (use_count == 0) return;
  if (--use_count == 0) {
    FreeBrushes();
    FreeGlyphs();
  }
}

void Office11ColorsRefresh() {
  ComputeColors();
  if (use_count > 0) {
    FreeBrushes();
    CreateBrushes();
  }
}

int Office11ColorsUseCount() { return use_count; }

// The percentage is color1's share. Blending 0xFEECDD with black at 92 gives red 221 * 92 / 100 =
// 203, green 217 and blue 234, before the screen's nearest colour is taken.
TColor BlendColors(TColor color1, TColor color2, int percent) {
  const COLORREF c1 = gui::ColorToRGB(color1);
  const COLORREF c2 = gui::ColorToRGB(color2);
  COLORREF result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    // MulDiv rounds each part by itself, so two halves of 255 become 128 + 128 = 256; the limit
    // below stops that from carrying into the next channel.
    const int v = gui::MulDiv(static_cast<int>(Channel(c2, shift)), 100 - percent, 100) +
                  gui::MulDiv(static_cast<int>(Channel(c1, shift)), percent, 100);
    result |= static_cast<COLORREF>(std::min(v, 255)) << shift;
  }
  return static_cast<TColor>(gui::ScreenDC()->GetNearestColor(result));
}

// A purely black or white button face returns the highlight unmixed. Otherwise, with weights -15,
// 29, 86 and channels 200, 100, 250, the sum is -30 + 29 + 215 = 214.
TColor MixSystemColors(int weight1, int weight2, int weight3) {
  const COLORREF face = gui::ColorToRGB(gui::clBtnFace);
  const COLORREF highlight = gui::ColorToRGB(gui::clHighlight);
  const COLORREF window = gui::ColorToRGB(gui::clWindow);
  if (face == 0 || face == 0xFFFFFF) return static_cast<TColor>(highlight);
  COLORREF result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int v = gui::MulDiv(static_cast<int>(Channel(face, shift)), weight1, 100) +
                  gui::MulDiv(static_cast<int>(Channel(highlight, shift)), weight2, 100) +
                  gui::MulDiv(static_cast<int>(Channel(window, shift)), weight3, 100);
    result |= static_cast<COLORREF>(GetChannelValue(v)) << shift;
  }
  return static_cast<TColor>(result);
}

void FillSolidRect(DeviceContext* dc, const TRect& r, TColor color) {
  dc->FillRect(r, gui::CreateSolidBrush(gui::ColorToRGB(color)));
}

// Paints solid for equal colours, hands the work to the system's GradientFill when it is loaded,
// and otherwise draws up to 256 solid bands. color1 is at the left or top edge, color2 at the
// right or bottom.
void FillGradientRect(DeviceContext* dc, const TRect& r, TColor color1, TColor color2, bool horizontal) {
  const COLORREF c1 = gui::ColorToRGB(color1);
  const COLORREF c2 = gui::ColorToRGB(color2);
  if (c1 == c2) {
    FillSolidRect(dc, r, static_cast<TColor>(c1));
    return;
  }
  if (gradient_fill != nullptr) {
    auto vertex = [](int32_t x, int32_t y, COLORREF c) {
      return TriVertex{x, y, static_cast<uint16_t>(Channel(c, 0) << 8), static_cast<uint16_t>(Channel(c, 8) << 8),
                       static_cast<uint16_t>(Channel(c, 16) << 8), 0};
    };
    const TriVertex vertices[2] = {vertex(r.Left, r.Top, c1), vertex(r.Right, r.Bottom, c2)};
    const GradientRectMesh mesh{0, 1};
    gradient_fill(dc, vertices, 2, &mesh, 1, horizontal ? 0 : 1);
    return;
  }
  // In 64 bits: the extent of a rectangle may pass the 32-bit range; every
  // band end lies between start and end.
  const int64_t start = horizontal ? r.Left : r.Top;
  const int64_t end = horizontal ? r.Right : r.Bottom;
  const int64_t extent = end - start;
  // There are no more bands than pixels, so a band is at least one pixel wide; an empty or
  // reversed rectangle gives none and returns.
  const int64_t bands = std::min<int64_t>(extent, 256);
  if (bands <= 0) return;
  // Each band begins where the last one ended, which leaves neither gaps nor overlaps. For an
  // extent of 1000 the first ends fall at 4, 8 and 12, and the last at 1000.
  int64_t band_start = start;
  for (int32_t i = 0; i < bands; ++i) {
    // MulDiv(i + 1, extent, bands): both positive, rounded half up.
    const int64_t band_end = start + ((i + 1) * extent + bands / 2) / bands;
    COLORREF color = c1;
    // A single band keeps color1, as bands - 1 would be a zero divisor.
    if (bands > 1) {
      color = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const int from = static_cast<int>(Channel(c1, shift));
        const int to = static_cast<int>(Channel(c2, shift));
        // The first band has exactly color1 and the last exactly color2: a channel going from 0 to
        // 255 over four bands takes 0, 85, 170, 255.
        color |= static_cast<COLORREF>(from + gui::MulDiv(i, to - from, static_cast<int32_t>(bands - 1))) << shift;
      }
    }
    if (band_end > band_start) {
      const auto from = static_cast<int32_t>(band_start);
      const auto to = static_cast<int32_t>(band_end);
      const TRect band = horizontal ? TRect{from, r.Top, to, r.Bottom} : TRect{r.Left, from, r.Right, to};
      dc->FillRect(band, gui::CreateSolidBrush(color));
    }
    band_start = band_end;
    if (band_end >= end) break;
  }
}

// Draws a row of two-tone dots, one every 4 pixels along the chosen axis and against the
// rectangle's top or left edge across it. An empty brush argument selects the default for its
// tone.
void DrawOffice11Dots(DeviceContext* dc, const TRect& r, bool vertical, const HBRUSH& light, const HBRUSH& dark) {
  const HBRUSH light_brush = light ? light : DefaultDotBrush(false);
  const HBRUSH dark_brush = dark ? dark : DefaultDotBrush(true);
  // The cell's top-left corner in 64 bits: near the 32-bit limit a
  // saturated cell would never pass the far edge. Squares are saturated.
  int64_t x = r.Left;
  int64_t y = r.Top;
  const int64_t extent = vertical ? int64_t{r.Bottom} - r.Top : int64_t{r.Right} - r.Left;
  const int64_t rest = extent % 4;
  const int64_t dx = vertical ? 0 : 1;
  const int64_t dy = vertical ? 1 : 0;
  // Shares out the leftover pixels: an extent of 15 leaves 3, so the row starts 1 in and its three
  // cells begin at 1, 5 and 9.
  if (rest > 1) {
    x += dx * (rest / 2);
    y += dy * (rest / 2);
  }
  const int64_t far_edge = vertical ? r.Bottom : r.Right;
  auto square = [](int64_t left, int64_t top) {
    return TRect{gui::SaturateToInt32(left), gui::SaturateToInt32(top), gui::SaturateToInt32(left + 2),
                 gui::SaturateToInt32(top + 2)};
  };
  // The body runs before the test, so even a rectangle shorter than a cell gets one dot.
  do {
    // The light square goes first because the dark one overlaps it in one pixel, at (x + 1, y +
    // 1), and has to end on top.
    dc->FillRect(square(x + 1, y + 1), light_brush);
    dc->FillRect(square(x, y), dark_brush);
    x += dx * 4;
    y += dy * 4;
  } while ((vertical ? y : x) + 4 <= far_edge);
}

// Builds a triangle of dots in the bottom right corner from three rows. With r.Right at 100 they
// start at 88, 92 and 96, so from the bottom up they hold three, two and one dots.
void DrawOffice11SizeGrip(DeviceContext* dc, const TRect& r, TColor dark, TColor light) {
  const HBRUSH dark_brush = dark == gui::clDefault ? nullptr : gui::CreateSolidBrush(gui::ColorToRGB(dark));
  const HBRUSH light_brush = light == gui::clDefault ? nullptr : gui::CreateSolidBrush(gui::ColorToRGB(light));
  TRect strip{gui::SaturateToInt32(int64_t{r.Right} - 12), gui::SaturateToInt32(int64_t{r.Bottom} - 3), r.Right,
              r.Bottom};
  for (int row = 0; row < 3; ++row) {
    DrawOffice11Dots(dc, strip, false, light_brush, dark_brush);
    strip.Left = gui::SaturateToInt32(int64_t{strip.Left} + 4);
    strip = gui::OffsetRect(strip, 0, -4);
  }
}

const TdxOffice11Palette& Office11Palette() { return palette; }

int Office11FieldOfEntry(int entry) {
  return entry >= 0 && entry < kOffice11EntryCount ? kFieldOfEntry[static_cast<size_t>(entry)] : -1;
}

TColor Office11EntryColor(int entry) {
  const int field = Office11FieldOfEntry(entry);
  return field >= 0 ? palette[static_cast<size_t>(field)] : 0;
}

// Reads the table itself, not the computed palette, so it works for a scheme that is not active.
TColor Office11SchemeEntry(TdxOffice11Scheme variant, int entry) {
  const int field = Office11FieldOfEntry(entry);
  if (field < 0 || variant < schNormalColor || variant > schMetallic) return 0;
  return static_cast<TColor>(kFields[field].rows[variant - 1]);
}

TColor Office11EdgeHighlightColor() { return palette[28]; }
TColor Office11MidShadowColor() { return palette[55]; }
TColor Office11BorderColor() { return palette[57]; }
TColor Office11DotDarkColor() { return Office11EntryColor(12); }
TColor Office11DotLightColor() { return Office11EntryColor(13); }

HBRUSH Office11Brush(int reference) {
  if (reference < 0 || reference >= kOffice11BrushReferences) return nullptr;
  return brushes[static_cast<size_t>(reference)];
}

// Names are matched exactly, case included. The bitmap stays owned by glyphs and goes when the
// last user releases, so the pointer must not be kept beyond that.
TBitmap* Office11Glyph(std::string_view name) {
  if (name == "DXSUBMENUEXPAND") return glyphs.submenu_expand.get();
  if (name == "DXEXPANDBUTTON_MINUS") return glyphs.expand_minus.get();
  if (name == "DXEXPANDBUTTON_PLUS") return glyphs.expand_plus.get();
  return nullptr;
}

TColor Office11ExpandCornerColor1() { return expand_corner1; }
TColor Office11ExpandCornerColor2() { return expand_corner2; }

// Maps the glyph's greys onto the range from b, for the darkest, to a, for the lightest, judging
// by the red channel. Black pixels and those coloured like pixel (0, 0) stay as they are. For the
// submenu arrow the reds run from 64 to 208, so 160 gives 67 percent of a and 112 gives 33.
void RecolorSubmenuGlyph(TBitmap* glyph, TColor a, TColor b) {
  if (glyph == nullptr || glyph->Empty()) return;
  QImage& image = glyph->Image();
  const COLORREF transparent = gui::PixelToColor(image.pixel(0, 0));
  auto recolored = [&](COLORREF c) { return c != transparent && c != 0; };
  int high = 1;
  int low = 255;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const COLORREF c = gui::PixelToColor(image.pixel(x, y));
      if ((x == 0 && y == 0) || !recolored(c)) continue;
      high = std::max(high, static_cast<int>(gui::GetRValue(c)));
      low = std::min(low, static_cast<int>(gui::GetRValue(c)));
    }
  }
  TColor color_a = static_cast<TColor>(gui::ColorToRGB(a));
  TColor color_b = static_cast<TColor>(gui::ColorToRGB(b));
  // Equal colours would flatten the shading, so b turns to black, or to white if both are black.
  if (color_a == color_b) color_b = color_a != 0 ? 0 : 0xFFFFFF;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const COLORREF c = gui::PixelToColor(image.pixel(x, y));
      if ((x == 0 && y == 0) || !recolored(c)) continue;
      // A one-tone glyph (H = L) has no range to spread: it takes colour A.
      const int percent = high == low ? 100 : gui::MulDiv(gui::GetRValue(c) - low, 100, high - low);
      image.setPixel(x, y, gui::ColorToPixel(gui::ColorToRGB(BlendColors(color_a, color_b, percent))));
    }
  }
  glyph->Changed(glyph);
}

// Computes the palette here so that colours can be read before anyone calls Office11ColorsAddRef.
// If the library or the function is absent, gradient_fill stays null.
void StartOffice11Unit() {
  if (!office11_unit_counter.Start()) return;
  msimg32 = gui::LoadLibrary("msimg32.dll");
  if (msimg32 != 0) gradient_fill = reinterpret_cast<GradientFillProc>(gui::GetProcAddress(msimg32, "GradientFill"));
  ComputeColors();
}

void StopOffice11Unit() {
  if (!office11_unit_counter.Stop()) return;
  if (msimg32 != 0) gui::FreeLibrary(msimg32);
  msimg32 = 0;
  // The pointer leads into the library just freed, so it must not outlive it.
  gradient_fill = nullptr;
}

}  // namespace ui::core
