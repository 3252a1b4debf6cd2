#include "ui/editors/edit_view_info.h"

#include <QWidget>
#include <algorithm>

#include "ui/core/image_drawing.h"
#include "ui/core/painters.h"
#include "ui/editors/edit_paint_utils.h"

namespace ui::editors {

namespace pg = platform::gui;
using ui::core::TcxRegion;

// ---- Button record

void TcxEditButtonViewInfoEx::Assign(TPersistent* source) {
  TcxEditButtonViewInfo::Assign(source);
  auto* src = dynamic_cast<TcxEditButtonViewInfoEx*>(source);
  if (src == nullptr) return;
  VisibleBounds = src->VisibleBounds;
  LeftAlignment = src->LeftAlignment;
  IsTextSide = src->IsTextSide;
  HasCustomColor = src->HasCustomColor;
  Color = src->Color;
  Glyph = src->Glyph;
  ContentAlignment = src->ContentAlignment;
  Hint = src->Hint;
  NativeState = src->NativeState;
  NativeStyle = src->NativeStyle;
}

bool TcxEditButtonViewInfoEx::SameAs(const TcxEditButtonViewInfoEx& o) const {
  return Equals(o) && Bounds == o.Bounds && VisibleBounds == o.VisibleBounds && LeftAlignment == o.LeftAlignment &&
         IsTextSide == o.IsTextSide && HasCustomColor == o.HasCustomColor && Color == o.Color && Glyph == o.Glyph &&
         ContentAlignment == o.ContentAlignment && NativeState == o.NativeState && NativeStyle == o.NativeStyle;
}

// ---- Hit tests and hints

int TcxCustomEditViewInfo::GetHitTestIndex(TPoint p) const {
  for (size_t i = 0; i < ButtonsInfo.size(); ++i) {
    if (pg::PtInRect(ButtonsInfo[i]->Bounds, p)) return static_cast<int>(i);
  }
  return pg::PtInRect(ClientRect, p) ? -1 : -2;
}

TRect TcxCustomEditViewInfo::GetPartRect(int index) const {
  if (index == -1) {
    TRect r = ClientRect;
    for (const auto& b : ButtonsInfo) {
      if (pg::IsRectEmpty(b->Bounds)) continue;  // laid out without room
      if (b->LeftAlignment) {
        r.Left = std::max(r.Left, b->Bounds.Right);
      } else {
        r.Right = std::min(r.Right, b->Bounds.Left);
      }
    }
    return r;
  }
  if (index >= 0 && index < static_cast<int>(ButtonsInfo.size())) return ButtonsInfo[static_cast<size_t>(index)]->Bounds;
  return TRect{};
}

std::string TcxCustomEditViewInfo::GetHintText(TPoint p) const {
  const int index = GetHitTestIndex(p);
  return index >= 0 ? ButtonsInfo[static_cast<size_t>(index)]->Hint : std::string();
}

// ---- Painting

void TcxCustomEditViewInfo::DrawFrameAndBackground(TcxCanvas* canvas) {
  const int w = ui::core::GetContainerBorderWidth(BorderStyle);
  TRect frame = ClientRect;
  if (Edges & ui::core::bLeft) frame.Left = pg::SaturateToInt32(int64_t{frame.Left} - w);
  if (Edges & ui::core::bTop) frame.Top = pg::SaturateToInt32(int64_t{frame.Top} - w);
  if (Edges & ui::core::bRight) frame.Right = pg::SaturateToInt32(int64_t{frame.Right} + w);
  if (Edges & ui::core::bBottom) frame.Bottom = pg::SaturateToInt32(int64_t{frame.Bottom} + w);
  if (!Transparent && !IsInplace && frame != Bounds) ui::core::FillRectFrame(canvas, Bounds, frame, BackgroundColor);
  if (Shadow) ui::core::DrawContainerShadow(canvas, frame);
  if (EditBorderStyle != ebsNone) {
    if (NativeStyle) {
      canvas->FrameRect(frame, BorderColor, w, Edges);
    } else if (EditBorderStyle == ebsFlat) {
      canvas->DrawEdge(frame, true, true, Edges);
      canvas->FrameRect(pg::InflateRect(frame, -1, -1), pg::clBtnFace);
    } else if (EditBorderStyle == ebs3D) {
      canvas->DrawEdge(frame, true, true, Edges);
      canvas->FrameRect3D(pg::InflateRect(frame, -1, -1), pg::cl3DDkShadow, pg::cl3DLight, Edges);
    } else {
      canvas->FrameRect(frame, BorderColor, w, Edges);
    }
  }
  // The buttons span the client area's height: the background goes to the
  // part between them only, so it never overdraws a button (no clipping).
  if (!Transparent) canvas->FillRect(GetPartRect(-1), BackgroundColor);
}

void TcxCustomEditViewInfo::InternalPaint(TcxCanvas* canvas) {
  DrawFrameAndBackground(canvas);
  if (painting_buttons_) return;
  painting_buttons_ = true;
  for (size_t i = 0; i < ButtonsInfo.size(); ++i) PaintButton(canvas, static_cast<int>(i));
  painting_buttons_ = false;
}

void TcxCustomEditViewInfo::PaintButton(TcxCanvas* canvas, int index) {
  const TcxEditButtonViewInfoEx& b = *ButtonsInfo[static_cast<size_t>(index)];
  if (pg::IsRectEmpty(b.VisibleBounds)) return;
  const TRect& r = b.Bounds;
  const bool outside = r.Left < Bounds.Left || r.Top < Bounds.Top || r.Right > Bounds.Right || r.Bottom > Bounds.Bottom;
  if (outside) {
    canvas->SaveClipRegion();
    canvas->IntersectClipRect(b.VisibleBounds);
  }
  DrawButton(canvas, index);
  if (outside) canvas->RestoreClipRegion();
}

void TcxCustomEditViewInfo::DrawButton(TcxCanvas* canvas, int index) {
  const TcxEditButtonViewInfoEx& b = *ButtonsInfo[static_cast<size_t>(index)];
  TRect r = b.Bounds;
  TColor face = pg::clBtnFace;
  TColor text = b.Data.TextColor;
  DrawButtonFrame(canvas, b, r, face, text);
  DrawButtonBackground(canvas, r, face);
  const int style = b.Data.Style;
  const bool pressed = b.ButtonVisibleState == 2;
  const bool shift = pressed && (style == bts3D || style == btsFlat || style == btsSimple);
  DrawButtonContent(canvas, b, r, text, shift);
}

namespace {

// Draws the vertical line x in [top, bottom) and takes it off r.
void EdgeLeft(TcxCanvas* c, TRect& r, TColor color) {
  c->FillRect(TRect{r.Left, r.Top, r.Left + 1, r.Bottom}, color);
  ++r.Left;
}
void EdgeRight(TcxCanvas* c, TRect& r, TColor color) {
  c->FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, color);
  --r.Right;
}

void FlatFrame(TcxCanvas* c, TRect& r, TColor face, bool pressed) {
  EdgeLeft(c, r, face);
  if (pressed) {
    c->FrameRect3D(r, pg::clBtnShadow, pg::clBtnHighlight);
  } else {
    c->FrameRect3D(r, pg::clBtnHighlight, pg::clBtnShadow);
  }
  r = pg::InflateRect(r, -1, -1);
  EdgeRight(c, r, face);
}

}  // namespace

