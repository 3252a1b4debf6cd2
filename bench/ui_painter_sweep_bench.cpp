// Every drawing operation of every look once on a 32 by 32 canvas:
// BM_PainterSweep/<operation>/<look> with looks 0 standard, 1 flat, 2
// ultra-flat, 3 Office 11, 4 Windows XP (its classic fall-back here) and
// 5 the base painter, the floor for the same operation in the same run
// (aim: no look above 3x the base). The clip region is cleared before
// each drawing, as some operations exclude what they drew.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/ui_bench_support.h"
#include "platform/gui/canvas.h"
#include "ui/core/painters.h"

namespace {

namespace gui = platform::gui;
using namespace ui::core;

using Op = std::function<void(const TcxCustomLookAndFeelPainter*, TcxCanvas*)>;

// Covers the whole bitmap that RunOperation creates, so the two sizes have to change together.
// kText is the same area drawn in by 2 on each side, 28 by 28.
const TRect kR{0, 0, 32, 32};
const TRect kText{2, 2, 30, 30};

// The table behind the sweep: each entry pairs a name with a call that any painter can run. The
// name becomes the middle part of the benchmark's name, so it should stay unique. The lambdas
// capture nothing; they use only their two arguments and constants, so one entry can serve all
// looks.
std::vector<std::pair<std::string, Op>> Operations() {
  using P = const TcxCustomLookAndFeelPainter*;
  using C = TcxCanvas*;
  // Has to remain a const initialised with a constant. Only then can the lambdas below, which have
  // empty capture lists, read its value although it is a local of this function.
  const TColor D = gui::clDefault;
  return {
      {"DropDownArrow", [](P p, C c) { p->DrawDropDownArrow(c, kR, gui::clBtnText); }},
      {"ScrollArrow", [](P p, C c) { p->DrawScrollArrow(c, kR, true, adDown, cxbsHot); }},
      {"ButtonBackground", [](P p, C c) { p->DrawButtonBackground(c, kR, cxbsNormal); }},
      {"PlainButton", [](P p, C c) { p->DrawPlainButton(c, kR, cxbsHot, 3, 1, gui::clBtnShadow); }},
      {"ButtonGroupBorder", [](P p, C c) { p->DrawButtonGroupBorder(c, kR, false, true); }},
      {"ExpandButton", [](P p, C c) { p->DrawExpandButton(c, {10, 10, 22, 22}, false, D); }},
      {"ChevronButton", [](P p, C c) { p->DrawChevronButton(c, kR, cxbsNormal, true); }},
      {"GroupExpandButton", [](P p, C c) { p->DrawGroupExpandButton(c, kR, false, cxbsHot); }},
      {"SmallExpandButton", [](P p, C c) { p->DrawSmallExpandButton(c, {10, 10, 19, 19}, true, gui::clBtnShadow, D); }},
      {"Check", [](P p, C c) { p->DrawCheck(c, kR, cxbsNormal, true, gui::clBtnText); }},
      {"CheckBox", [](P p, C c) { p->DrawCheckBox(c, kR, cxbsHot, cbsChecked); }},
      {"CheckButton2", [](P p, C c) { p->DrawCheckButton2(c, kR, cxbsNormal, false); }},
      {"RadioButton", [](P p, C c) { p->DrawRadioButton(c, 4, 4, cxbsNormal, true, false, D, false); }},
      {"CloseButton", [](P p, C c) { p->DrawCloseButton(c, kR, cxbsPressed); }},
      {"DropDownButton", [](P p, C c) { p->DrawDropDownButton(c, kR, cxbsNormal, false); }},
      {"SideButtonWithText",
       [](P p, C c) { p->DrawSideButtonWithText(c, kR, true, cxbsNormal, "", {}, {12, 12, 19, 19}); }},
      {"Tab", [](P p, C c) { p->DrawTab(c, kR, kText, "", cxbsNormal, false, nullptr, D); }},
      {"TabBorder", [](P p, C c) { p->DrawTabBorder(c, {0, 0, 2, 32}, bLeft, cxBordersAll, false); }},
      {"TabsPane", [](P p, C c) { p->DrawTabsPane(c, kR, cxBordersAll); }},
      {"ProgressBar", [](P p, C c) { p->DrawProgressBar(c, kR, {1, 1, 16, 31}, {}, false); }},
      {"ProgressBarBorder", [](P p, C c) { p->DrawProgressBarBorder(c, kR); }},
      {"SizeGrip", [](P p, C c) { p->DrawSizeGrip(c, kR, gui::clBtnFace); }},
      {"ToolBarButton", [](P p, C c) { p->DrawToolBarButton(c, kR, cxbsHot); }},
      {"Separator", [](P p, C c) { p->DrawSeparator(c, kR, true); }},
      {"EtchedSeparator", [](P p, C c) { p->DrawEtchedSeparator(c, kR, true, {}); }},
      {"RaisedBackground",
       [](P p, C c) {
         // kR is const and shared with the other operations, so the call gets its own rectangle
         // that it may change. It is copied afresh in each pass, which keeps every pass the same.
         TRect r = kR;
         p->DrawRaisedBackground(c, r);
       }},
      {"VerticalText", [](P p, C c) { p->DrawVerticalText(c, true, true, "Ab", kText, 0, kR, D); }},
      {"GroupBoxFrame", [](P p, C c) { p->DrawGroupBoxFrame(c, kR, false, 0, cxBordersAll); }},
      {"GroupBoxBackground", [](P p, C c) { p->DrawGroupBoxBackground(c, kR, 0); }},
      {"ShadedBackground", [](P p, C c) { p->DrawShadedBackground(c, nullptr, kR, gui::clBtnFace, D); }},
      {"Splitter", [](P p, C c) { p->DrawSplitter(c, kR, 0, 0, true); }},
      {"Element9", [](P p, C c) { p->DrawElement9(c, kR); }},
      {"Element10", [](P p, C c) { p->DrawElement10(c, kR); }},
      {"Element11", [](P p, C c) { p->DrawElement11(c, kR, {0, 0, 4, 4}, 0, true); }},
      {"Clock", [](P p, C c) { p->DrawClock(c, kR, 0.3, gui::clWindow); }},
      {"Content",
       [](P p, C c) {
         p->DrawContent(c, kR, kText, cxbsNormal, phaLeft, pvaTop, false, false, "", nullptr, gui::clWindowText,
                        gui::clWindow, {}, false);
       }},
      {"HeaderEx",
       [](P p, C c) {
         // The three full header operations differ in state: hot here, normal in Header and
         // pressed in HeaderSection. Together they take the looks through all three.
         p->DrawHeaderEx(c, kR, kText, bLeft, cxBordersAll, cxbsHot, phaLeft, pvaTop, false, false, "", nullptr,
                         gui::clBtnText, gui::clBtnFace, {}, false, false);
       }},
      {"Header",
       [](P p, C c) {
         p->DrawHeader(c, kR, kText, 0, cxBordersAll, cxbsNormal, phaLeft, pvaTop, false, false, "", nullptr,
                       gui::clBtnText, gui::clBtnFace);
       }},
      {"HeaderBorder", [](P p, C c) { p->DrawHeaderBorder(c, kR, bLeft | bRight, cxBordersAll); }},
      {"HeaderSection",
       [](P p, C c) {
         p->DrawHeaderSection(c, kR, kText, 0, cxBordersAll, cxbsPressed, phaLeft, pvaTop, false, false, "", nullptr,
                              gui::clBtnText, gui::clBtnFace);
       }},
      {"SortingMark", [](P p, C c) { p->DrawSortingMark(c, kR, true); }},
      {"ScrollArrowsHeader", [](P p, C c) { p->DrawScrollArrowsHeader(c, kR, "", 0, {}, 3, 4); }},
      {"IndicatorItemEx", [](P p, C c) { p->DrawIndicatorItemEx(c, kR, 1, gui::clBtnFace); }},
      {"Panel",
       [](P p, C c) {
         p->DrawPanel(c, kR, phaLeft, pvaTop, false, "", nullptr, gui::clWindowText, gui::clBtnFace);
       }},
      {"PanelFrame", [](P p, C c) { p->DrawPanelFrame(c, kR); }},
      {"PanelFrameWithLine", [](P p, C c) { p->DrawPanelFrameWithLine(c, kR, cxBordersAll); }},
  };
}

// Times one operation for one look. The bitmap, canvas and painter are made before the loop, so
// only the drawing and the clip reset are measured. The look number goes to LookPainter, and the
// application is ensured first because registration happens before main.
void RunOperation(benchmark::State& state, const Op& op, int look) {
  bench::EnsureApplication();
  gui::TBitmap bitmap(32, 32);
  bitmap.SetPixelFormat(gui::TPixelFormat::pf32bit);
  TcxCanvas canvas(bitmap.Canvas());
  const TcxCustomLookAndFeelPainter* painter = bench::LookPainter(look);
  // Fetched once, so that the clip reset in the loop and the flush after it act on the context of
  // the canvas being drawn to.
  gui::DeviceContext* dc = canvas.Handle();
  for (auto _ : state) {
    // This reset is timed, but for the base painter as well as for the looks, so it weighs on both
    // sides of the comparison.
    dc->SelectClipRgn(nullptr);
    op(painter, &canvas);
    // Makes the compiler assume that memory is read here, so the writes of a pass cannot be
    // optimised away.
    benchmark::ClobberMemory();
  }
  // Comes after the loop, so finishing any pending drawing is left out of the time for every look
  // alike.
  dc->Flush();
}

// The initialiser runs before main, as the BENCHMARK macro's registration does, so the whole table
// is known when the runner starts. The variable exists only to trigger it.
const bool registered = [] {
  // Static because the registered lambdas keep pointers to its elements and run long after this
  // initialiser has returned. Being const, the vector cannot reallocate and move them.
  static const auto operations = Operations();
  for (const auto& [name, op] : operations) {
    for (int look = 0; look <= 5; ++look) {
      // A plain pointer is captured because a structured binding such as op cannot be captured by
      // a lambda before C++20. It points at the table's element, since the loop binds by
      // reference.
      const Op* f = &op;
      // The 46 operations and 6 looks make 276 benchmarks. The short minimum time keeps the sweep
      // usable: 276 times 0.02 s is about 5.5 s of measuring, where the usual 0.5 s each would
      // take over two minutes.
      benchmark::RegisterBenchmark(("BM_PainterSweep/" + name + "/" + std::to_string(look)).c_str(),
                                   [f, look](benchmark::State& state) { RunOperation(state, *f, look); })
          ->MinTime(0.02);
    }
  }
  return true;
}();

}  // namespace
