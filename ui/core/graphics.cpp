/*
 * Supplies the drawing layer with shared brushes, screen metrics, alpha blending, Lanczos
 * resampling, bitmap rotation, text output and cursor measurement. What is shared lives in one
 * heap-allocated unit state that StartGraphicsUnit builds and StopGraphicsUnit frees; the brush,
 * metric and blending functions also work without it, through fallbacks. Resampling and rotation
 * go through arrays of 32-bit quads: GetBitmapBits reads them top row first, a routine computes a
 * new array and SetBitmapBits writes it back. cxAlphaBlend instead works on image rows, if need be
 * in scratch bitmaps, and calls the resampler when a smooth blend changes size.
 */
#include "ui/core/graphics.h"

#include <QCursor>
#include <QGuiApplication>

#include <array>
#include <cmath>
#include <cstring>

#include "platform/classlib/class_registry.h"
#include "platform/gui/dib.h"
#include "platform/gui/dynamic_library.h"
#include "platform/unit_counter.h"
#include "ui/core/bitmaps.h"
#include "ui/core/os_flags.h"

// Hot pixel loops are built for wide vector units too and chosen when the
// program loads (an ifunc resolver). Under ThreadSanitizer the resolver
// would run instrumented before the sanitizer is ready, so they are plain
// functions there.
#if defined(__SANITIZE_THREAD__)
#define QVD_WIDE_VECTORS
#else
#define QVD_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#endif

