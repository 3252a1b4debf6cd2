// The text editor's keys: key-down by editing style, typing with
// incremental search through the lookup items, and stepping the items.
#include "ui/editors/text_edit_keys.h"

#include <algorithm>

#include "ui/editors/flag_scope.h"
#include "ui/editors/text_edit.h"

namespace ui::editors {

namespace pg = platform::gui;

// Turns paging keys and wheel turns into steps through the lookup items, and typed characters into
// completions. Key-down lets the inherited handling go first for most keys, then steps the items,
// collapses a selection or hands the key to the after-key event; key-press searches the items
// before a character is left for the inner box. Both mark a consumed key by setting it to 0, and
// both use the text-editing flag to remember whether the user is working on the text. Calls out
// can destroy the editor, so an alive flag taken beforehand is tested before members are used
// again.
int LookupStepIndex(int start, int count, TcxLookupStep step, int page_size, bool wrap) {
  const int last = count - 1;
  switch (step) {
    case TcxLookupStep::First:
      return 0;
    case TcxLookupStep::Last:
      return last;
    case TcxLookupStep::Next:
      if (start + 1 > last) return wrap ? 0 : start;
      return start + 1;
    case TcxLookupStep::Prior:
      if (start - 1 < 0) return wrap ? last : start;
      return start - 1;
    case TcxLookupStep::PageBack:
      if (wrap && start == 0) return last;
      // Pages overlap by one item: from index 10 with a page size of 8 this gives 3, and
      // PageForward gives 17.
      return std::max(0, start - page_size + 1);
    case TcxLookupStep::PageForward:
      if (wrap && start == last) return 0;
      // With no current item (start -1) a page of 8 lands on index 7; the general formula below
      // would give 6.
      if (start < 0) return std::min(page_size - 1, last);
      return std::min(start + page_size - 1, last);
  }
  return start;
}

// Runs the step as a user change with change events locked, and answers whether the current index
// moved. Moving only the highlight therefore answers False.
bool TcxCustomTextEdit::StepLookupItem(TcxLookupStep step) {
  if (!lookup_data_ || lookup_data_->ItemCount() == 0) return false;
  TcxCustomTextEditProperties* p = ActiveProperties();
  const std::shared_ptr<const bool> alive = AliveFlag();
  const int previous = lookup_data_->CurrentIndex();
  const bool saved_user = UserChange();
  LockChangeEvents(true);
  SetUserChange(true);
  try {
    {
      FlagScope changing(text_changing_);
      LockClick(true);
      // The highlight may be ahead of the current item, so repeated steps continue from it when
      // there is one.
      const int start = lookup_data_->SelectedIndex() != -1 ? lookup_data_->SelectedIndex() : previous;
      const int index = LookupStepIndex(start, lookup_data_->ItemCount(), step, p->GetLookupPageSize(), false);
      // When the list does not follow the text, or DoEditing refuses, only the highlight moves;
      // ApplyHighlightedLookupItem can make it current later, on Enter.
      if ((lookup_data_->ListControl() != nullptr && !p->ListFollowsText()) || !DoEditing()) {
        lookup_data_->SetSelectedIndex(index);
        if (lookup_data_->ListControl() != nullptr) lookup_data_->ListControl()->SetLookupItemIndex(index);
      } else {
        lookup_data_->SetCurrentIndex(index);
      }
      if (*alive) LockClick(false);
    }
    if (*alive && lookup_data_->CurrentIndex() != previous) {
      SetModifiedAfterEnter(true);
      Click();
      // The order matters: validation comes before posting, and it may run code that destroys the
      // editor, hence the second alive test.
      if (*alive && ActiveProperties()->ImmediatePost() && CanPostEditValue() && ValidateEdit(true) && *alive) {
        PostEditValue();
      }
    }
  } catch (...) {
    if (*alive) {
      SetUserChange(saved_user);
      LockChangeEvents(false, false);
    }
    throw;
  }
  // The editor is gone, so its saved state must not be restored; the step counts as a change.
  if (!*alive) return true;
  const bool changed = lookup_data_->CurrentIndex() != previous;
  SetUserChange(saved_user);
  LockChangeEvents(false);
  return changed;
}

bool TcxCustomTextEdit::DoMouseWheel(pg::TShiftState shift, int delta, TPoint mouse_pos) {
  if (TcxCustomEdit::DoMouseWheel(shift, delta, mouse_pos)) return true;
  TcxCustomTextEditProperties* p = ActiveProperties();
  if (p == nullptr || !WheelSelectsLookupItem() || !p->UseLookupData() || !lookup_data_ ||
      lookup_data_->ItemCount() == 0) {
    return false;
  }
  // The wheel turn counts as handled even when the item stays the same, as at either end of the
  // list.
  StepLookupItem(delta < 0 ? TcxLookupStep::Next : TcxLookupStep::Prior);
  return true;
}

void TcxCustomTextEdit::ApplyHighlightedLookupItem() {
  if (!lookup_data_) return;
  const int highlighted = lookup_data_->SelectedIndex();
  // DoEditing is asked last, so no edit is started when there is no highlight or it is already
  // current.
  if (highlighted < 0 || highlighted == lookup_data_->CurrentIndex() || !DoEditing()) return;
  lookup_data_->SetCurrentIndex(highlighted);
}

void TcxCustomTextEdit::DoEditKeyDown(uint16_t& key, pg::TShiftState shift) {
  const uint8_t style = EditingStyle();
  TcxCustomTextEditProperties* p = ActiveProperties();
  // The key is consumed whatever the event handler leaves in it.
  const auto after_key = [&] {
    if (OnAfterKeyDown) OnAfterKeyDown(this, key, shift);
    key = 0;
  };
  // 1. Style 2 leaves the caret keys to the after-key event.
  if (style == 2 && (key == pg::VK_LEFT || key == pg::VK_RIGHT || key == pg::VK_DELETE) &&
      (p->ClearKey() == 0 || ShortCutOf(key, shift) != p->ClearKey()) && !IsClickKey(key, shift)) {
    SetTextEditing(false);
    after_key();
    return;
  }
  // 2. The framework's keys.
  const uint16_t pressed = key;
  const std::shared_ptr<const bool> alive = AliveFlag();
  TcxCustomEdit::DoEditKeyDown(key, shift);
  if (!*alive) return;
  if (pressed == pg::VK_RETURN && text_editing_) {
    ApplyHighlightedLookupItem();
    if (!*alive) return;
    SelectAll();
  }
  if (key == 0) return;
  // 3. What remains, by key.
  switch (key) {
    case pg::VK_PRIOR:
    case pg::VK_NEXT:
    case pg::VK_UP:
    case pg::VK_DOWN:
    case pg::VK_END:
    case pg::VK_HOME: {
      const bool home_end = key == pg::VK_END || key == pg::VK_HOME;
      // Home and End step items only in style 2; in the others they stay unconsumed, and End
      // reaches the check after the switch.
      if (home_end && style != 2) break;
      if (p->UseLookupData() && WheelSelectsLookupItem() && lookup_data_ && lookup_data_->ItemCount() > 0) {
        const bool ctrl = (shift & pg::ssCtrl) != 0;
        TcxLookupStep step = TcxLookupStep::Next;
        switch (key) {
          case pg::VK_HOME:
            step = TcxLookupStep::First;
            break;
          case pg::VK_END:
            step = TcxLookupStep::Last;
            break;
          case pg::VK_UP:
            step = TcxLookupStep::Prior;
            break;
          case pg::VK_PRIOR:
            step = ctrl ? TcxLookupStep::First : TcxLookupStep::PageBack;
            break;
          case pg::VK_NEXT:
            step = ctrl ? TcxLookupStep::Last : TcxLookupStep::PageForward;
            break;
          default:
            break;
        }
        // Cleared before the step, so the key is already consumed if the step destroys the editor,
        // and the after-key event is skipped.
        key = 0;
        StepLookupItem(step);
        if (!*alive) return;
      }
      // The single-line box never takes them.
      if (key != 0 && !home_end) after_key();
      break;
    }
    case pg::VK_LEFT:
    case pg::VK_RIGHT:
      // Without Shift, an arrow collapses the selection to its near edge: for start 2 and length
      // 3, Left puts the caret at 2 and Right at 5.
      if ((shift & pg::ssShift) == 0 && SelLength() > 0) {
        const int start = SelStart();
        SetSelStart(key == pg::VK_LEFT ? start : start + SelLength());
        key = 0;
      }
      SetTextEditing(false);
      break;
    case pg::VK_DELETE:
      if (style == 1) {
        after_key();
      } else {
        SetTextEditing(false);
      }
      break;
    default:
      break;
  }
  // 4.
  if (key == pg::VK_END && SelLength() == 0 && style != 2) SetTextEditing(false);
}

// Styles 1 and 2 search whatever the IncrementalSearch setting says; style 0 needs it, and style 3
// never searches.
bool TcxCustomTextEdit::UsesIncrementalSearch(uint8_t style) {
  TcxCustomTextEditProperties* p = ActiveProperties();
  return lookup_data_ && p->UseLookupData() && ((style == 0 && p->IncrementalSearch()) || style == 1 || style == 2);
}

// Sets key to 0 when the character has been dealt with here; a key left as it is goes on to the
// box. The caller resets the completing flag afterwards.
void TcxCustomTextEdit::TypeWithLookup(char& key, uint8_t style, bool& found) {
  TcxCustomTextEditProperties* p = ActiveProperties();
  const bool was_editing = text_editing_;
  // 2. Backspace in style 2 without its text flag.
  if (style == 2 && key == 8 && !p->Style2TextEditing()) {
    key = 0;
    SetTextEditing(false);
    return;
  }
  // 3.
  if (!UsesIncrementalSearch(style)) return;
  const std::string text = GetDisplayValue();
  const int size = static_cast<int>(text.size());
  int start = std::clamp(SelStart(), 0, size);
  int end = std::clamp(start + SelLength(), start, size);
  std::string tail;
  // For typed "Be" and the item "Berlin", the tail is "rlin": the box shows the whole item with
  // the caret at 2 and four characters selected, so the next letter replaces the tail.
  const auto show_completion = [&](const std::string& candidate) {
    ShowText(candidate + tail, false);
    SetSelStart(static_cast<int>(candidate.size()));
    SetSelLength(static_cast<int>(tail.size()));
  };
  // 4. Backspace.
  if (key == 8) {
    // The first Backspace in style 1 selects from the caret to the end, so the rest of the item
    // goes along with the character before the caret.
    if (style == 1 && !text.empty() && !text_editing_) {
      SetSelStart(start);
      SetSelLength(size - start);
      end = size;
      text_editing_ = true;
    }
    if (!text_editing_) return;
    completing_ = true;
    // The selected tail and the character before it leave the candidate.
    std::string candidate = text.substr(0, static_cast<size_t>(std::max(0, start - 1))) + text.substr(end);
    found = lookup_data_->Locate(candidate, tail, false);
    if (found) {
      show_completion(candidate);
      key = 0;
    } else if (style == 2) {
      ShowText(candidate, false);
      SetSelStart(static_cast<int>(candidate.size()));
    }
    if (style == 2) key = 0;
    return;
  }
  // 5. A printable character.
  if (static_cast<uint8_t>(key) < 32) return;
  std::string candidate;
  if (end > start) {
    candidate = text.substr(0, static_cast<size_t>(start)) + key;
  } else if (style == 2) {
    if (text_editing_) {
      // Style 2 appends to the whole text wherever the caret is; if no item matches, the search
      // starts over with the new character alone.
      candidate = text + key;
      completing_ = true;
      found = lookup_data_->Locate(candidate, tail, false);
      if (!found) candidate = std::string(1, key);
    } else {
      candidate = std::string(1, key);
    }
  } else {
    candidate = text.substr(0, static_cast<size_t>(start)) + key + text.substr(static_cast<size_t>(start));
  }
  completing_ = true;
  if (!found) found = lookup_data_->Locate(candidate, tail, false);
  if (!found && style == 2 && !p->Style2TextEditing()) {
    candidate = std::string(1, key);
    found = lookup_data_->Locate(candidate, tail, false);
  }
  if (found) {
    show_completion(candidate);
    key = 0;
    if (style == 2 && p->Style2TextEditing()) text_editing_ = true;
    return;
  }
  // 6. The lookup styles take only item texts.
  if (style == 1 || style == 2) {
    // Consumed so that the box cannot show text that matches no item; style 0 falls through and
    // keeps the character.
    key = 0;
    if (style == 1) {
      text_editing_ = !text.empty();
    } else {
      text_editing_ = p->Style2TextEditing() && was_editing;
    }
  }
}

void TcxCustomTextEdit::DoEditKeyPress(char& key) {
  const std::shared_ptr<const bool> alive = AliveFlag();
  // 1. The framework's check: invalid characters beep, changes need
  // DoEditing.
  if (!KeyPressHook(key) || key == 0) return;
  if (!*alive) return;
  const uint8_t style = EditingStyle();
  completing_ = false;
  SetUserChange(true);
  const int previous = lookup_data_ ? lookup_data_->CurrentIndex() : -1;
  LockClick(true);
  bool found = false;
  try {
    TypeWithLookup(key, style, found);
    // A character left for the box replaces the selection: the editor must
    // accept the text that gives.
    if (*alive && key != 0 && static_cast<uint8_t>(key) >= 32) {
      std::string new_text;
      int caret = 0;
      if (!CanSetDisplayText(std::string(1, key), new_text, caret)) key = 0;
    }
  } catch (...) {
    if (*alive) {
      LockClick(false);
      SetUserChange(false);
      completing_ = false;
    }
    throw;
  }
  if (!*alive) return;
  // 7.
  completing_ = false;
  LockClick(false);
  SetUserChange(false);
  // Compared after the click lock is released, so one key press gives at most one Click from here,
  // however many searches it took.
  if (ActiveProperties()->UseLookupData() && lookup_data_ && lookup_data_->CurrentIndex() != previous) {
    SetModifiedAfterEnter(true);
    Click();
  }
}

}  // namespace ui::editors
