#include "ui/core/canvas.h"

#include "platform/gui/gdi_constants.h"
#include "ui/core/graphics.h"

namespace ui::core {

namespace gui = platform::gui;

void TcxRegion::Combine(TcxRegion* other, TcxRegionOperation operation, bool destroy_other) {
  static constexpr int kModes[] = {gui::RGN_COPY, gui::RGN_OR, gui::RGN_DIFF, gui::RGN_AND};
  const int mode = kModes[static_cast<int>(operation)];
  if (mode == gui::RGN_COPY) {
    handle_.Combine(other->handle_, other->handle_, gui::RGN_COPY);
  } else {
    handle_.Combine(handle_, other->handle_, mode);
  }
  if (destroy_other) delete other;
}

uint32_t cxFlagsToDTFlags(int flags) {
  uint32_t dt = (flags & cxShowPrefix) ? 0u : static_cast<uint32_t>(gui::DT_NOPREFIX);
  if (flags & cxAlignRight) dt |= gui::DT_RIGHT;
  if (flags & cxAlignHCenter) dt |= gui::DT_CENTER;
  if (flags & cxAlignBottom) dt |= gui::DT_BOTTOM;
  if (flags & cxAlignVCenter) dt |= gui::DT_VCENTER;
  if (flags & cxSingleLine) dt |= gui::DT_SINGLELINE;
  if (flags & cxDontClip) dt |= gui::DT_NOCLIP;
  if (flags & cxExpandTabs) dt |= gui::DT_EXPANDTABS;
  if (flags & cxWordBreak) {
    dt |= gui::DT_WORDBREAK;
    if (!(flags & cxDontBreakChars)) {
      dt |= gui::DT_EDITCONTROL;
    } else if (flags & cxNoFullWidthCharBreak) {
      dt |= gui::DT_NOFULLWIDTHCHARBREAK;
    }
  }
  if (flags & cxShowEndEllipsis) dt |= gui::DT_END_ELLIPSIS;
  if (flags & cxDontPrint) dt |= gui::DT_CALCRECT;
  if (flags & cxShowPathEllipsis) dt |= gui::DT_PATH_ELLIPSIS;
  return dt;
}

TcxCanvas::TcxCanvas(TCanvas* canvas) : canvas_(canvas) {}

TcxCanvas::~TcxCanvas() = default;

TPoint TcxCanvas::OriginOffset() const {
  return Handle()->Offset();  // viewport origin - window origin
}

// ---- states ----

void TcxCanvas::SynchronizeObjects() {
  gui::DeviceContext* dc = Handle();
  // Font: a new handle from the selected font's record; colour from the context.
  Font()->SetHandle(gui::CreateFontIndirect(dc->CurrentFont()->Log()));
  Font()->SetColor(static_cast<TColor>(dc->GetTextColor()));
  // Brush: solid, null and the six hatches map to the canvas's styles; a
  // pattern brush is shared as it is (brush objects never change).
  const gui::HBRUSH& brush = dc->CurrentBrush();
  Brush()->SetHandle(brush->HasPattern() ? brush : gui::CreateBrushIndirect(brush->Log()));
  // Pen: colour, style and width from its record; the mode from the
  // context's ROP2 (the last match in the pen-mode table, copy when none).
  Pen()->SetHandle(gui::CreatePenIndirect(dc->CurrentPen()->Log()));
  gui::TPenMode mode = gui::TPenMode::pmCopy;
  const auto modes = gui::PenModes();
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i] == dc->GetROP2()) mode = static_cast<gui::TPenMode>(i);
  }
  Pen()->SetMode(mode);
}

void TcxCanvas::SaveState() {
  SynchronizeObjects();
  canvas_->Lock();
  gui::DeviceContext* dc = Handle();
  dc_states_.push_back({dc, dc->SaveDC()});
  TcxCanvasState state{std::make_unique<TFont>(), std::make_unique<TBrush>(), std::make_unique<TPen>()};
  state.font->Assign(Font());
  state.brush->Assign(Brush());
  state.pen->Assign(Pen());
  canvas_states_.push_back(std::move(state));
}

