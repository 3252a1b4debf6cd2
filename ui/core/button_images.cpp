#include "ui/core/button_images.h"

#include <array>

#include "platform/gui/check_boxes.h"
#include "platform/gui/device_context.h"
#include "platform/gui/frame_control.h"
#include "platform/gui/round_rect.h"
#include "ui/core/graphics.h"
#include "ui/core/office11.h"
#include "ui/core/painters.h"
#include "ui/core/system_palette.h"

namespace ui::core {

namespace gui = platform::gui;

namespace {

TcxRadioButtonImageList* radio_list = nullptr;
TSize radio_size{0, 0};
std::vector<int32_t> radio_indexes;
TSize check_size{0, 0};
TcxImageList* indicator_images = nullptr;
TcxSystemPaletteChangedNotifier* notifier = nullptr;

constexpr uint32_t kBlackPixel = 0;

// The low 24 bits of a canvas pixel.
uint32_t PixelAt(TBitmap& bitmap, int x, int y) { return bitmap.Canvas()->Pixels(x, y) & 0xFFFFFF; }

// A 24-bit bitmap w x h filled with `color`.
std::unique_ptr<TBitmap> FilledBitmap(int w, int h, TColor color, gui::TPixelFormat format) {
  auto bitmap = std::make_unique<TBitmap>(w, h);
  bitmap->SetPixelFormat(format);
  bitmap->Canvas()->Brush()->SetColor(color);
  bitmap->Canvas()->FillRect({0, 0, w, h});
  return bitmap;
}

void DrawRoundShape(TBitmap& bitmap, const TRect& r, TColor pen, TColor brush) {
  bitmap.Canvas()->Pen()->SetColor(pen);
  bitmap.Canvas()->Brush()->SetStyle(gui::TBrushStyle::bsSolid);
  bitmap.Canvas()->Brush()->SetColor(brush);
  gui::RoundRect(bitmap.Canvas(), r, r.Width() - 1, r.Height() - 1);
}

// Whether (x, y) falls in the lower-right half of a w x h image.
bool LowerRight(int64_t w, int64_t h, int64_t x, int64_t y) { return (h - 1) * (w - 1 - x) < (w - 1) * y; }

TColor Rgb(TColor color) { return gui::ColorToRGB(color); }

}  // namespace

// ---- measuring ----

TcxRadioButtonImageList::TcxRadioButtonImageList() {
  MeasureButton();
  images_ = std::make_unique<TcxImageList>(nullptr, radio_size.cx, radio_size.cy);
  CreateMask();
  BuildPixelMap();
}

TcxRadioButtonImageList::~TcxRadioButtonImageList() = default;

void TcxRadioButtonImageList::MeasureButton() {
  const std::unique_ptr<TBitmap> boxes = gui::LoadSystemBitmap(gui::OBM_CHECKBOXES);
  const int cw = boxes->Width() / 4, ch = boxes->Height() / 3;
  auto cell = FilledBitmap(cw, ch, 0, gui::TPixelFormat::pf24bit);
  gui::DrawFrameControl(cell->Canvas()->Handle(), {0, 0, cw, ch}, gui::DFC_BUTTON,
                        gui::DFCS_BUTTONRADIOMASK | gui::DFCS_FLAT);
  radio_size = {0, 0};
  button_rect_.Left = button_rect_.Top = -1;
  for (int x = 0; x < cw; ++x) {
    for (int y = 0; y < ch; ++y) {
      if (PixelAt(*cell, x, y) != kBlackPixel) continue;
      ++radio_size.cx;
      if (button_rect_.Left < 0) button_rect_.Left = x;
      break;
    }
  }
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      if (PixelAt(*cell, x, y) != kBlackPixel) continue;
      ++radio_size.cy;
      if (button_rect_.Top < 0) button_rect_.Top = y;
      break;
    }
  }
  button_rect_.Right = button_rect_.Left + radio_size.cx;
  button_rect_.Bottom = button_rect_.Top + radio_size.cy;

  cell->Canvas()->Brush()->SetColor(0);
  cell->Canvas()->FillRect({0, 0, cw, ch});
  gui::DrawFrameControl(cell->Canvas()->Handle(), {0, 0, cw, ch}, gui::DFC_BUTTON,
                        gui::DFCS_BUTTONRADIOIMAGE | gui::DFCS_CHECKED | gui::DFCS_FLAT);
  const uint32_t text = Rgb(gui::clWindowText);
  // Walks stay inside the cell: a shape without a dot gives an empty dot.
  auto is_dot = [&](int x, int y) { return x >= 0 && y >= 0 && x < cw && y < ch && PixelAt(*cell, x, y) == text; };
  const int column = button_rect_.Left + radio_size.cx / 2 - 1;
  int y = button_rect_.Top + radio_size.cy / 2 - 2;
  while (is_dot(column, y)) --y;
  dot_rect_.Top = y + 1;
  y = dot_rect_.Top;
  while (is_dot(column, y)) ++y;
  dot_rect_.Bottom = y;
  const int row = button_rect_.Top + radio_size.cy / 2 - 1;
  int x = button_rect_.Left + radio_size.cx / 2 - 2;
  while (is_dot(x, row)) --x;
  dot_rect_.Left = x + 1;
  x = dot_rect_.Left;
  while (is_dot(x, row)) ++x;
  dot_rect_.Right = x;
}