namespace ui::core {

namespace gui = platform::gui;

// ---- unit state ----

namespace {

constexpr int kSystemMetricCursor = 32;  // SM_CXCURSOR and SM_CYCURSOR

struct BlendScratch {
  TcxBitmap32 source, dest, resized;
};

// Everything the unit keeps, in one object, so that a single delete releases it. A null `state`
// means the unit is not running.
struct UnitState {
  std::array<gui::HBRUSH, gui::kSysColorCount> system_brushes;
  gui::HBRUSH halftone_brush;
  int ppi_x = gui::kPixelsPerInch;
  int ppi_y = gui::kPixelsPerInch;
  gui::HMODULE msimg32 = 0;
  void* alpha_blend = nullptr;  // "AlphaBlend"
  std::array<std::unique_ptr<TcxAlphaBitmap>, 3> alpha_bitmaps;
  BlendScratch blend_scratch;
};

platform::UnitCounter graphics_unit_counter;
bool finalizing = false;
UnitState* state = nullptr;

}  // namespace

bool IsGraphicsUnitFinalizing() { return finalizing; }

gui::HBRUSH cxSystemBrush(int index) {
  // Without the unit, or for an index outside the table, the platform is asked directly.
  if (state == nullptr || index < 0 || index >= gui::kSysColorCount) return gui::GetSysColorBrush(index);
  return state->system_brushes[static_cast<size_t>(index)];
}

gui::HBRUSH cxHalftoneBrush() {
  static constexpr uint8_t kChecker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  if (state == nullptr) return gui::CreateMonoPatternBrush(kChecker);
  return state->halftone_brush;
}

int ScreenPixelsPerInchX() { return state != nullptr ? state->ppi_x : gui::kPixelsPerInch; }
int ScreenPixelsPerInchY() { return state != nullptr ? state->ppi_y : gui::kPixelsPerInch; }

// Lends one of three reusable bitmaps, created on a slot's first request and passed through Reset
// on later ones. The unit keeps ownership: the pointer is valid until StopGraphicsUnit, and a
// second request for the slot changes the same object under whoever still uses it. Null comes back
// for a slot outside 0 to 2 and whenever the unit is not running.
TcxAlphaBitmap* cxGetCachedAlphaBitmap(int slot, int32_t width, int32_t height) {
  if (finalizing || state == nullptr || slot < 0 || slot >= 3) return nullptr;
  auto& bitmap = state->alpha_bitmaps[static_cast<size_t>(slot)];
  if (!bitmap) {
    bitmap = std::make_unique<TcxAlphaBitmap>(width, height);
    bitmap->Clear();
  } else {
    bitmap->Reset(width, height);
  }
  return bitmap.get();
}

void StartGraphicsUnit() {
  if (!graphics_unit_counter.Start()) return;
  finalizing = false;
  state = new UnitState();
  static constexpr uint8_t kChecker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  state->halftone_brush = gui::CreateMonoPatternBrush(kChecker);
  for (int i = 0; i < gui::kSysColorCount; ++i) state->system_brushes[static_cast<size_t>(i)] = gui::GetSysColorBrush(i);
  state->msimg32 = gui::LoadLibrary("msimg32.dll");
  if (state->msimg32 != 0) state->alpha_blend = gui::GetProcAddress(state->msimg32, "AlphaBlend");
  // Comes before the two resolution queries below: Windows reports 96 to a process that is not DPI
  // aware.
  if (PlatformOSFacts().major >= 6) {
    const gui::HMODULE user32 = gui::LoadLibrary("user32.dll");
    if (auto* dpi_aware = reinterpret_cast<int (*)()>(gui::GetProcAddress(user32, "SetProcessDPIAware"))) dpi_aware();
  }
  platform::classlib::RegisterClass(TcxBitmap::StaticClass());
  platform::classlib::RegisterClass(TcxBitmap32::StaticClass());
  state->ppi_x = gui::ScreenDC()->GetDeviceCaps(gui::LOGPIXELSX);
  state->ppi_y = gui::ScreenDC()->GetDeviceCaps(gui::LOGPIXELSY);
}

void StopGraphicsUnit() {
  if (!graphics_unit_counter.Stop()) return;
  // Set before anything is torn down, so that cxGetCachedAlphaBitmap hands out no bitmap from a
  // state about to be deleted.
  finalizing = true;
  FreeScreenCanvas();
  if (state != nullptr && state->msimg32 != 0) gui::FreeLibrary(state->msimg32);
  delete state;
  state = nullptr;
}

// ---- colours ----

TColor GetRealColor(TColor color) {
  return static_cast<TColor>(gui::ScreenDC()->GetNearestColor(gui::ColorToRGB(color)));
}

int GetChannelValue(int value) { return std::clamp(value, 0, 255); }

namespace {
// Mixes three system colours channel by channel, with weights in percent that need not add up to
// 100. With weights 14, 44 and 40 and channel values 200, 100 and 255 the terms are 28, 44 and
// 102, so the channel becomes 174. A pure black or white button face skips the mix and gives the
// highlight colour.
TColor MixSelColor(int face_weight, int highlight_weight, int window_weight) {
  const COLORREF face = gui::ColorToRGB(gui::clBtnFace);
  const COLORREF highlight = gui::ColorToRGB(gui::clHighlight);
  const COLORREF window = gui::ColorToRGB(gui::clWindow);
  if (face == 0 || face == 0xFFFFFF) return static_cast<TColor>(highlight);
  auto channel = [&](int shift) {
    const int f = static_cast<int>((face >> shift) & 0xFF);
    const int h = static_cast<int>((highlight >> shift) & 0xFF);
    const int w = static_cast<int>((window >> shift) & 0xFF);
    // A negative weight, such as the -2 of GetLightDownedSelColor, can bring the sum below 0;
    // unclamped, its sign bits would spill into the other channels.
    return static_cast<COLORREF>(GetChannelValue(gui::MulDiv(f, face_weight, 100) + gui::MulDiv(h, highlight_weight, 100) +
                                                 gui::MulDiv(w, window_weight, 100)));
  };
  return GetRealColor(static_cast<TColor>(channel(0) | channel(8) << 8 | channel(16) << 16));
}
}  // namespace

TColor GetLightSelColor() { return MixSelColor(14, 44, 40); }
TColor GetLightDownedSelColor() { return MixSelColor(-2, 30, 72); }

// ---- pixel access ----

namespace {
gui::BitmapInfoHeader Header(const TBitmap* bitmap, bool top_down) {
  gui::BitmapInfoHeader info;
  info.biWidth = bitmap->Width();
  // In a bitmap header a negative height means that the first row in memory is the top one.
  info.biHeight = top_down ? -bitmap->Height() : bitmap->Height();
  info.biBitCount = 32;
  return info;
}
}  // namespace

// False for a null or empty bitmap, with `colors` left as it was. Otherwise the array is resized
// to width x height, and the answer is true only when the full number of rows was delivered.
bool GetBitmapBits(TBitmap* bitmap, TRGBColors& colors, bool top_down) {
  if (bitmap == nullptr || bitmap->Empty()) return false;
  colors.resize(static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(bitmap->Height()));
  gui::BitmapInfoHeader info = Header(bitmap, top_down);
  static_assert(sizeof(TRGBQuad) == 4);
  return gui::GetDIBits(*bitmap, 0, static_cast<uint32_t>(bitmap->Height()), colors.data(), &info) ==
         bitmap->Height();
}

// Writes the quads only if there are exactly width x height of them, and empties the caller's
// array whether or not anything was written.
void SetBitmapBits(TBitmap* bitmap, TRGBColors& colors, bool top_down) {
  if (bitmap != nullptr && !bitmap->Empty() &&
      colors.size() == static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(bitmap->Height())) {
    gui::SetDIBits(*bitmap, 0, static_cast<uint32_t>(bitmap->Height()), colors.data(), Header(bitmap, top_down));
  }
  colors.clear();
}

std::unique_ptr<TBitmap> CreateBitmap(int32_t width, int32_t height, TPixelFormat format) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  return bitmap;
}