void TcxCanvas::RestoreState() {
  if (!canvas_states_.empty()) {
    TcxCanvasState& state = canvas_states_.back();
    Font()->Assign(state.font.get());
    Brush()->Assign(state.brush.get());
    Pen()->Assign(state.pen.get());
    canvas_states_.pop_back();
  }
  if (dc_states_.empty()) return;
  const TcxDCState saved = dc_states_.back();
  canvas_->SetHandle(saved.dc);
  saved.dc->RestoreDC(saved.saved);
  dc_states_.pop_back();
  canvas_->Unlock();
}

void TcxCanvas::SaveClipRegion() { clip_regions_.emplace_back(GetClipRegion()); }

void TcxCanvas::RestoreClipRegion() {
  if (clip_regions_.empty()) return;
  TcxRegion* region = clip_regions_.back().release();
  clip_regions_.pop_back();
  SetClipRegion(region, TcxRegionOperation::roSet);
}

TcxRegion* TcxCanvas::GetClipRegion(bool consider_origin) {
  gui::Region clip;
  auto* result = Handle()->GetClipRgn(&clip) == 1 ? new TcxRegion(std::move(clip)) : new TcxRegion(0, 0, 30000, 30000);
  if (consider_origin) {
    const TPoint o = OriginOffset();
    result->Offset(-o.X, -o.Y);
  }
  return result;
}

void TcxCanvas::SetClipRegion(TcxRegion* region, TcxRegionOperation operation, bool consider_origin,
                              bool destroy_region) {
  // A region handed over is owned from here on, so it is freed on every
  // way out, an error on the way included.
  const std::unique_ptr<TcxRegion> owned(destroy_region ? region : nullptr);
  if (operation != TcxRegionOperation::roSet) {
    std::unique_ptr<TcxRegion> clip(GetClipRegion(consider_origin));
    clip->Combine(region, operation, false);
    SetClipRegion(clip.release(), TcxRegionOperation::roSet, consider_origin, true);
    return;
  }
  const TPoint o = OriginOffset();
  if (consider_origin) region->Offset(o.X, o.Y);
  Handle()->SelectClipRgn(&region->Handle());
  if (!destroy_region && consider_origin) region->Offset(-o.X, -o.Y);
}

void TcxCanvas::ExcludeClipRect(const TRect& r) { Handle()->ExcludeClipRect(r.Left, r.Top, r.Right, r.Bottom); }

void TcxCanvas::IntersectClipRect(const TRect& r) { Handle()->IntersectClipRect(r.Left, r.Top, r.Right, r.Bottom); }

// ---- drawing ----

namespace {
// Floor division (b > 0), so tiles left of or above the origin are counted
// right.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
int32_t SaturatingAdd(int32_t a, int64_t b) { return gui::SaturateToInt32(int64_t{a} + b); }
}  // namespace