void TcxRadioButtonImageList::CreateMask() {
  // Black and white only; kept 32-bit because the surface draws on 32-bit
  // images.
  mask_ = FilledBitmap(radio_size.cx, radio_size.cy, 0xFFFFFF, gui::TPixelFormat::pf32bit);
  DrawRoundShape(*mask_, {0, 0, radio_size.cx, radio_size.cy}, 0, 0);
  mask_->Canvas()->Handle()->Flush();
}

void TcxRadioButtonImageList::BuildPixelMap() {
  const int w = radio_size.cx, h = radio_size.cy;
  pixel_map_.assign(h, std::vector<int32_t>(w, 0));
  if (w <= 0 || h <= 0) return;
  auto& map = pixel_map_;
  // 1. The outer ring.
  auto ring = FilledBitmap(w, h, 0xFFFFFF, gui::TPixelFormat::pf32bit);
  DrawRoundShape(*ring, {0, 0, w, h}, 0, 0xFFFFFF);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (PixelAt(*ring, x, y) == kBlackPixel) map[y][x] = LowerRight(w, h, x, y) ? 2 : 1;
  // 2. The inside, walking out from the middle of each row.
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = w / 2 - 1; x >= 0 && map[y][x] == 0; --x) map[y][x] = 5;
    for (int x = w / 2; x < w && map[y][x] == 0; ++x) map[y][x] = 5;
  }
  auto outer = [&](int x, int y) { return map[y][x] == 1 || map[y][x] == 2; };
  auto mark = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const bool lower = LowerRight(w, h, x, y) || ((int64_t{h} - 1) * (w - 1 - x) == (int64_t{w} - 1) * y && x >= w / 2);
    map[y][x] = lower ? 4 : 3;
  };
  // 3. The inner ring by rows.
  for (int y = 1; y <= h - 2; ++y) {
    const bool edge_row = y == 1 || y == h - 2;
    int x = w / 2 - 1;
    while (x >= 0 && !outer(x, y)) {
      if (edge_row) mark(x, y);
      --x;
    }
    mark(x + 1, y);
    x = w / 2;
    while (x < w && !outer(x, y)) {
      if (edge_row) mark(x, y);
      ++x;
    }
    mark(x - 1, y);
  }
  // 4. The inner ring by columns.
  for (int x = 1; x <= w - 2; ++x) {
    const bool edge_column = x == 1 || x == w - 2;
    int y = h / 2 - 1;
    while (y >= 0 && !outer(x, y)) {
      if (edge_column) mark(x, y);
      --y;
    }
    mark(x, y + 1);
    y = h / 2;
    while (y < h && !outer(x, y)) {
      if (edge_column) mark(x, y);
      ++y;
    }
    mark(x, y - 1);
  }
  // 6. The dot.
  auto dot = FilledBitmap(w, h, 0xFFFFFF, gui::TPixelFormat::pf32bit);
  DrawRoundShape(*dot, gui::OffsetRect(dot_rect_, -button_rect_.Left, -button_rect_.Top), 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (PixelAt(*dot, x, y) == kBlackPixel) map[y][x] = 6;
}

// ---- the images ----

int TcxRadioButtonImageList::CombinationNumber(TcxLookAndFeelKind kind, TcxPainterButtonState state, bool checked,
                                               bool forced_highlight, bool enabled_highlight) {
  return (static_cast<int>(state) - 1) + 4 * checked + 8 * static_cast<int>(kind) + 32 * enabled_highlight +
         64 * forced_highlight;
}

