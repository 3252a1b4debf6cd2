// The one entry point that starts and stops the UI library's units (and the
// drawing surface below them) in dependency order: the executable's main
// and every test main call it, nothing runs from static initialisers. Each
// unit guards its own work by a counter, so nested starts are harmless; a
// library above this one (the editors) calls StartUnits first in its own
// entry point and StopUnits last.
//
// Order: drawing surface, class unit (operating-system flags; translation
// state at its end; the resource-string repository at its end), the four
// string tables (data controller, library, editors, filter), geometry
// (TcxRect's class registration, the composition binding), graphics (the
// shared screen canvas, system brushes, the cached alpha bitmaps, the
// class registration of the bitmaps), the GDI+ binding and PNG pictures
// (registered for "PNG"), text drawing (its pattern brushes),
// the theme binding and the theme manager, the Office 11 colours (the
// gradient entry, the first palette), the painters (the extended painters
// list, the page patterns and their system-colour notifier) and the
// look-and-feel settings (the root look-and-feel). Shut-down runs the
// reverse order.
#pragma once

namespace ui::core {

void StartUnits();
void StopUnits();

// Starts the units for its lifetime.
class UnitsScope {
 public:
  UnitsScope() { StartUnits(); }
  ~UnitsScope() { StopUnits(); }
  UnitsScope(const UnitsScope&) = delete;
  UnitsScope& operator=(const UnitsScope&) = delete;
};

}  // namespace ui::core