void TcxCanvas::FillRect(const TRect& r, TBitmap* bitmap, bool exclude_rect) {
  if (gui::IsRectEmpty(r)) return;
  if (bitmap != nullptr && !bitmap->Empty()) {
    // The tiles over the drawable part of r: a tile elsewhere would copy
    // nothing, and their number is bounded by the image, not by r.
    TRect box;
    Handle()->GetClipBox(&box);
    const TRect area = gui::IntersectRect(r, box);
    const int64_t w = bitmap->Width();
    const int64_t h = bitmap->Height();
    const int64_t first_col = FloorDiv(area.Left, w);
    const int64_t last_col = FloorDiv(int64_t{area.Right} - 1, w);
    const int64_t first_row = FloorDiv(area.Top, h);
    const int64_t last_row = FloorDiv(int64_t{area.Bottom} - 1, h);
    for (int64_t col = first_col; !gui::IsRectEmpty(area) && col <= last_col; ++col) {
      for (int64_t row = first_row; row <= last_row; ++row) {
        // The tile's part inside the area, which lies in 32 bits.
        const int64_t left = col * w;
        const int64_t top = row * h;
        const TRect part{static_cast<int32_t>(std::max<int64_t>(left, area.Left)),
                         static_cast<int32_t>(std::max<int64_t>(top, area.Top)),
                         static_cast<int32_t>(std::min<int64_t>(left + w, area.Right)),
                         static_cast<int32_t>(std::min<int64_t>(top + h, area.Bottom))};
        const TRect source{static_cast<int32_t>(part.Left - left), static_cast<int32_t>(part.Top - top),
                           static_cast<int32_t>(part.Right - left), static_cast<int32_t>(part.Bottom - top)};
        canvas_->CopyRect(part, bitmap->Canvas(), source);
      }
    }
  } else {
    canvas_->FillRect(r);
  }
  if (exclude_rect) SetClipRegion(new TcxRegion(r), TcxRegionOperation::roSubtract);
}

void TcxCanvas::FillRect(const TRect& r, TColor color) {
  if (color != gui::clNone) Brush()->SetColor(color);
  FillRect(r);
}

void TcxCanvas::FrameRect(const TRect& r, TColor color, int line_width, TcxBorders borders, bool exclude_frame) {
  if (gui::IsRectEmpty(r)) return;
  if (color != gui::clDefault) Brush()->SetColor(color);
  const int64_t w = line_width;
  const bool ex = exclude_frame;
  if (borders & bLeft) FillRect({r.Left, r.Top, std::min(SaturatingAdd(r.Left, w), r.Right), r.Bottom}, nullptr, ex);
  if (borders & bRight) FillRect({std::max(SaturatingAdd(r.Right, -w), r.Left), r.Top, r.Right, r.Bottom}, nullptr, ex);
  if (borders & bTop) FillRect({r.Left, r.Top, r.Right, std::min(SaturatingAdd(r.Top, w), r.Bottom)}, nullptr, ex);
  if (borders & bBottom) {
    FillRect({r.Left, std::max(SaturatingAdd(r.Bottom, -w), r.Top), r.Right, r.Bottom}, nullptr, ex);
  }
}

void TcxCanvas::FrameRect3D(const TRect& r, TColor top_left, TColor bottom_right, TcxBorders borders,
                            int line_width) {
  const int64_t w = line_width;
  if (borders & bLeft) FillRect({r.Left, r.Top, SaturatingAdd(r.Left, w), r.Bottom}, top_left);
  if (borders & bTop) FillRect({r.Left, r.Top, r.Right, SaturatingAdd(r.Top, w)}, top_left);
  if (borders & bRight) FillRect({SaturatingAdd(r.Right, -w), r.Top, r.Right, r.Bottom}, bottom_right);
  if (borders & bBottom) FillRect({r.Left, SaturatingAdd(r.Bottom, -w), r.Right, r.Bottom}, bottom_right);
}

void TcxCanvas::DrawEdge(const TRect& r, bool sunken, bool outer, TcxBorders borders) {
  TColor top_left;
  TColor bottom_right;
  if (!sunken && !outer) {
    top_left = gui::clBtnHighlight;
    bottom_right = gui::clBtnShadow;
  } else if (!sunken) {
    top_left = gui::cl3DLight;
    bottom_right = gui::cl3DDkShadow;
  } else if (outer) {
    top_left = gui::clBtnShadow;
    bottom_right = gui::clBtnHighlight;
  } else {
    top_left = gui::cl3DDkShadow;
    bottom_right = gui::cl3DLight;
  }
  FrameRect3D(r, top_left, bottom_right, borders, 1);
}