// The frame of each resolved style:
//   bts3D        face: custom or clBtnFace; not pressed cl3DLight/cl3DDkShadow
//                then clBtnHighlight/clBtnShadow; pressed clBtnShadow then
//                the face colour.
//   btsFlat      a face-coloured left edge, clBtnHighlight/clBtnShadow
//                (reversed when pressed), a face-coloured right edge.
//   btsSimple    hot or pressed: as btsFlat; else a face-coloured line
//                (unless transparent), then face-coloured left and right.
//   btsHotFlat   face by state (normal and disabled clBtnFace, pressed
//                clBtnText, hot clBtnShadow) unless custom; the text-side
//                button a full clBtnShadow frame, any other clBtnShadow on
//                top, bottom and outer side and the face toward the text;
//                then face-coloured left and right; text clWindow when hot
//                or pressed (clBtnShadow when hot with a custom colour).
//   btsUltraFlat, btsOffice11
//                face: custom; disabled and normal clBtnFace (Office 11's
//                button colour); hot and pressed GetHotButtonColor; hot or
//                pressed: the edit button border colour on the sides that
//                do not touch the editor's own border; else a face-coloured
//                line unless transparent.
void TcxCustomEditViewInfo::DrawButtonFrame(TcxCanvas* c, const TcxEditButtonViewInfoEx& b, TRect& r, TColor& face,
                                            TColor& text) {
  const int state = b.ButtonVisibleState;
  const bool pressed = state == 2;
  const bool hot = state == 3;
  text = b.Data.TextColor;
  face = b.HasCustomColor ? b.Color : pg::clBtnFace;
  switch (b.Data.Style) {
    case bts3D:
      // Nested fills give the frames' pixels with fewer fills: a two-colour
      // frame is its bottom-right colour over the whole rectangle, then the
      // top-left colour one pixel short on the right and bottom; the face
      // fill covers the rest.
      if (pressed) {
        c->FillRect(r, pg::clBtnShadow);
        r = pg::InflateRect(r, -1, -1);
        c->FillRect(r, face);
      } else {
        c->FillRect(r, pg::cl3DDkShadow);
        c->FillRect(TRect{r.Left, r.Top, r.Right - 1, r.Bottom - 1}, pg::cl3DLight);
        r = pg::InflateRect(r, -1, -1);
        c->FillRect(r, pg::clBtnShadow);
        c->FillRect(TRect{r.Left, r.Top, r.Right - 1, r.Bottom - 1}, pg::clBtnHighlight);
      }
      r = pg::InflateRect(r, -1, -1);
      break;
    case btsSimple:
      if (pressed || hot) {
        FlatFrame(c, r, face, pressed);
        break;
      }
      if (!b.Data.Transparent) c->FrameRect(r, face);
      r = pg::InflateRect(r, -1, -1);
      EdgeLeft(c, r, face);
      EdgeRight(c, r, face);
      break;
    case btsHotFlat: {
      if (!b.HasCustomColor) {
        face = pressed ? pg::clBtnText : hot ? pg::clBtnShadow : pg::clBtnFace;
      }
      if (b.IsTextSide) {
        c->FrameRect(r, pg::clBtnShadow);
      } else {
        // The side toward the text in the face colour, the rest shadow.
        const ui::core::TcxBorders toward = b.LeftAlignment ? ui::core::bRight : ui::core::bLeft;
        c->FrameRect(r, pg::clBtnShadow, 1, ui::core::cxBordersAll & ~toward);
        c->FrameRect(r, face, 1, toward);
      }
      r = pg::InflateRect(r, -1, -1);
      EdgeLeft(c, r, face);
      EdgeRight(c, r, face);
      if (hot || pressed) {
        text = hot && b.HasCustomColor ? pg::clBtnShadow : pg::clWindow;
      } else {
        text = pg::clBtnText;
      }
      break;
    }
    case btsUltraFlat:
    case btsOffice11: {
      const bool office11 = b.Data.Style == btsOffice11;
      if (!b.HasCustomColor) {
        if (state == 0) {
          face = pg::clBtnFace;
        } else if (hot || pressed) {
          face = GetHotButtonColor(pressed, office11);
        } else {
          face = office11 ? ui::core::TcxOffice11LookAndFeelPainter::Instance()->ButtonColor(ui::core::cxbsNormal)
                          : pg::clBtnFace;
        }
      }
      if (hot || pressed) {
        ui::core::TcxBorders sides = ui::core::cxBordersAll;
        if (EditBorderStyle != ebsNone) {
          if (b.Bounds.Left <= ClientRect.Left) sides &= ~ui::core::bLeft;
          if (b.Bounds.Top <= ClientRect.Top) sides &= ~ui::core::bTop;
          if (b.Bounds.Right >= ClientRect.Right) sides &= ~ui::core::bRight;
          if (b.Bounds.Bottom >= ClientRect.Bottom) sides &= ~ui::core::bBottom;
        }
        c->FrameRect(r, face);
        c->FrameRect(r, GetEditButtonBorderColor(office11), 1, sides);
      } else if (!b.Data.Transparent) {
        c->FrameRect(r, face);
      }
      r = pg::InflateRect(r, -1, -1);
      break;
    }
    case btsFlat:
    default:
      FlatFrame(c, r, face, pressed);
      break;
  }
}

