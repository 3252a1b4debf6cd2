// Event types of the list view. Rows are passed by index (the view is always
// in owner-data mode: there is no item object per row); OwnerDataFetch reads
// a row's fields.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <Qt>

#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace listview {

class TQvListView;
class TListColumn;

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TIconArrangement { iaTop, iaLeft };
enum TSortType { stNone, stData, stText, stBoth };
enum TListBorderStyle { bsNone, bsSingle };
enum TItemChange { ctText, ctImage, ctState };

// Hot-tracking styles, combined as flags.
enum THotTrackStyle : int { htHandPoint = 1, htUnderlineCold = 2, htUnderlineHot = 4 };

// Custom-draw stages and item states (flags).
enum TCustomDrawStage { cdPrePaint, cdPostPaint };
enum TCustomDrawStateFlag : int {
  cdsSelected = 1,
  cdsDisabled = 4,
  cdsChecked = 8,
  cdsFocused = 16,
  cdsHot = 64,
};
using TCustomDrawState = int;

// What a custom-draw handler may change before the default drawing: the
// font, the text colour and the background brush (invalid: none). The
// painter draws on the view.
struct TListCanvas {
  QPainter* painter = nullptr;
  QFont font;
  QColor font_color;
  QColor brush_color;
};

// The fields of one row as the view shows them (OwnerDataFetch).
struct TListItemData {
  int index = -1;
  std::string caption;
  std::vector<std::string> sub_items;
  std::vector<int> sub_item_images;
  int image_index = -1;
  int state_index = -1;
  void* data = nullptr;
};

// Parts of a row a fetch asks for (flags).
enum TItemRequest : int { irText = 1, irImage = 2, irState = 4, irParam = 8 };

// One cell as the window draws it (GetDispInfo).
struct TListDispInfo {
  std::string text;
  int image_index = -1;
  // The state image number: 0 none, n shows state image n-1.
  int state_image = 0;
  bool has_state = false;
};

using TLVNotifyEvent = std::function<void(TQvListView&)>;
using TLVChangeEvent = std::function<void(TQvListView&, int item, TItemChange change)>;
using TLVChangingEvent = std::function<void(TQvListView&, int item, TItemChange change, bool& allow)>;
using TLVSelectItemEvent = std::function<void(TQvListView&, int item, bool selected)>;
using TLVColumnClickEvent = std::function<void(TQvListView&, TListColumn& column)>;
// `point`: where the click was, in screen coordinates.
using TLVColumnRClickEvent = std::function<void(TQvListView&, TListColumn& column, QPoint point)>;
using TLVKeyEvent = std::function<void(TQvListView&, int& key, Qt::KeyboardModifiers shift)>;
using TLVMouseEvent =
    std::function<void(TQvListView&, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
// First text, second text, column index -> negative, 0 or positive.
using TQvCompareItemsEvent = std::function<int(const std::string&, const std::string&, int column)>;
using TLVCustomDrawEvent = std::function<void(TQvListView&, TListCanvas&, const QRect&, bool& default_draw)>;
using TLVCustomDrawItemEvent =
    std::function<void(TQvListView&, TListCanvas&, int item, TCustomDrawState, bool& default_draw)>;
using TLVCustomDrawSubItemEvent =
    std::function<void(TQvListView&, TListCanvas&, int item, int sub_item, TCustomDrawState, bool& default_draw)>;
using TLVAdvancedCustomDrawEvent =
    std::function<void(TQvListView&, TListCanvas&, const QRect&, TCustomDrawStage, bool& default_draw)>;
using TLVAdvancedCustomDrawItemEvent = std::function<void(TQvListView&, TListCanvas&, int item, TCustomDrawState,
                                                          TCustomDrawStage, bool& default_draw)>;
using TLVAdvancedCustomDrawSubItemEvent = std::function<void(TQvListView&, TListCanvas&, int item, int sub_item,
                                                             TCustomDrawState, TCustomDrawStage, bool& default_draw)>;
using TLVDrawItemEvent =
    std::function<void(TQvListView&, QPainter&, int item, const QRect& rect, TCustomDrawState state)>;
using TLVInfoTipEvent = std::function<void(TQvListView&, int item, std::string& tip)>;
using TLVEditingEvent = std::function<void(TQvListView&, int item, bool& allow_edit)>;
using TLVEditedEvent = std::function<void(TQvListView&, int item, std::string& text)>;

}  // namespace listview