void TcxCanvas::FillRectWithFrame(const TRect& r, const TcxViewParams& fill, TcxBorders borders, TColor frame_color,
                                  int line_width, bool exclude_rect) {
  FrameRect(r, frame_color, line_width, borders, exclude_rect);
  TRect inner = r;
  if (borders & bLeft) inner.Left = SaturatingAdd(inner.Left, line_width);
  if (borders & bTop) inner.Top = SaturatingAdd(inner.Top, line_width);
  if (borders & bRight) inner.Right = SaturatingAdd(inner.Right, -int64_t{line_width});
  if (borders & bBottom) inner.Bottom = SaturatingAdd(inner.Bottom, -int64_t{line_width});
  Brush()->SetColor(fill.Color);
  FillRect(inner, fill.Bitmap, exclude_rect);
}

void TcxCanvas::InvertRect(const TRect& r) {
  SetCopyMode(gui::DSTINVERT);
  canvas_->CopyRect(r, canvas_, r);
  SetCopyMode(gui::SRCCOPY);
}

// ---- text ----

void TcxCanvas::SetFontAngle(int degrees) {
  gui::LogFont log = Font()->Handle()->Log();
  log.escapement = degrees * 10;
  if (degrees != 0) log.out_precision = gui::OUT_TT_ONLY_PRECIS;
  Font()->SetHandle(gui::CreateFontIndirect(log));
}

void TcxCanvas::CalculateTextRect(const std::string& text, TRect& r, int flags) {
  const TRect given = r;
  const uint32_t dt = (cxFlagsToDTFlags(flags) & ~gui::DT_VCENTER) | gui::DT_CALCRECT;
  if (r.Width() <= 0 && !text.empty()) r.Right = SaturatingAdd(r.Left, 1);
  canvas_->RequiredState(TCanvas::csFontValid);
  if (Handle()->DrawText(text, &r, dt) == 0) r = {r.Left, r.Top, r.Left, r.Top};
  if (flags & cxAlignHCenter) {
    r = gui::OffsetRect(r, (given.Width() - r.Width()) / 2, 0);
  } else if (flags & cxAlignRight) {
    r = gui::OffsetRect(r, given.Width() - r.Width(), 0);
  }
  if (flags & cxAlignVCenter) {
    r = gui::OffsetRect(r, 0, (given.Height() - r.Height()) / 2);
  } else if (flags & cxAlignBottom) {
    r = gui::OffsetRect(r, 0, given.Height() - r.Height());
  }
}

void TcxCanvas::OutputMultiLineText(const std::string& text, TRect& r, uint32_t dt_flags) {
  gui::DeviceContext* dc = Handle();
  canvas_->RequiredState(TCanvas::csFontValid);
  dc->SaveDC();
  dc->SetBkMode(gui::TRANSPARENT);
  dc->SetTextColor(gui::ColorToRGB(Font()->Color()));
  dc->DrawText(text, &r, dt_flags);
  dc->RestoreDC(-1);
}

void TcxCanvas::OutputSingleLineText(int32_t x, int32_t y, uint32_t options, const TRect& r,
                                     const std::string& text) {
  canvas_->RequiredState(TCanvas::csFontValid | TCanvas::csBrushValid);
  Handle()->ExtTextOut(x, y, options, &r, text);
}

