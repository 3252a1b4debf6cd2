/*
 * Paints the sheet from scratch in the current system colours. LoadSystemBitmap walks the four
 * columns, derives the checked and pushed states from the column number and fills three cells in
 * each: DrawCheckBoxCell draws the top and bottom ones, DrawFrameControl the middle one. Nothing
 * is cached, so a sheet already made keeps its colours when the system colours change.
 */
#include "platform/gui/check_boxes.h"

#include "platform/gui/device_context.h"
#include "platform/gui/frame_control.h"
#include "platform/gui/gdi_objects.h"

namespace platform::gui {

namespace {

// The classic check mark: rows of a 7 x 7 glyph, three pixels deep.
constexpr uint8_t kCheckMark[7] = {0x01, 0x03, 0x07, 0x4E, 0x7C, 0x38, 0x10};

void DrawCheckBoxCell(DeviceContext* dc, const TRect& cell, bool checked, bool pushed, bool grayed) {
  TRect r = cell;
  // BF_ADJUST shrinks r past the edge, from 13 x 13 to 9 x 9, so the fill below leaves the edge
  // intact.
  dc->DrawEdge(&r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  dc->FillRect(r, GetSysColorBrush(pushed ? COLOR_BTNFACE : COLOR_WINDOW));
  if (!checked) return;
  const HBRUSH mark = GetSysColorBrush(grayed ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      // The offset counts from the cell, not from r: 3 + 7 + 3 = 13 centres the glyph.
      if (kCheckMark[y] & (1u << x)) dc->FillRect({cell.Left + 3 + x, cell.Top + 3 + y, cell.Left + 4 + x, cell.Top + 4 + y}, mark);
    }
  }
}

}  // namespace

std::unique_ptr<TBitmap> LoadSystemBitmap(uint32_t id) {
  if (id != OBM_CHECKBOXES) return nullptr;
  auto bitmap = std::make_unique<TBitmap>(4 * kCheckBoxCell, 3 * kCheckBoxCell);
  bitmap->SetPixelFormat(TPixelFormat::pf32bit);
  // Taken after the format is set, since the context gets its surface kind from the format.
  DeviceContext* dc = bitmap->Canvas()->Handle();
  dc->FillRect({0, 0, 4 * kCheckBoxCell, 3 * kCheckBoxCell}, GetSysColorBrush(COLOR_BTNFACE));
  for (int column = 0; column < 4; ++column) {
    const bool checked = column % 2 == 1, pushed = column >= 2;
    const int32_t x = column * kCheckBoxCell;
    const TRect cells[3] = {{x, 0, x + kCheckBoxCell, kCheckBoxCell},
                            {x, kCheckBoxCell, x + kCheckBoxCell, 2 * kCheckBoxCell},
                            {x, 2 * kCheckBoxCell, x + kCheckBoxCell, 3 * kCheckBoxCell}};
    DrawCheckBoxCell(dc, cells[0], checked, pushed, false);
    uint32_t radio_state = DFCS_BUTTONRADIOIMAGE;
    if (checked) radio_state |= DFCS_CHECKED;
    if (pushed) radio_state |= DFCS_PUSHED;
    DrawFrameControl(dc, cells[1], DFC_BUTTON, radio_state);
    DrawCheckBoxCell(dc, cells[2], checked, pushed, true);
  }
  dc->Flush();
  return bitmap;
}

}  // namespace platform::gui