// Content, centred in r and one pixel right and down when `shift`:
// bkDown the standard painter's arrow; bkEllipsis three square dots 2
// pixels apart (2 pixels wide from a content width of 12, else 1); both
// disabled as clBtnShadow over a clBtnHighlight copy one pixel lower
// right. bkGlyph the glyph clipped to r; bkText the caption.
void TcxCustomEditViewInfo::DrawButtonContent(TcxCanvas* c, const TcxEditButtonViewInfoEx& b, const TRect& content,
                                              TColor text, bool shift) {
  if (pg::IsRectEmpty(content)) return;
  const TRect r = shift ? pg::OffsetRect(content, 1, 1) : content;
  const bool disabled = b.ButtonVisibleState == 0;
  switch (b.Data.Kind) {
    case bkDown: {
      const auto* painter = ui::core::TcxStandardLookAndFeelPainter::Instance();
      if (disabled) {
        painter->DrawArrow(c, pg::OffsetRect(r, 1, 1), ui::core::adDown, pg::clBtnHighlight);
        painter->DrawArrow(c, r, ui::core::adDown, pg::clBtnShadow);
      } else {
        painter->DrawArrow(c, r, ui::core::adDown, text);
      }
      break;
    }
    case bkEllipsis: {
      const int d = content.Width() >= 12 ? 2 : 1;
      const int group = 3 * d + 4;
      const int x = r.Left + (r.Width() - group) / 2;
      const int y = r.Top + (r.Height() - d) / 2;
      auto dots = [&](int dx, TColor color) {
        for (int i = 0; i < 3; ++i) {
          const int left = x + dx + i * (d + 2);
          c->FillRect(TRect{left, y + dx, left + d, y + dx + d}, color);
        }
      };
      if (disabled) {
        dots(1, pg::clBtnHighlight);
        dots(0, pg::clBtnShadow);
      } else {
        dots(0, text);
      }
      break;
    }
    case bkGlyph: {
      if (b.Glyph == nullptr || b.Glyph->Empty()) break;
      const int gw = b.Glyph->Width();
      const int gh = b.Glyph->Height();
      const TRect g = pg::Bounds(r.Left + (r.Width() - gw) / 2, r.Top + (r.Height() - gh) / 2, gw, gh);
      c->SaveClipRegion();
      c->IntersectClipRect(content);
      ui::core::cxDrawImage(c->Handle(), g, content, b.Glyph, nullptr, -1,
                            disabled ? ui::core::TcxImageDrawMode::idmDisabled : ui::core::TcxImageDrawMode::idmNormal);
      c->RestoreClipRegion();
      break;
    }
    case bkText: {
      if (Font != nullptr) c->Font()->Assign(Font);
      c->Font()->SetColor(text);
      const int horz = b.ContentAlignment == taLeftJustify    ? ui::core::cxAlignLeft
                       : b.ContentAlignment == taRightJustify ? ui::core::cxAlignRight
                                                              : ui::core::cxAlignHCenter;
      c->Brush()->SetStyle(pg::TBrushStyle::bsClear);
      c->DrawText(b.Data.Caption, r, horz | ui::core::cxAlignVCenter | ui::core::cxSingleLine, !disabled);
      c->Brush()->SetStyle(pg::TBrushStyle::bsSolid);
      break;
    }
  }
}