std::unique_ptr<TBitmap> CreateBitmap(const TRect& r, TPixelFormat format) {
  return CreateBitmap(r.Width(), r.Height(), format);
}

int GetBitmapBitsPerPixel(const TBitmap* bitmap) {
  if (bitmap->PixelFormat() == TPixelFormat::pfDevice) return gui::ScreenDC()->GetDeviceCaps(gui::BITSPIXEL);
  return gui::BitsPerPixel(bitmap->PixelFormat());
}

std::unique_ptr<TcxBitmap32> CopyBitmapFromDC(DeviceContext* dc, const TRect& r) {
  auto bitmap = std::make_unique<TcxBitmap32>(r.Width(), r.Height());
  // Gives defined pixels wherever the copy below writes none, as for a part of r outside the
  // source.
  bitmap->Clear();
  cxBitBlt(bitmap->Canvas()->Handle(), dc, bitmap->ClientRect(), r.TopLeft(), gui::SRCCOPY);
  return bitmap;
}

void cxBitBlt(DeviceContext* dest, DeviceContext* source, const TRect& dest_rect, const TPoint& source_point,
              uint32_t rop) {
  dest->BitBlt(dest_rect.Left, dest_rect.Top, dest_rect.Width(), dest_rect.Height(), source, source_point.X,
               source_point.Y, rop);
}

void cxStretchBlt(TBitmap* dest, TBitmap* source) {
  dest->Canvas()->Handle()->StretchBlt(0, 0, dest->Width(), dest->Height(), source->Canvas()->Handle(), 0, 0,
                                       source->Width(), source->Height(), gui::SRCCOPY);
}

// ---- alpha blending ----

bool IsAlphaBlendAvailable() { return state != nullptr && state->alpha_blend != nullptr; }

bool SystemAlphaBlend(DeviceContext*, DeviceContext*, const TRect&, const TRect&, uint8_t) {
  // The entry point is never bound on this platform (IsAlphaBlendAvailable).
  return false;
}

namespace {

// round(src x A / 255 + dst x (1 - s x A / 65025)) over 65025ths, every
// byte; all sums fit in 32 bits.
inline uint32_t Blend(uint32_t source, uint32_t dest, uint32_t constant_alpha) {
  // The source's colours count as already multiplied by its alpha, so only the constant alpha
  // scales them. Example: source alpha and channel 128, destination channel 200, constant alpha
  // 255. The weights are 65025 and 65025 - 128 x 255 = 32385, the sum is 14800200, and the rounded
  // quotient is 228.
  const uint32_t src_weight = constant_alpha * 255;
  const uint32_t dst_weight = 65025 - (source >> 24) * constant_alpha;
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = ((source >> shift) & 0xFF) * src_weight + ((dest >> shift) & 0xFF) * dst_weight;
    // 65025 is odd and has no whole half, so numerator and divisor are doubled to round to
    // nearest. The cap matters when a source channel exceeds its alpha: 255 with alpha 0 over 255
    // would give 510.
    result |= std::min<uint32_t>((2 * sum + 65025) / 130050, 255) << shift;
  }
  return result;
}

// A row of the blend: sources read through `source_mask` (an opaque
// surface's alpha reads 0), destinations through `dest_mask`, results
// stored with `dest_or` (an opaque surface stays opaque).
QVD_WIDE_VECTORS void BlendRow(const uint32_t* __restrict source,
                                                                  uint32_t* __restrict dest, size_t n,
                                                                  uint32_t constant_alpha, uint32_t source_mask,
                                                                  uint32_t dest_mask, uint32_t dest_or) {
  for (size_t i = 0; i < n; ++i) dest[i] = Blend(source[i] & source_mask, dest[i] & dest_mask, constant_alpha) | dest_or;
}

}  // namespace

uint32_t BlendPixel(uint32_t source, uint32_t dest, uint8_t constant_alpha) { return Blend(source, dest, constant_alpha); }

