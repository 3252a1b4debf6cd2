// Relays of the cursor's events to the statement's callbacks.
#include "engine/sql/execute/table_operation_events.h"

#include <string>

namespace engine {

// The hooks are copied into saved_ before the body replaces any of them. An event whose bit is not
// set keeps its previous hook: events = 10 replaces stepped progress (2) and log (8) only. The
// lambdas capture nothing, so the owner reaches them through Data.
TOperationEvents::TOperationEvents(TDataCursor& cursor, TQueryOwner& owner, uint8_t events)
    : cursor_(cursor), saved_(cursor.Hooks) {
  if ((events & kRelayProgress) != 0) {
    cursor.Hooks.Progress.Routine = [](void* data, uint8_t percent) {
      static_cast<TQueryOwner*>(data)->ReportProgress(percent);
    };
    cursor.Hooks.Progress.Data = &owner;
  }
  if ((events & kRelaySteppedProgress) != 0) {
    cursor.Hooks.SteppedProgress.Routine = [](void* data, const std::string& step, uint8_t percent) {
      static_cast<TQueryOwner*>(data)->ReportSteppedProgress(step, percent);
    };
    cursor.Hooks.SteppedProgress.Data = &owner;
  }
  if ((events & kRelayDataLost) != 0 && owner.AnswersDataLost()) {
    cursor.Hooks.DataLost.Routine = [](void* data, TDataLossCause cause, const std::string& text, bool& go_on,
                                       bool& stop_asking) {
      static_cast<TQueryOwner*>(data)->ReportDataLost(static_cast<uint8_t>(cause), text, go_on, stop_asking);
    };
    cursor.Hooks.DataLost.Data = &owner;
  }
  if ((events & kRelayLog) != 0) {
    cursor.Hooks.LogMessage.Routine = [](void* data, const std::string& text) {
      static_cast<TQueryOwner*>(data)->ReportLog(text);
    };
    cursor.Hooks.LogMessage.Data = &owner;
  }
}

// Puts the whole set of hooks back, so changes made to them in the meantime are lost too. Objects
// nested on one cursor must therefore end in reverse order.
TOperationEvents::~TOperationEvents() { cursor_.Hooks = saved_; }

}  // namespace engine