// ---- Changes

bool TcxCustomEditViewInfo::SameLayout(const TcxCustomEditViewInfo& p) const {
  if (ContainerState != p.ContainerState || ButtonsInfo.size() != p.ButtonsInfo.size() ||
      EditBorderStyle != p.EditBorderStyle || Bounds != p.Bounds) {
    return false;
  }
  return EditBorderStyle == ebsNone || BorderColor == p.BorderColor;
}

void TcxCustomEditViewInfo::RepaintChanges(const TcxCustomEditViewInfo& previous,
                                           const std::function<void(const TRect&)>& invalidate) const {
  if (!invalidate) return;
  if (!SameLayout(previous)) {
    invalidate(Bounds);
    return;
  }
  for (size_t i = 0; i < ButtonsInfo.size(); ++i) {
    if (!ButtonsInfo[i]->SameAs(*previous.ButtonsInfo[i])) invalidate(ButtonsInfo[i]->Bounds);
  }
  if (ClientRect != previous.ClientRect) invalidate(ClientRect);
}

void TcxCustomEditViewInfo::Repaint(const TcxCustomEditViewInfo& previous) const {
  if (Window == nullptr || !Window->HandleAllocated()) return;
  RepaintChanges(previous, [w = Window](const TRect& r) {
    if (QWidget* widget = w->Widget()) {
      widget->update(r.Left, r.Top, r.Width(), r.Height());
    } else {
      w->Invalidate();
    }
  });
}