namespace {

// The blend straight between the two surfaces, when both rectangles are
// of one size, lie wholly on their images, the destination has no clip
// region and neither surface is monochrome; false otherwise (nothing done).
bool BlendDirect(DeviceContext* dest, DeviceContext* source, const TRect& dest_rect, const TRect& source_rect,
                 uint8_t constant_alpha) {
  if (!dest->Drawable() || !source->Drawable() || dest->HasClipRgn()) return false;
  if (dest->Kind() == gui::SurfaceKind::kMono || source->Kind() == gui::SurfaceKind::kMono) return false;
  const TRect d = gui::OffsetRect(dest_rect, dest->Offset().X, dest->Offset().Y);
  const TRect s = gui::OffsetRect(source_rect, source->Offset().X, source->Offset().Y);
  const QImage* di = dest->Surface();
  const QImage* si = source->Surface();
  if (d.Left < 0 || d.Top < 0 || d.Right > di->width() || d.Bottom > di->height()) return false;
  if (s.Left < 0 || s.Top < 0 || s.Right > si->width() || s.Bottom > si->height()) return false;
  // BlendRow's pointers are declared __restrict, so its rows must not overlap. A blend within one
  // image goes through the scratch copies of cxAlphaBlend instead.
  if (di == si || di->constBits() == si->constBits()) return false;
  dest->Flush();
  source->Flush();
  const bool dest_alpha = dest->Kind() == gui::SurfaceKind::kAlpha;
  // With alpha masked to 0 the destination keeps its full weight, so an opaque source is added to
  // it: 100 over 200 at constant alpha 255 is 300, capped at 255.
  const uint32_t source_mask = source->Kind() == gui::SurfaceKind::kAlpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  for (int y = 0; y < d.Height(); ++y) {
    const auto* srow = reinterpret_cast<const uint32_t*>(si->constScanLine(s.Top + y)) + s.Left;
    auto* drow = reinterpret_cast<uint32_t*>(dest->Surface()->scanLine(d.Top + y)) + d.Left;
    BlendRow(srow, drow, static_cast<size_t>(d.Width()), constant_alpha, source_mask,
             dest_alpha ? 0xFFFFFFFFu : 0x00FFFFFFu, dest_alpha ? 0u : 0xFF000000u);
  }
  return true;
}

}  // namespace

namespace {
// The pixels of a pf32bit bitmap as raw quads.
uint32_t* Row(TBitmap* b, int y) { return reinterpret_cast<uint32_t*>(b->Image().scanLine(y)); }
}  // namespace

// Tries the system's blend, then the direct one, then a software path that copies both areas to
// scratch bitmaps, brings the source to the destination's size, blends there and copies the result
// back. If either rectangle is empty, nothing is drawn.
void cxAlphaBlend(DeviceContext* dest, DeviceContext* source, const TRect& dest_rect, const TRect& source_rect,
                  bool smooth, uint8_t constant_alpha) {
  if (gui::IsRectEmpty(dest_rect) || gui::IsRectEmpty(source_rect)) return;
  const OSFlags& os = OSVersionFlags();
  const bool same_size = dest_rect.Width() == source_rect.Width() && dest_rect.Height() == source_rect.Height();
  // A smooth blend between different sizes is kept from the system call, because
  // cxStretchBitmapSmoothly has to resample it.
  if ((!smooth || same_size) && !os.IsWin9X && !os.IsWin64Bit && IsAlphaBlendAvailable() &&
      SystemAlphaBlend(dest, source, dest_rect, source_rect, constant_alpha)) {
    return;
  }
  if (same_size && BlendDirect(dest, source, dest_rect, source_rect, constant_alpha)) return;
  // The software path, in the unit's scratch bitmaps (only reallocated when
  // a size changes; the GUI thread's, so they go with the unit).
  std::unique_ptr<BlendScratch> local;
  BlendScratch* scratch = state != nullptr ? &state->blend_scratch : (local = std::make_unique<BlendScratch>()).get();
  TcxBitmap32& source_bitmap = scratch->source;
  TcxBitmap32& dest_bitmap = scratch->dest;
  source_bitmap.SetSize(source_rect.Width(), source_rect.Height());
  // The scratch may still hold an earlier call's pixels, and a rectangle reaching past its surface
  // may not overwrite them all.
  source_bitmap.Clear();
  cxBitBlt(source_bitmap.Canvas()->Handle(), source, source_bitmap.ClientRect(), source_rect.TopLeft(), gui::SRCCOPY);
  dest_bitmap.SetSize(dest_rect.Width(), dest_rect.Height());
  dest_bitmap.Clear();
  cxBitBlt(dest_bitmap.Canvas()->Handle(), dest, dest_bitmap.ClientRect(), dest_rect.TopLeft(), gui::SRCCOPY);
  TcxBitmap32* stretched = &source_bitmap;
  if (!same_size) {
    scratch->resized.SetSize(dest_rect.Width(), dest_rect.Height());
    if (smooth) {
      cxStretchBitmapSmoothly(&source_bitmap, &scratch->resized, true);
    } else {
      cxStretchBlt(&scratch->resized, &source_bitmap);
    }
    stretched = &scratch->resized;
  }
  // The bitmaps' own sizes bound the loop (a rectangle beyond the largest
  // bitmap was cut there).
  const int rows = std::min(dest_bitmap.Height(), stretched->Height());
  const int columns = std::min(dest_bitmap.Width(), stretched->Width());
  for (int y = 0; y < rows && columns > 0; ++y) {
    BlendRow(Row(stretched, y), Row(&dest_bitmap, y), static_cast<size_t>(columns), constant_alpha, 0xFFFFFFFFu,
             0xFFFFFFFFu, 0u);
  }
  cxBitBlt(dest, dest_bitmap.Canvas()->Handle(), dest_rect, {0, 0}, gui::SRCCOPY);
}