void TcxCanvas::DrawTextOnce(const std::string& text, TRect r, int flags, int shadow) {
  const TSize extent = TextExtent(text);
  if (r.Width() >= extent.cx && r.Height() >= extent.cy) flags |= cxDontClip;
  const bool multi_line = !(flags & cxSingleLine) || (flags & (cxShowPrefix | cxShowEndEllipsis | cxShowPathEllipsis));
  if (multi_line) {
    if (!(flags & cxSingleLine) && (flags & (cxAlignBottom | cxAlignVCenter))) {
      int block;
      if ((flags & cxShowEndEllipsis) && (flags & cxWordBreak)) {
        const int line = std::max(1, TextHeight("Wg"));
        block = std::max(line, (r.Height() - shadow) / line * line);
      } else {
        TRect measure = {0, 0, r.Width() - shadow, 0};
        int calc_flags = cxAlignLeft | cxAlignTop;
        calc_flags |= flags & (cxWordBreak | cxShowPrefix | cxDontBreakChars);
        CalculateTextRect(text, measure, calc_flags);
        block = measure.Height();
      }
      if (flags & cxAlignBottom) {
        r.Top = SaturatingAdd(r.Bottom, -(int64_t{block} + shadow));
      } else {
        r.Top = gui::SaturateToInt32((int64_t{r.Top} + r.Bottom - block) / 2);
      }
    }
    OutputMultiLineText(text, r, cxFlagsToDTFlags(flags));
    return;
  }
  int32_t x = r.Left;
  int32_t y = r.Top;
  if (extent.cx < r.Width()) {
    if (flags & cxAlignRight) {
      x = SaturatingAdd(r.Right, -(int64_t{extent.cx} + shadow));
    } else if (flags & cxAlignHCenter) {
      x = gui::SaturateToInt32((int64_t{r.Left} + r.Right - extent.cx) / 2);
    }
  }
  if (extent.cy < r.Height()) {
    if (flags & cxAlignBottom) {
      y = SaturatingAdd(r.Bottom, -(int64_t{extent.cy} + shadow));
    } else if (flags & cxAlignVCenter) {
      y = gui::SaturateToInt32((int64_t{r.Top} + r.Bottom - extent.cy) / 2);
    }
  }
  OutputSingleLineText(x, y, (flags & cxDontClip) ? 0u : static_cast<uint32_t>(gui::ETO_CLIPPED), r, text);
}

void TcxCanvas::DrawText(const std::string& text, const TRect& r, int flags, bool enabled) {
  if (text.empty()) return;
  const gui::TBrushStyle brush_style = Brush()->Style();
  const TColor font_color = Font()->Color();
  TRect place = r;
  const int shadow = enabled ? 0 : 1;
  if (!enabled) {
    place = gui::OffsetRect(place, 1, 1);
    Brush()->SetStyle(gui::TBrushStyle::bsClear);
    Font()->SetColor(gui::clBtnHighlight);
    DrawTextOnce(text, place, flags, shadow);
    place = gui::OffsetRect(place, -1, -1);
    Font()->SetColor(gui::clBtnShadow);
  }
  DrawTextOnce(text, place, flags, shadow);
  if (Brush()->Style() != brush_style) Brush()->SetStyle(brush_style);
  Font()->SetColor(font_color);
}

// ---- screen canvas ----

void TcxScreenCanvas::ScreenPlatformCanvas::CreateHandle() { SetHandle(gui::ScreenDC()); }

TcxScreenCanvas::TcxScreenCanvas() : TcxCanvas(new ScreenPlatformCanvas()) {
  owned_.reset(static_cast<ScreenPlatformCanvas*>(Canvas()));
}

TcxScreenCanvas::~TcxScreenCanvas() { ReleaseHandle(); }

void TcxScreenCanvas::ReleaseHandle() { Canvas()->SetHandle(nullptr); }

namespace {
TcxScreenCanvas* screen_canvas = nullptr;
}  // namespace

TcxScreenCanvas* GetScreenCanvas() {
  if (screen_canvas == nullptr && !IsGraphicsUnitFinalizing()) screen_canvas = new TcxScreenCanvas();
  return screen_canvas;
}

void FreeScreenCanvas() {
  delete screen_canvas;
  screen_canvas = nullptr;
}

int32_t GetFontTextHeight(TFont* font, const std::string& text, int size) {
  TcxScreenCanvas* canvas = GetScreenCanvas();
  if (canvas == nullptr) return 0;
  canvas->Font()->Assign(font);
  if (size != 0) canvas->Font()->SetSize(size);
  const int32_t height = canvas->TextHeight(text);
  canvas->ReleaseHandle();
  return height;
}

}  // namespace ui::core