std::unique_ptr<TcxRegion> TcxCustomEditViewInfo::GetUpdateRegion(ui::core::TcxContainerViewInfo* previous) {
  auto result = std::make_unique<TcxRegion>();
  auto* p = dynamic_cast<TcxCustomEditViewInfo*>(previous);
  if (p == nullptr || !SameLayout(*p)) return std::make_unique<TcxRegion>(Bounds);
  for (size_t i = 0; i < ButtonsInfo.size(); ++i) {
    if (!ButtonsInfo[i]->SameAs(*p->ButtonsInfo[i])) {
      result->Combine(new TcxRegion(ButtonsInfo[i]->Bounds), ui::core::TcxRegionOperation::roAdd);
    }
  }
  return result;
}

void TcxCustomEditViewInfo::Offset(int dx, int dy) {
  TcxContainerViewInfo::Offset(dx, dy);
  TextRect = pg::OffsetRect(TextRect, dx, dy);
  for (auto& b : ButtonsInfo) {
    b->Bounds = pg::OffsetRect(b->Bounds, dx, dy);
    b->VisibleBounds = pg::OffsetRect(b->VisibleBounds, dx, dy);
  }
}

void TcxCustomEditViewInfo::Assign(ui::core::TcxContainerViewInfo* source) {
  TcxContainerViewInfo::Assign(source);
  auto* src = dynamic_cast<TcxCustomEditViewInfo*>(source);
  if (src == nullptr) return;
  BackgroundColor = src->BackgroundColor;
  BorderColor = src->BorderColor;
  ClientRect = src->ClientRect;
  BorderStyle = src->BorderStyle;
  BorderWidth = src->BorderWidth;
  Bounds = src->Bounds;
  ContainerState = src->ContainerState;
  HotState = src->HotState;
  Edges = src->Edges;
  NativeStyle = src->NativeStyle;
  Shadow = src->Shadow;
  ThemeState = src->ThemeState;
  EditBorderStyle = src->EditBorderStyle;
  IsInplace = src->IsInplace;
  Transparent = src->Transparent;
  Enabled = src->Enabled;
  Focused = src->Focused;
  PressedButton = src->PressedButton;
  HotButton = src->HotButton;
  LastPressedButton = src->LastPressedButton;
  LastHotButton = src->LastHotButton;
  TextRect = src->TextRect;
  TextOffset = src->TextOffset;
  TextColor = src->TextColor;
  Font = src->Font;
  PopupBorderStyle = src->PopupBorderStyle;
  ButtonsInfo.clear();
  for (const auto& b : src->ButtonsInfo) {
    auto copy = CreateButtonViewInfo();
    copy->Assign(b.get());
    ButtonsInfo.push_back(std::move(copy));
  }
}

}  // namespace ui::editors