// ---- resampling ----

namespace {

double Sinc(double x) {
  if (x == 0) return 1;
  const double px = M_PI * x;
  return std::sin(px) / px;
}

// Falls to zero at every whole number except 0. At scale 1 a target pixel therefore takes just its
// own source pixel, with weight 256.
double Lanczos3(double x) { return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0; }

struct Contributor {
  int pixel;
  int weight;  // 1/256ths
};

// For each target position, its source positions and weights.
std::vector<std::vector<Contributor>> Contributions(int source_size, int target_size) {
  // Both sizes must be at least 1, which ResampleLanczos3 checks. The first and last positions of
  // the two sides coincide: from 5 to 3 the scale is 2 / 4 = 0.5 and the centres are 0, 2 and 4. A
  // side of 1 would make that scale zero or a division by zero, hence the plain ratio.
  std::vector<std::vector<Contributor>> result(static_cast<size_t>(target_size));
  // Target units per source unit.
  const double scale = (source_size == 1 || target_size == 1)
                           ? static_cast<double>(target_size) / source_size
                           : static_cast<double>(target_size - 1) / (source_size - 1);
  // Shrinking widens the window along with the step between centres: at scale 0.5 it reaches 6
  // source pixels each way.
  const double radius = scale < 1 ? 3 / scale : 3;
  for (int i = 0; i < target_size; ++i) {
    auto& list = result[static_cast<size_t>(i)];
    const double center = i / scale;
    const int left = static_cast<int>(std::floor(center - radius));
    const int right = static_cast<int>(std::ceil(center + radius));
    int sum = 0;
    for (int j = left; j <= right; ++j) {
      // The extra factor offsets the larger number of samples, so the weights still add up to
      // about 1.
      const double weight = scale < 1 ? Lanczos3((center - j) * scale) * scale : Lanczos3(center - j);
      const int w = static_cast<int>(std::lround(weight * 256));
      if (w == 0) continue;
      int n = j;
      // Positions outside the source are mirrored. In a source of 10, -1 reads pixel 1 and 10
      // reads 20 - 10 - 1 = 9, so one pixel can appear in the list more than once.
      if (n < 0) n = -n;
      if (n >= source_size) n = 2 * source_size - n - 1;
      n = std::clamp(n, 0, source_size - 1);  // sources narrower than the window
      list.push_back({n, w});
      sum += w;
    }
    // At scales below 1/512 each weight rounds to 0 and the list stays empty. The nearest pixel
    // then stands in, and the residue step raises its 0 to 256; max_element also needs at least
    // one entry to point at.
    if (list.empty()) list.push_back({std::clamp(static_cast<int>(std::lround(center)), 0, source_size - 1), 0});
    // The rounding residue goes to the largest weight, so a constant image
    // stays constant.
    auto largest = std::max_element(list.begin(), list.end(),
                                     [](const Contributor& a, const Contributor& b) { return a.weight < b.weight; });
    largest->weight += 256 - sum;
  }
  return result;
}

// Adding 128 rounds to nearest: 25728 is 100.5 x 256 and gives 101. The filter's negative weights
// can take a sum below 0 or past 255 x 256, hence the clamp.
inline uint8_t Channel8(int32_t sum) { return static_cast<uint8_t>(std::clamp((sum + 128) >> 8, 0, 255)); }

// sums[i] += row[i] x weight over n bytes: the hot loop of both passes,
// built for wide vector units too and chosen at load time.
QVD_WIDE_VECTORS void AccumulateRow(int32_t* __restrict sums, const uint8_t* __restrict row, size_t n,
                                                                       int32_t weight) {
  for (size_t i = 0; i < n; ++i) sums[i] += row[i] * weight;
}

QVD_WIDE_VECTORS void StoreRow(uint8_t* __restrict out, const int32_t* __restrict sums, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = Channel8(sums[i]);
}

// One pass over the rows of `in` (lines x bytes): target line t is the
// weighted sum of the lines its contributors name.
void ResamplePass(const std::vector<uint8_t>& in, size_t bytes, const std::vector<std::vector<Contributor>>& lines,
                  std::vector<uint8_t>& out) {
  out.resize(lines.size() * bytes);
  thread_local std::vector<int32_t> sums;
  sums.resize(bytes);
  for (size_t t = 0; t < lines.size(); ++t) {
    // The buffer is shared by all target lines and by later calls on this thread, so old sums must
    // go first.
    std::fill(sums.begin(), sums.end(), 0);
    for (const Contributor& c : lines[t]) AccumulateRow(sums.data(), &in[static_cast<size_t>(c.pixel) * bytes], bytes, c.weight);
    StoreRow(&out[t * bytes], sums.data(), bytes);
  }
}

// Quads of a width x height image, columns become rows.
void Transpose(const uint8_t* in, int width, int height, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const auto* src = reinterpret_cast<const uint32_t*>(in);
  auto* dst = reinterpret_cast<uint32_t*>(out.data());
  constexpr int kBlock = 32;  // tiles keep both sides in the cache
  for (int y0 = 0; y0 < height; y0 += kBlock) {
    for (int x0 = 0; x0 < width; x0 += kBlock) {
      for (int y = y0; y < std::min(height, y0 + kBlock); ++y) {
        for (int x = x0; x < std::min(width, x0 + kBlock); ++x) {
          // In an image 3 wide and 2 high, pixel (2, 0) moves from index 2 to 2 x 2 + 0 = 4.
          dst[static_cast<size_t>(x) * static_cast<size_t>(height) + static_cast<size_t>(y)] =
              src[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        }
      }
    }
  }
}

}  // namespace

// Horizontal pass, then vertical. Each pass sums weight x channel in 32
// bits and rounds the 1/256ths back to a byte, clamped. The horizontal pass
// runs on the transposed image, so that both passes sum whole lines along
// memory.
void ResampleLanczos3(const TRGBColors& source, int source_width, int source_height, TRGBColors& dest,
                      int dest_width, int dest_height) {
  // Sized before the early return, so a caller gets an array of the requested size even when the
  // source is empty. The caller guarantees that `source` holds source_width x source_height quads.
  dest.resize(static_cast<size_t>(std::max(0, dest_width)) * static_cast<size_t>(std::max(0, dest_height)));
  if (source_width <= 0 || source_height <= 0 || dest_width <= 0 || dest_height <= 0) return;
  static_assert(sizeof(TRGBQuad) == sizeof(uint32_t));
  // Scratch buffers kept per thread: resampling again allocates nothing.
  thread_local std::vector<uint8_t> columns, middle_columns, middle, result;
  // Going from 4 x 3 to 2 x 5 (width x height), `columns` has 4 lines of 3 quads, `middle_columns`
  // 2 of 3, `middle` 3 of 2 and `result` 5 of 2. The line length given to each pass has to match
  // these shapes, because the buffers are plain bytes.
  Transpose(reinterpret_cast<const uint8_t*>(source.data()), source_width, source_height, columns);
  ResamplePass(columns, static_cast<size_t>(source_height) * 4, Contributions(source_width, dest_width),
               middle_columns);
  Transpose(middle_columns.data(), source_height, dest_width, middle);
  ResamplePass(middle, static_cast<size_t>(dest_width) * 4, Contributions(source_height, dest_height), result);
  std::memcpy(dest.data(), result.data(), dest.size() * 4);
}

void cxStretchBitmapSmoothly(TBitmap* source, TBitmap* dest, bool force) {
  if (source == nullptr || dest == nullptr || source->Empty() || dest->Empty()) return;
  // Outside Win9X the context's own halftone stretch does the work unless `force` asks for the
  // filter here.
  if (!force && !OSVersionFlags().IsWin9X) {
    DeviceContext* dc = dest->Canvas()->Handle();
    const int saved = dc->SetStretchBltMode(gui::HALFTONE);
    dc->StretchBlt(0, 0, dest->Width(), dest->Height(), source->Canvas()->Handle(), 0, 0, source->Width(),
                   source->Height(), gui::SRCCOPY);
    dc->SetStretchBltMode(saved);
    return;
  }
  thread_local TRGBColors in, out;
  GetBitmapBits(source, in, true);
  ResampleLanczos3(in, source->Width(), source->Height(), out, dest->Width(), dest->Height());
  SetBitmapBits(dest, out, true);
}

// ---- rotation ----

void cxRotateBitmap(TBitmap* bitmap, TcxRotationAngle angle, bool flip) {
  if (bitmap == nullptr || bitmap->Empty() || (angle == TcxRotationAngle::ra0 && !flip)) return;
  TRGBColors in;
  if (!GetBitmapBits(bitmap, in, true)) return;
  const int w = bitmap->Width();
  const int h = bitmap->Height();
  const bool turn = angle == TcxRotationAngle::raPlus90 || angle == TcxRotationAngle::raMinus90;
  const int nw = turn ? h : w;
  const int nh = turn ? w : h;
  TRGBColors out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int tx = x, ty = y;
      switch (angle) {
        case TcxRotationAngle::raPlus90:  // counter-clockwise
          // With w = 3 the top row's last pixel, x = 2, lands at (0, 0) and its first at (0, 2).
          tx = y;
          ty = w - 1 - x;
          break;
        case TcxRotationAngle::raMinus90:  // clockwise
          tx = h - 1 - y;
          ty = x;
          break;
        case TcxRotationAngle::ra180:
          tx = w - 1 - x;
          ty = h - 1 - y;
          break;
        default:
          break;
      }
      // Mirrors after the turn, hence the new width. Combined with ra180 the two horizontal
      // mirrors cancel, leaving a vertical one.
      if (flip) tx = nw - 1 - tx;
      out[static_cast<size_t>(ty) * static_cast<size_t>(nw) + static_cast<size_t>(tx)] =
          in[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    }
  }
  // Must come before the write. SetBitmapBits compares only the pixel count, which a turn does not
  // change, so with the old shape the rows would be stored at the wrong width without being
  // refused.
  if (turn) bitmap->SetSize(nw, nh);
  SetBitmapBits(bitmap, out, true);
  bitmap->Changed(bitmap);
}

