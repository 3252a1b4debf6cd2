// The painters' small shared pictures: the 128 radio-button images, the
// check-box size and the six row-indicator images. All are made once per
// process and shared by every control; GUI thread only.
//
// Radio-button images: one for every look kind K (TcxLookAndFeelKind 0..3),
// state S (1 normal, 2 hot, 3 pressed, 4 disabled; the default state has
// no image), check mark C, forced highlight F and enabled highlight E;
// combination number (S - 1) + 4C + 8K + 32E + 64F. They are drawn from
// the platform's round radio shape, measured once: every pixel of an image
// has a category (0 outside, 1/2 outer ring upper-left/lower-right, 3/4
// inner ring, 5 inside, 6 the dot) and each image colours the categories
// for its combination. A system colour change rebuilds the images in the
// new colours; the indexes, the mask and the sizes stay.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/core/canvas.h"
#include "ui/core/image_list.h"
#include "ui/core/look_and_feel.h"
#include "ui/core/painter.h"

namespace ui::core {

class TcxRadioButtonImageList {
 public:
  // Measures the shape and builds the mask and pixel map; the images are
  // made by BuildImages.
  TcxRadioButtonImageList();
  ~TcxRadioButtonImageList();
  TcxRadioButtonImageList(const TcxRadioButtonImageList&) = delete;
  TcxRadioButtonImageList& operator=(const TcxRadioButtonImageList&) = delete;

  // All 128 images in the F, E, K, C, S order (S fastest), when the list
  // is empty.
  void BuildImages();
  // The images again, in the current colours.
  void Reset();
  // Precondition: state is 1 to 4.
  int GetImageIndex(TcxLookAndFeelKind kind, TcxPainterButtonState state, bool checked, bool forced_highlight,
                    bool enabled_highlight) const;
  // clDefault draws the image alone (outside the round shape the canvas
  // keeps its pixels); another colour shows in the corners.
  void Draw(TcxCanvas* canvas, int32_t x, int32_t y, TcxLookAndFeelKind kind, TcxPainterButtonState state,
            bool checked, bool forced_highlight, bool enabled_highlight,
            TColor background = platform::gui::clDefault);
  TSize GetSize() const;

  // What the measuring found, for the painters and tests.
  const TRect& ButtonRect() const { return button_rect_; }
  const TRect& DotRect() const { return dot_rect_; }
  int PixelCategory(int x, int y) const { return pixel_map_[y][x]; }
  TcxImageList* Images() { return images_.get(); }

  static int CombinationNumber(TcxLookAndFeelKind kind, TcxPainterButtonState state, bool checked,
                               bool forced_highlight, bool enabled_highlight);
  // The seven category colours (RGB) of a combination.
  static std::array<TColor, 7> CategoryColors(TcxLookAndFeelKind kind, TcxPainterButtonState state, bool checked,
                                              bool forced_highlight, bool enabled_highlight);

 private:
  void MeasureButton();
  void CreateMask();
  void BuildPixelMap();

  std::unique_ptr<TBitmap> mask_;
  std::unique_ptr<TcxImageList> images_;
  TRect dot_rect_;
  std::vector<std::vector<int32_t>> pixel_map_;
  TRect button_rect_;
};

// The one instance, made (with its images) on first use.
TcxRadioButtonImageList* RadioButtonImageList();
// Whether the instance exists (tests).
bool RadioButtonImageListExists();
// The size of one radio image (0 x 0 until the first use).
TSize RadioButtonSize();
const std::vector<int32_t>& RadioButtonImageIndexes();
// The look kind a painter's radio buttons use: the native look draws as
// the standard one.
TcxLookAndFeelKind RadioButtonKindOfStyle(TcxLookAndFeelStyle style);

// One cell of the platform's check-box bitmap, measured at start-up.
TSize CheckButtonSize();

// The six indicator images ("CX_ARROWBITMAP", "CX_EDITBITMAP",
// "CX_INSERTBITMAP", "CX_MULTIDOTBITMAP", "CX_MULTIARROWBITMAP",
// "CX_FILTERBITMAP"), white transparent; null before start-up.
TcxImageList* IndicatorImages();
void LoadIndicatorImages();
// The names of the indicator bitmaps in image order.
extern const char* const kIndicatorBitmapNames[6];

// Start-up and shut-down of the pictures (called by the painters unit):
// indicator images, check-box size and the colour-change notifier; the
// shut-down frees the radio images too.
void StartButtonImages();
void StopButtonImages();

}  // namespace ui::core
