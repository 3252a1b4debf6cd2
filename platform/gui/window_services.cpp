/*
 * Answers for metrics, cursor and keys from file-local state that the setters change, and runs
 * nested modal loops. Metrics, cursor shapes and the cursor position fall back to a built-in
 * default, the arrow or Qt when nothing is stored, while key state is purely what SetKeyDown
 * recorded. None of this state is locked, so the calls belong on one thread.
 */
#include "platform/gui/window_services.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <array>
#include <map>

namespace platform::gui {

namespace {

// Holds only values set explicitly; defaults stay in DefaultMetric, so clearing the map restores
// them. After SetSystemMetric(SM_CXDRAG, 9) the answer is 9, and 4 again after a reset.
std::map<int, int>& Metrics() {
  static std::map<int, int> metrics;
  return metrics;
}
int DefaultMetric(int index) {
  switch (index) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
      return 17;
    case SM_CXDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    default:
      return 0;
  }
}

uint32_t wheel_lines = 3;
std::optional<TPoint> cursor_override;
std::array<bool, 256> keys{};
TCursor screen_cursor = crDefault;

// Built on first use, not during static initialization, when no QApplication exists yet for
// QCursor.
std::map<TCursor, QCursor>& CursorTable() {
  static std::map<TCursor, QCursor> table = {
      {crDefault, QCursor(Qt::ArrowCursor)},   {crArrow, QCursor(Qt::ArrowCursor)},
      {-3, QCursor(Qt::CrossCursor)},          {-4, QCursor(Qt::IBeamCursor)},
      {-6, QCursor(Qt::SizeBDiagCursor)},      {-7, QCursor(Qt::SizeVerCursor)},
      {-8, QCursor(Qt::SizeFDiagCursor)},      {-9, QCursor(Qt::SizeHorCursor)},
      {-10, QCursor(Qt::UpArrowCursor)},       {-11, QCursor(Qt::WaitCursor)},
      {crDrag, QCursor(Qt::DragMoveCursor)},   {crNoDrop, QCursor(Qt::ForbiddenCursor)},
      {-14, QCursor(Qt::SplitHCursor)},        {-15, QCursor(Qt::SplitVCursor)},
      {-16, QCursor(Qt::DragCopyCursor)},      {-17, QCursor(Qt::WaitCursor)},
      {-18, QCursor(Qt::ForbiddenCursor)},     {-19, QCursor(Qt::BusyCursor)},
      {-20, QCursor(Qt::WhatsThisCursor)},     {crHandPoint, QCursor(Qt::PointingHandCursor)},
      {crSizeAll, QCursor(Qt::SizeAllCursor)},
  };
  return table;
}

// The innermost running loop; null outside RunModalLoop.
QEventLoop* modal_loop = nullptr;

}  // namespace

int GetSystemMetrics(int index) {
  // A stored 0 counts as a value, and a lookup adds no entry.
  auto it = Metrics().find(index);
  return it != Metrics().end() ? it->second : DefaultMetric(index);
}
void SetSystemMetric(int index, int value) { Metrics()[index] = value; }
void ResetSystemMetrics() { Metrics().clear(); }

uint32_t GetDoubleClickTime() { return 500; }
uint32_t GetWheelScrollLines() { return wheel_lines; }
void SetWheelScrollLines(uint32_t lines) { wheel_lines = lines; }
int MouseDragThreshold() { return 5; }

TPoint GetCursorPos() {
  if (cursor_override) return *cursor_override;
  const QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}
void SetCursorPos(TPoint p) {
  if (cursor_override) {
    cursor_override = p;
    return;
  }
  QCursor::setPos(p.X, p.Y);
}
void SetCursorPosOverride(std::optional<TPoint> p) { cursor_override = p; }

int16_t GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  // As int16_t, 0x8000 is -32768, so a pressed key reads as negative.
  return keys[static_cast<size_t>(vk)] ? static_cast<int16_t>(0x8000) : 0;
}
int16_t GetKeyState(int vk) { return GetAsyncKeyState(vk); }
void SetKeyDown(int vk, bool down) {
  if (vk >= 0 && vk <= 255) keys[static_cast<size_t>(vk)] = down;
}
void ClearKeyState() { keys.fill(false); }

void SetScreenCursorShape(TCursor index, const QCursor& cursor) { CursorTable()[index] = cursor; }
bool HasScreenCursor(TCursor index) { return CursorTable().count(index) != 0; }
QCursor ScreenCursorShape(TCursor index) {
  auto it = CursorTable().find(index);
  return it != CursorTable().end() ? it->second : QCursor(Qt::ArrowCursor);
}
TCursor ScreenCursor() { return screen_cursor; }
void SetScreenCursor(TCursor cursor) {
  if (cursor == screen_cursor) return;
  const bool had = screen_cursor != crDefault;
  screen_cursor = cursor;
  // The index is already recorded, so ScreenCursor answers it even without an application.
  if (QApplication::instance() == nullptr) return;
  // Qt stacks override cursors: popping the old one before pushing the next keeps at most one from
  // here, so crDefault uncovers the controls' own cursors.
  if (had) QApplication::restoreOverrideCursor();
  if (cursor != crDefault) QApplication::setOverrideCursor(ScreenCursorShape(cursor));
}

void RunModalLoop(const std::function<bool()>& done) {
  // The timer and the loop condition call done too, so it must bear repeated calls; if true here,
  // no events are processed.
  if (done()) return;
  QEventLoop loop;
  // Saved so that WakeModalLoop reaches the enclosing loop again once this one ends.
  QEventLoop* outer = modal_loop;
  modal_loop = &loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  poll.start(5);
  while (!done()) {
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  modal_loop = outer;
}
void WakeModalLoop() {
  if (modal_loop != nullptr) modal_loop->wakeUp();
}

}  // namespace platform::gui