// ---- text ----

namespace {
// A negative length means the whole text, and a length past the end is cut to it. The length
// counts bytes of the string, and the view is valid only while `text` lives.
std::string_view Part(const std::string& text, int length) {
  std::string_view v(text);
  if (length >= 0 && static_cast<size_t>(length) < v.size()) v = v.substr(0, static_cast<size_t>(length));
  return v;
}
}  // namespace

bool cxGetTextExtentPoint32(DeviceContext* dc, const std::string& text, TSize& size, int length) {
  return dc->GetTextExtentPoint32(Part(text, length), &size);
}

int cxDrawText(DeviceContext* dc, const std::string& text, TRect& r, uint32_t format, TColor text_color, int bk_mode,
               int length) {
  // Saved so that the background mode and text colour set here do not outlast the call; -1 in
  // RestoreDC means the state saved last.
  dc->SaveDC();
  dc->SetBkMode(bk_mode);
  if (text_color != gui::clDefault) dc->SetTextColor(gui::ColorToRGB(text_color));
  const int result = dc->DrawText(Part(text, length), &r, format);
  dc->RestoreDC(-1);
  return result;
}

bool cxExtTextOut(DeviceContext* dc, const std::string& text, const TPoint& p, uint32_t options, const TRect* r,
                  int length) {
  return dc->ExtTextOut(p.X, p.Y, options, r, Part(text, length));
}

