/*
 * Holds the process-wide format settings behind a mutex, with the decimal separator mirrored in an
 * atomic that can be read without the lock. Records fill themselves with locale 0's settings on
 * construction, which also gives the global record its starting values.
 */
#include "engine/foundation/text/format_settings.h"

#include <atomic>
#include <mutex>

#include "engine/foundation/text/locales.h"

namespace engine {

namespace {

struct GlobalSettings {
  std::mutex lock;
  TLocaleSettings settings;
  // Members initialise in declaration order, so this one must stay below settings, whose separator
  // it reads.
  std::atomic<char> decimal_separator{settings.DecimalSeparator};
};

GlobalSettings& Global() {
  static GlobalSettings* global = new GlobalSettings;  // never destroyed: threads may convert during exit
  return *global;
}

}  // namespace

TLocaleSettings::TLocaleSettings() { GetLocaleSettingsFor(0, *this); }

const TLocaleSettings& DefaultFormatSettings() {
  static const TLocaleSettings settings;
  return settings;
}

void GetGlobalFormatSettings(TLocaleSettings& settings) {
  GlobalSettings& global = Global();
  std::lock_guard<std::mutex> hold(global.lock);
  settings = global.settings;
}

void SetGlobalFormatSettings(const TLocaleSettings& settings) {
  GlobalSettings& global = Global();
  std::lock_guard<std::mutex> hold(global.lock);
  global.settings = settings;
  // Stored while the lock is held, so concurrent setters cannot leave the mirror and the record
  // with different separators.
  global.decimal_separator.store(settings.DecimalSeparator, std::memory_order_relaxed);
}

char GlobalDecimalSeparator() { return Global().decimal_separator.load(std::memory_order_relaxed); }

}  // namespace engine