std::array<TColor, 7> TcxRadioButtonImageList::CategoryColors(TcxLookAndFeelKind kind, TcxPainterButtonState state,
                                                              bool checked, bool forced_highlight,
                                                              bool enabled_highlight) {
  const bool disabled = state == cxbsDisabled;
  TColor inside = gui::clWindow;
  switch (kind) {
    case lfFlat:
    case lfStandard:
      inside = state == cxbsPressed || disabled ? gui::clBtnFace : gui::clWindow;
      break;
    case lfUltraFlat:
      inside = state == cxbsHot       ? GetLightDownedSelColor()
               : state == cxbsPressed ? GetLightSelColor()
               : disabled             ? gui::clBtnFace
                                      : gui::clWindow;
      break;
    case lfOffice11:
      inside = state == cxbsNormal ? gui::clWindow : TcxOffice11LookAndFeelPainter::Instance()->ButtonColor(state);
      break;
  }
  TColor ring[4];
  const bool active = state == cxbsHot || state == cxbsPressed;
  if (kind == lfFlat || kind == lfStandard) {
    ring[0] = gui::clBtnShadow;
    ring[1] = gui::clBtnHighlight;
    ring[2] = kind == lfFlat ? gui::cl3DLight : gui::cl3DDkShadow;
    ring[3] = gui::cl3DLight;
  } else {
    TColor frame;
    if (kind == lfUltraFlat) {
      frame = forced_highlight || active || (enabled_highlight && !disabled) ? gui::clHighlight : gui::clBtnShadow;
    } else {
      frame = disabled ? Office11EntryColor(31)
              : forced_highlight || enabled_highlight || active ? Office11EntryColor(21)
                                                                : gui::clBtnText;
    }
    ring[0] = ring[1] = frame;
    ring[2] = ring[3] = inside;
  }
  TColor dot = inside;
  if (checked) dot = !disabled ? gui::clWindowText : kind == lfOffice11 ? Office11EntryColor(31) : gui::clBtnShadow;
  return {0, Rgb(ring[0]), Rgb(ring[1]), Rgb(ring[2]), Rgb(ring[3]), Rgb(inside), Rgb(dot)};
}

void TcxRadioButtonImageList::BuildImages() {
  if (images_->Count() > 0) return;
  const int w = radio_size.cx, h = radio_size.cy;
  if (w <= 0 || h <= 0) return;
  auto bitmap = FilledBitmap(w, h, 0, gui::TPixelFormat::pf32bit);
  for (int f = 0; f <= 1; ++f)
    for (int e = 0; e <= 1; ++e)
      for (int k = 0; k <= 3; ++k)
        for (int c = 0; c <= 1; ++c)
          for (int s = 1; s <= 4; ++s) {
            const auto kind = static_cast<TcxLookAndFeelKind>(k);
            const auto state = static_cast<TcxPainterButtonState>(s);
            const auto colors = CategoryColors(kind, state, c, f, e);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) bitmap->Canvas()->SetPixels(x, y, colors[pixel_map_[y][x]]);
            bitmap->Canvas()->Handle()->Flush();
            const int index = images_->Add(bitmap.get(), mask_.get());
            const int number = CombinationNumber(kind, state, c, f, e);
            if (static_cast<int>(radio_indexes.size()) < number + 1) radio_indexes.resize(number + 1, 0);
            radio_indexes[number] = index;
          }
}

void TcxRadioButtonImageList::Reset() {
  images_->Clear();
  BuildImages();
}

int TcxRadioButtonImageList::GetImageIndex(TcxLookAndFeelKind kind, TcxPainterButtonState state, bool checked,
                                           bool forced_highlight, bool enabled_highlight) const {
  const int number = CombinationNumber(kind, state, checked, forced_highlight, enabled_highlight);
  // The default state has no image: it answers -1 (nothing drawn).
  if (state < cxbsNormal || state > cxbsDisabled || number < 0 || number >= static_cast<int>(radio_indexes.size()))
    return -1;
  return radio_indexes[number];
}

void TcxRadioButtonImageList::Draw(TcxCanvas* canvas, int32_t x, int32_t y, TcxLookAndFeelKind kind,
                                   TcxPainterButtonState state, bool checked, bool forced_highlight,
                                   bool enabled_highlight, TColor background) {
  BuildImages();
  const int index = GetImageIndex(kind, state, checked, forced_highlight, enabled_highlight);
  if (index < 0) return;
  if (background == gui::clDefault) {
    images_->Draw(canvas->Canvas(), x, y, index, true);
    return;
  }
  auto bitmap = FilledBitmap(radio_size.cx, radio_size.cy, Rgb(background), gui::TPixelFormat::pf32bit);
  images_->Draw(bitmap->Canvas(), 0, 0, index, true);
  canvas->Draw(x, y, bitmap.get());
}

TSize TcxRadioButtonImageList::GetSize() const { return {images_->Width(), images_->Height()}; }

TcxRadioButtonImageList* RadioButtonImageList() {
  if (radio_list == nullptr) {
    radio_list = new TcxRadioButtonImageList();
    radio_list->BuildImages();
  }
  return radio_list;
}

