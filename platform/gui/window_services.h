// Window services of the GUI thread: the cursor position and the key and
// button state (tests may set both), one table of system metrics, the
// screen's cursor table and current cursor, and modal loops.
//
// The cursor position is Qt's unless a test set one (SetCursorPosOverride);
// the key state is the one the control adapter records from Qt's events,
// and tests set it directly. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QCursor>

#include "platform/gui/geometry.h"

namespace platform::gui {

// System metrics (the indices of the classic table).
enum : int {
  SM_CXVSCROLL = 2,
  SM_CYHSCROLL = 3,
  SM_CYVTHUMB = 9,
  SM_CXHTHUMB = 10,
  SM_CXDOUBLECLK = 36,
  SM_CXDRAG = 68,
  SM_CYDRAG = 69,
};
// Scroll-bar sizes 17, thumbs 17, drag rectangle 4: the classic values;
// an unknown index gives 0.
int GetSystemMetrics(int index);
void SetSystemMetric(int index, int value);  // tests and settings changes
void ResetSystemMetrics();

uint32_t GetDoubleClickTime();            // 500 ms
uint32_t GetWheelScrollLines();           // 3 lines a notch
void SetWheelScrollLines(uint32_t lines);  // tests
// The class library's mouse drag threshold (pixels; 5).
int MouseDragThreshold();
inline constexpr int kWheelDelta = 120;

// The cursor position in screen coordinates.
TPoint GetCursorPos();
void SetCursorPos(TPoint p);  // moves the test cursor (or Qt's)
// While set, GetCursorPos answers the override and SetCursorPos moves it.
void SetCursorPosOverride(std::optional<TPoint> p);

// Key state: bit 15 set while the virtual key is down.
int16_t GetAsyncKeyState(int vk);
int16_t GetKeyState(int vk);
void SetKeyDown(int vk, bool down);
void ClearKeyState();

// The screen's cursor table: crDefault 0, crArrow -2, crCross -3, crIBeam
// -4, crSizeNESW -6, crSizeNS -7, crSizeNWSE -8, crSizeWE -9, crUpArrow -10,
// crHourGlass -11, crDrag -12, crNoDrop -13, crHSplit -14, crVSplit -15,
// crMultiDrag -16, crSQLWait -17, crNo -18, crAppStart -19, crHelp -20,
// crHandPoint -21, crSizeAll -22 map to Qt's shapes; other indices are
// installed by the library. An unknown index gives the arrow.
using TCursor = int16_t;
enum : TCursor { crDefault = 0, crArrow = -2, crDrag = -12, crNoDrop = -13, crHandPoint = -21, crSizeAll = -22 };
void SetScreenCursorShape(TCursor index, const QCursor& cursor);
bool HasScreenCursor(TCursor index);
QCursor ScreenCursorShape(TCursor index);
// The screen cursor: crDefault lets each control show its own; any other
// value overrides them (an application override cursor).
TCursor ScreenCursor();
void SetScreenCursor(TCursor cursor);

// Runs a nested event loop until `done` answers true (checked after each
// batch of events and on every call of WakeModalLoop).
void RunModalLoop(const std::function<bool()>& done);
void WakeModalLoop();

}  // namespace platform::gui