void cxDrawRotatedText(TcxCanvas* canvas, const std::string& text, const TRect& r, TcxRotationAngle angle,
                       TColor color, int flags) {
  // The unrotated case draws on the canvas itself and leaves its font colour and brush style
  // changed.
  if (angle == TcxRotationAngle::ra0) {
    canvas->Font()->SetColor(color);
    canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
    canvas->DrawText(text, r, flags);
    return;
  }
  if (gui::IsRectEmpty(r)) return;
  // Text is drawn horizontally and turned together with its background. The copied area is first
  // turned the opposite way, so the final turn puts the background back as it was. For an area 20
  // wide and 100 high the text gets a bitmap 100 x 20, which then turns back to 20 x 100.
  std::unique_ptr<TcxBitmap32> bitmap = CopyBitmapFromDC(canvas->Handle(), r);
  const TcxRotationAngle reverse = angle == TcxRotationAngle::raPlus90    ? TcxRotationAngle::raMinus90
                                   : angle == TcxRotationAngle::raMinus90 ? TcxRotationAngle::raPlus90
                                                                          : angle;
  cxRotateBitmap(bitmap.get(), reverse);
  TcxCanvas* text_canvas = bitmap->cxCanvas();
  text_canvas->Font()->Assign(canvas->Font());
  text_canvas->Font()->SetColor(color);
  text_canvas->Brush()->SetStyle(gui::TBrushStyle::bsClear);
  text_canvas->DrawText(text, bitmap->ClientRect(), flags);
  cxRotateBitmap(bitmap.get(), angle);
  cxBitBlt(canvas->Handle(), bitmap->Canvas()->Handle(), r, {0, 0}, gui::SRCCOPY);
}