bool RadioButtonImageListExists() { return radio_list != nullptr; }
TSize RadioButtonSize() { return radio_size; }
const std::vector<int32_t>& RadioButtonImageIndexes() { return radio_indexes; }

TcxLookAndFeelKind RadioButtonKindOfStyle(TcxLookAndFeelStyle style) {
  switch (style) {
    case lfsFlat:
      return lfFlat;
    case lfsUltraFlat:
      return lfUltraFlat;
    case lfsOffice11:
      return lfOffice11;
    default:
      return lfStandard;
  }
}

TSize CheckButtonSize() { return check_size; }

// ---- indicator images ----

const char* const kIndicatorBitmapNames[6] = {"CX_ARROWBITMAP",    "CX_EDITBITMAP",       "CX_INSERTBITMAP",
                                              "CX_MULTIDOTBITMAP", "CX_MULTIARROWBITMAP", "CX_FILTERBITMAP"};

namespace {

// The indicator glyphs, 11 x 11, '#' black on white (white is
// transparent when they are added).
constexpr int kIndicatorSize = 11;
constexpr const char* kIndicatorGlyphs[6][kIndicatorSize] = {
    // the current row: a right-pointing triangle
    {"...........", "...#.......", "...##......", "...###.....", "...####....", "...#####...", "...####....",
     "...###.....", "...##......", "...#.......", "..........."},
    // editing: an I-beam
    {"...........", "..###.###..", ".....#.....", ".....#.....", ".....#.....", ".....#.....", ".....#.....",
     ".....#.....", ".....#.....", "..###.###..", "..........."},
    // inserting: an asterisk
    {"...........", "...........", ".....#.....", "..#..#..#..", "...#.#.#...", "....###....", "...#.#.#...",
     "..#..#..#..", ".....#.....", "...........", "..........."},
    // several rows: a dot
    {"...........", "...........", "...........", "...........", "....###....", "....###....", "....###....",
     "...........", "...........", "...........", "..........."},
    // several rows, the current one: the triangle and a dot
    {"...........", "..#........", "..##.......", "..###......", "..####.##..", "..#####.##.", "..####.##..",
     "..###......", "..##.......", "..#........", "..........."},
    // the filter row: a funnel
    {"...........", ".#########.", "..#######..", "...#####...", "....###....", "....###....", "....###....",
     "....###....", "....##.....", "....#......", "..........."},
};

}  // namespace

TcxImageList* IndicatorImages() { return indicator_images; }

void LoadIndicatorImages() {
  delete indicator_images;
  indicator_images = nullptr;
  // Each image with its mask: white is transparent. The mask is made from
  // the glyph itself rather than by matching colours, so it does not
  // depend on how the surface stores pixels.
  TBitmap bitmap(kIndicatorSize, kIndicatorSize);
  bitmap.SetPixelFormat(gui::TPixelFormat::pf32bit);
  TBitmap mask(kIndicatorSize, kIndicatorSize);
  mask.SetPixelFormat(gui::TPixelFormat::pf32bit);  // black and white only
  for (const auto& glyph : kIndicatorGlyphs) {
    for (int y = 0; y < kIndicatorSize; ++y) {
      for (int x = 0; x < kIndicatorSize; ++x) {
        const bool ink = glyph[y][x] == '#';
        bitmap.Canvas()->SetPixels(x, y, ink ? 0 : 0xFFFFFF);
        mask.Canvas()->SetPixels(x, y, ink ? 0 : 0xFFFFFF);
      }
    }
    bitmap.Canvas()->Handle()->Flush();
    mask.Canvas()->Handle()->Flush();
    if (indicator_images == nullptr) indicator_images = new TcxImageList(nullptr, bitmap.Width(), bitmap.Height());
    indicator_images->Add(&bitmap, &mask);
  }
}

void StartButtonImages() {
  LoadIndicatorImages();
  notifier = new TcxSystemPaletteChangedNotifier(true);
  notifier->OnSystemPaletteChanged = [] {
    if (radio_list != nullptr) radio_list->Reset();
  };
  const std::unique_ptr<TBitmap> boxes = gui::LoadSystemBitmap(gui::OBM_CHECKBOXES);
  check_size = {boxes->Width() / 4, boxes->Height() / 3};
}

void StopButtonImages() {
  delete notifier;
  notifier = nullptr;
  delete indicator_images;
  indicator_images = nullptr;
  delete radio_list;
  radio_list = nullptr;
  radio_indexes.clear();
  radio_size = {0, 0};
}

}  // namespace ui::core