bool IsFarEastCharsetText(uint8_t charset, std::u16string_view text) {
  if (charset == gui::DEFAULT_CHARSET) charset = gui::ANSI_CHARSET;  // the system's default charset
  if (charset != 134 && charset != 136 && charset != 178) return false;
  // Only the first character is examined, and an empty text counts as a match.
  return text.empty() || text[0] >= 128;
}

bool IsFarEastCharsetText(uint8_t charset, const std::string& text) {
  if (charset == gui::DEFAULT_CHARSET) charset = gui::ANSI_CHARSET;
  if (charset != 134 && charset != 136 && charset != 178) return false;
  // The cast matters where char is signed: a byte of 0xE4 would be negative there and fail the
  // comparison.
  return text.empty() || static_cast<uint8_t>(text[0]) >= 128;
}

// ---- windows ----

void cxInvalidateRect(QWidget* window, const TRect& r, bool) {
  // update() queues a repaint for the event loop rather than painting at once; the bool is
  // ignored.
  if (window != nullptr) window->update(QRect(r.Left, r.Top, r.Width(), r.Height()));
}

void cxInvalidateRect(QWidget* window, bool) {
  if (window != nullptr) window->update();
}

// Without an override cursor the arrow is assumed, not the cursor of the widget under the pointer.
// A cursor with a built-in shape returns without a mask, and GetCursorSize answers a null mask
// with the default size.
CursorShape CurrentCursorShape() {
  CursorShape shape;
  const QCursor* override_cursor = QGuiApplication::overrideCursor();
  const QCursor cursor = override_cursor != nullptr ? *override_cursor : QCursor(Qt::ArrowCursor);
  shape.hot_spot = {cursor.hotSpot().x(), cursor.hotSpot().y()};
  if (cursor.shape() != Qt::BitmapCursor) return shape;
  if (!cursor.pixmap().isNull()) {
    // A colour cursor: its AND mask is where the image is transparent.
    const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    shape.has_color = true;
    shape.mask = QImage(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        shape.mask.setPixel(x, y, qAlpha(image.pixel(x, y)) == 0 ? 0xFFFFFFFFu : 0xFF000000u);
      }
    }
    return shape;
  }
  // A monochrome cursor: Qt's bitmap (1: black) and mask (1: drawn) give
  // the AND half (transparent where not drawn) and the XOR half (white where
  // drawn and not black).
  const QImage bits = cursor.bitmap().toImage().convertToFormat(QImage::Format_Mono);
  const QImage drawn = cursor.mask().toImage().convertToFormat(QImage::Format_Mono);
  const int w = bits.width(), h = bits.height();
  shape.mask = QImage(w, 2 * h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool visible = drawn.pixelIndex(x, y) != 0;
      const bool black = bits.pixelIndex(x, y) != 0;
      shape.mask.setPixel(x, y, visible ? 0xFF000000u : 0xFFFFFFFFu);
      // A drawn black pixel is black in both halves, a drawn white one black above and white
      // below, and an undrawn one white above and black below.
      shape.mask.setPixel(x, h + y, visible && !black ? 0xFFFFFFFFu : 0xFF000000u);
    }
  }
  return shape;
}

// The width is the fixed metric; the height is measured from the hot spot down to the lowest row
// with something drawn. With a hot spot at row 4 and row 19 the lowest, cy is 19 + 1 - 4 = 16.
TSize GetCursorSize(const CursorShape& shape) {
  TSize size{kSystemMetricCursor, kSystemMetricCursor};
  if (shape.mask.isNull()) return size;
  const int rows = shape.has_color ? shape.mask.height() : shape.mask.height() / 2;
  auto row_has = [&](int y, bool want_black) {
    for (int x = 0; x < shape.mask.width(); ++x) {
      const bool white = (shape.mask.pixel(x, y) & 0x00FFFFFFu) == 0x00FFFFFFu;
      if (white != want_black) return true;
    }
    return false;
  };
  int lowest = -1;
  for (int y = rows - 1; y >= 0 && lowest < 0; --y) {
    if (row_has(y, /*want_black=*/true)) lowest = y;  // a 0 bit: not transparent
  }
  // White in both halves inverts the screen beneath, so a cursor made of such pixels alone is
  // visible though its AND half has no black.
  if (lowest < 0 && !shape.has_color) {
    for (int y = rows - 1; y >= 0 && lowest < 0; --y) {
      if (row_has(rows + y, /*want_black=*/false)) lowest = y;  // a 1 bit of the XOR half
    }
  }
  size.cy = lowest + 1 - shape.hot_spot.Y;
  return size;
}

TSize GetCursorSize() { return GetCursorSize(CurrentCursorShape()); }

}  // namespace ui::core
