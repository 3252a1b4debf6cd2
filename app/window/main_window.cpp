#include "app/window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <utility>

#include "app/force_empty.h"
#include "app/system_facts.h"
#include "app/window/qt_dialogs.h"
#include "app/window_texts.h"
#include "listview/event_guard.h"
#include "listview/qv_list_view.h"
#include "platform/classlib/db.h"
#include "platform/gui/text_convert.h"
#include "platform/text_encoding.h"

namespace app::window {

namespace {

using platform::gui::ToQString;

// Rows and lines taken from the worker at a time; a turn takes batches
// until its time slice is over. A faulty record's dump is one line of
// thousands of characters followed by its rule: a take holds one record's
// dump, so the slice is checked after each.
constexpr size_t kRowsPerTake = 256;
constexpr size_t kLinesPerTake = 64;
constexpr size_t kDumpLinesPerTake = 2;
// How long closing the window waits for a stopped cleanup's thread.
constexpr qint64 kCloseWaitMs = 500;

constexpr int kPanelSplitterWidth = 5;
constexpr int kBottomSplitterHeight = 7;
constexpr int kRepositoryPanelWidth = 200;
constexpr int kLogPanelWidth = 185;
constexpr int kHelpLabelWidth = 144;
constexpr int kBottomPanelHeight = 86;
constexpr int kScanEditorWidth = 73;
constexpr int kScanEditorValue = 60;
constexpr int kScanEditorMinimum = 10;
constexpr int kScanEditorLargeStep = 5;
constexpr int kStoredTimerInterval = 1000;

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(8);
  return font;
}

QLabel* BoldLabel(std::string_view text, QWidget* parent) {
  auto* label = new QLabel(ToQString(text), parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setContentsMargins(2, 2, 2, 2);
  return label;
}

QToolBar* SmallToolBar(QWidget* parent) {
  auto* bar = new QToolBar(parent);
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  bar->setIconSize(QSize(16, 16));
  return bar;
}

QToolButton* ToolButton(QToolBar* bar, std::string_view caption, bool check_style) {
  auto* button = new QToolButton(bar);
  button->setText(ToQString(caption));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setCheckable(check_style);
  bar->addWidget(button);
  return button;
}

// A repository root, or a log line naming one, as shown: read from a UTF-8
// list file or registry store it is UTF-8 (and so is the line naming it,
// open_failure.h), else Windows-1252 like every other text.
QString ShownText(std::string_view text) {
  if (platform::HasNonAscii(text) && platform::IsValidUtf8(text)) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  return ToQString(text);
}

// Appends entries to the byte dump as QPlainTextEdit::appendPlainText does,
// each as a block of its own, but all in one edit of the document: the memo
// drops its oldest blocks past its bound, compacts its text and lays itself
// out once per edit instead of once per entry. A memo shown at its end stays
// at its end; one scrolled elsewhere stays where it is.
class DumpAppend {
 public:
  explicit DumpAppend(QPlainTextEdit* memo) : memo_(memo) {}
  ~DumpAppend() { Finish(); }
  DumpAppend(const DumpAppend&) = delete;
  DumpAppend& operator=(const DumpAppend&) = delete;

  void Add(std::string_view entry) {
    if (!open_) {
      const QScrollBar* bar = memo_->verticalScrollBar();
      at_end_ = bar->value() >= bar->maximum();
      cursor_ = QTextCursor(memo_->document());
      cursor_.beginEditBlock();
      cursor_.movePosition(QTextCursor::End);
      open_ = true;
    }
    if (!memo_->document()->isEmpty()) cursor_.insertBlock();
    cursor_.insertText(DisplayText(entry));
  }

  void Finish() {
    if (!open_) return;
    open_ = false;
    cursor_.endEditBlock();
    cursor_ = QTextCursor();
    if (at_end_) memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
  }

 private:
  QPlainTextEdit* memo_;
  QTextCursor cursor_;
  bool open_ = false;
  bool at_end_ = false;
};

void Spacer(QToolBar* bar) { bar->addWidget(new QLabel(QStringLiteral("   "), bar)); }

// A QToolBar outside a main window moves what does not fit behind an
// extension button that cannot open. A tool bar is therefore never
// narrower than all its shown items side by side: every action stays on
// it, and the window's minimum width follows from its layout.
void KeepEveryActionShown(QToolBar* bar) {
  bar->setMinimumWidth(0);
  bar->setMinimumWidth(bar->sizeHint().width());
}

// A button wide enough for each of its captions, so a caption that changes
// while the window runs never widens the tool bar.
void FitCaptions(QToolButton* button, std::initializer_list<QString> captions) {
  const QString shown = button->text();
  int width = 0;
  for (const QString& caption : captions) {
    button->setText(caption);
    width = std::max(width, button->sizeHint().width());
  }
  button->setText(shown);
  button->setMinimumWidth(width);
}

// A panel of the window: a bold title, an optional tool bar, the content.
// Parts are made without a parent: a splitter takes every child it is given
// as a pane of its own.
QWidget* Panel(std::string_view title, QToolBar* bar, QWidget* content) {
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BoldLabel(title, panel));
  if (bar != nullptr) layout->addWidget(bar);
  layout->addWidget(content, 1);
  return panel;
}

}  // namespace

TForm1::TForm1(Dialogs& dialogs, WindowOptions options, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      options_(options),
      cleaner_(*this, dialogs, CleanerOptions{options.list_file, options.ticks, options.list_lock_wait_ms}),
      worker_(std::make_unique<ScanWorker>(
          [this] { WakeForReports(); }, options.ticks,
          ScanUpdateLimits{static_cast<size_t>(std::max(1, options.log_view_lines)),
                           static_cast<size_t>(std::max(1, options.dump_view_lines)),
                           static_cast<size_t>(std::max(1, options.record_view_rows))})) {
  listview::SetUnhandledExceptionHandler([this](const std::string& message) { ShowError(message); });
  // Pending events run only on the GUI thread; a worker has no messages.
  previous_pump_ = SetMessagePump([] {
    if (QCoreApplication::instance() != nullptr &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
  });

  BuildLayout();
  PlaceOnScreen();
  turn_clock_.start();
  report_timer_ = new QTimer(this);
  report_timer_->setSingleShot(true);
  connect(report_timer_, &QTimer::timeout, this, [this] { ApplyReports(); });
  ConnectHandlers();
  FormCreate();
  Timer1->start();
  Timer2->start();
}

TForm1::~TForm1() {
  Timer1->stop();
  Timer2->stop();
  WaitForCleanup();
  worker_->Stop();
  // The parts outlive the core (they go with the QWidget base): nothing they
  // signal from here on may reach a handler.
  for (QObject* part : findChildren<QObject*>()) part->disconnect(this);
  QObject::disconnect(focus_changed_);
  SetMessagePump(std::move(previous_pump_));
  listview::SetUnhandledExceptionHandler({});
}

void TForm1::BuildLayout() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(ToQString(kWindowCaption));
  setFont(WindowFont());
  resize(kWidth, kHeight);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Tool bar.
  ToolBar4 = SmallToolBar(this);
  ToolBar4->setObjectName(QStringLiteral("ToolBar4"));
  Label4 = new QLabel(ToQString(kScanIntervalLabel), ToolBar4);
  ToolBar4->addWidget(Label4);
  cxSpinEdit1 = CreateSpinEditIntervalEditor(ToolBar4);
  cxSpinEdit1->SetWidth(kScanEditorWidth);
  cxSpinEdit1->SetMinValue(kScanEditorMinimum);
  cxSpinEdit1->SetLargeIncrement(kScanEditorLargeStep);
  cxSpinEdit1->SetValue(kScanEditorValue);
  ToolBar4->addWidget(cxSpinEdit1->Widget());
  Spacer(ToolBar4);
  ToolButton4 = ToolButton(ToolBar4, kClearDatabaseButton, false);
  Spacer(ToolBar4);
  ToolButton5 = ToolButton(ToolBar4, kForceEmptyCaption, true);
  Spacer(ToolBar4);
  ToolButton6 = ToolButton(ToolBar4, kHelpButton, true);
  // The countdown's caption at its widest (three digits).
  FitCaptions(ToolButton5, {ToQString(kForceEmptyCaption),
                            ToQString(ForceEmpty::CountdownCaption(ForceEmpty::kReleaseSeconds))});
  KeepEveryActionShown(ToolBar4);
  ToolBar4->setAutoFillBackground(true);
  normal_tool_bar_palette_ = ToolBar4->palette();
  root->addWidget(ToolBar4);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  root->addLayout(body, 1);

  BottomSplitter = new QSplitter(Qt::Vertical);
  BottomSplitter->setObjectName(QStringLiteral("BottomSplitter"));
  BottomSplitter->setHandleWidth(kBottomSplitterHeight);
  BottomSplitter->setChildrenCollapsible(false);
  body->addWidget(BottomSplitter, 1);

  PanelSplitter = new QSplitter(Qt::Horizontal);
  PanelSplitter->setObjectName(QStringLiteral("PanelSplitter"));
  PanelSplitter->setHandleWidth(kPanelSplitterWidth);
  PanelSplitter->setChildrenCollapsible(false);
  BottomSplitter->addWidget(PanelSplitter);

  // Repositories.
  QToolBar* repository_bar = SmallToolBar(nullptr);
  ToolButton1 = ToolButton(repository_bar, kAddButton, false);
  ToolButton2 = ToolButton(repository_bar, kDeleteButton, false);
  KeepEveryActionShown(repository_bar);
  CLBReps = new QListWidget;
  CLBReps->setObjectName(QStringLiteral("CLBReps"));
  CLBReps->setSelectionMode(QAbstractItemView::SingleSelection);
  PanelSplitter->addWidget(Panel(kRepositoriesLabel, repository_bar, CLBReps));

  // Last actions.
  QToolBar* log_bar = SmallToolBar(nullptr);
  CBAutoScroll = new QCheckBox(ToQString(kAutoScrollCheckBox), log_bar);
  CBAutoScroll->setChecked(true);
  log_bar->addWidget(CBAutoScroll);
  KeepEveryActionShown(log_bar);
  LBLog = new QListWidget;
  LBLog->setObjectName(QStringLiteral("LBLog"));
  LBLog->setUniformItemSizes(true);
  PanelSplitter->addWidget(Panel(kLastActionsLabel, log_bar, LBLog));

  // Faulty records.
  QToolBar* records_bar = SmallToolBar(nullptr);
  CBShowAll = new QCheckBox(ToQString(kShowAllRecordsCheckBox), records_bar);
  records_bar->addWidget(CBShowAll);
  Spacer(records_bar);
  ToolButton3 = ToolButton(records_bar, kReviewRecordsButton, false);
  // Hidden as stored; a QToolBar shows its widgets through actions.
  for (QAction* action : records_bar->actions()) {
    if (records_bar->widgetForAction(action) == ToolButton3) action->setVisible(false);
  }
  KeepEveryActionShown(records_bar);
  LVDat = new listview::TQvListView;
  LVDat->setObjectName(QStringLiteral("LVDat"));
  LVDat->SetViewStyle(listview::vsReport);
  LVDat->SetSortType(listview::stNone);
  for (size_t i = 0; i < std::size(kRecordColumns); ++i) {
    listview::TListColumn* column = LVDat->Columns()->Add();
    column->SetCaption(kRecordColumns[i]);
    column->SetWidth(kRecordColumnWidths[i]);
  }
  PanelSplitter->addWidget(Panel(kFaultyRecordsLabel, records_bar, LVDat));

  // What the window gains goes to the log and the records, the records
  // taking more; the repository list keeps its width.
  PanelSplitter->setStretchFactor(0, 0);
  PanelSplitter->setStretchFactor(1, 1);
  PanelSplitter->setStretchFactor(2, 2);

  // Help, at the right edge from the tool bar down; the text is longer than
  // the window is high, so it scrolls.
  HelpArea = new QScrollArea;
  HelpArea->setObjectName(QStringLiteral("HelpArea"));
  HelpArea->setFixedWidth(kHelpLabelWidth);
  HelpArea->setFrameShape(QFrame::NoFrame);
  HelpArea->setWidgetResizable(true);
  HelpArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Label7 = BoldLabel(kHelpText, nullptr);
  Label7->setObjectName(QStringLiteral("Label7"));
  Label7->setTextFormat(Qt::PlainText);
  Label7->setWordWrap(true);
  Label7->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  HelpArea->setWidget(Label7);
  HelpArea->hide();
  body->addWidget(HelpArea);

  // Bad entries.
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setTabChangesFocus(true);
  // At the window's smallest the dump still shows a few lines above its
  // scroll bar, not a bare scroll bar.
  Memo1->setMinimumHeight(Memo1->fontMetrics().lineSpacing() * 3 + Memo1->horizontalScrollBar()->sizeHint().height() +
                          2 * Memo1->frameWidth());
  Memo1->setMaximumBlockCount(std::max(1, options_.dump_view_lines));
  BottomSplitter->addWidget(Panel(kBadEntriesLabel, nullptr, Memo1));
  // Height goes mostly to the panels above; the byte dump grows too.
  BottomSplitter->setStretchFactor(0, 3);
  BottomSplitter->setStretchFactor(1, 1);

  // Keyboard focus shows: the list or memo that has it gets a frame in the
  // highlight colour (the classic look draws none around a list's items).
  for (QWidget* view : {static_cast<QWidget*>(CLBReps), static_cast<QWidget*>(LBLog),
                        static_cast<QWidget*>(LVDat), static_cast<QWidget*>(Memo1)}) {
    view->setFocusPolicy(Qt::StrongFocus);
  }
  setStyleSheet(QStringLiteral("#CLBReps:focus, #LBLog:focus, #LVDat:focus, #Memo1:focus "
                               "{ border: 2px solid palette(highlight); }"));
  // The records list takes the focus through its inner view (its focus
  // proxy), so it gets no focus event of its own and would not repaint its
  // frame: it is repainted whenever the focus enters or leaves it.
  focus_changed_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    const auto inside = [this](QWidget* widget) {
      return widget != nullptr && (widget == LVDat || LVDat->isAncestorOf(widget));
    };
    if (inside(old) != inside(now)) LVDat->update();
  });

  Timer1 = new QTimer(this);
  Timer1->setInterval(kStoredTimerInterval);
  Timer2 = new QTimer(this);
  Timer2->setInterval(kStoredTimerInterval);
}

// The stored sizes of the panels, once the splitters have their real size;
// afterwards the rightmost and the upper panels take what the window gains.
QRect InitialGeometry(const QRect& area, const QSize& minimum, const QMargins& frame) {
  const QRect inner = area.marginsRemoved(frame);
  const QSize size = QSize(TForm1::kWidth, TForm1::kHeight).boundedTo(inner.size()).expandedTo(minimum);
  QRect placed(QPoint(0, 0), size);
  placed.moveCenter(inner.center());
  // Larger than the area (its minimum does not fit): the right and bottom
  // edges go, never the title bar and the tool bar.
  placed.moveLeft(std::max(placed.left(), inner.left()));
  placed.moveTop(std::max(placed.top(), inner.top()));
  return placed;
}

void TForm1::PlaceOnScreen() {
  QRect area = options_.screen_area;
  if (area.isEmpty()) {
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    area = screen->availableGeometry();
  }
  // The frame is known once the window is shown; until then it counts as none.
  const QRect outer = frameGeometry();
  const QRect client = geometry();
  const QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                       outer.bottom() - client.bottom());
  const QRect placed = InitialGeometry(area, minimumSizeHint(), isVisible() ? frame : QMargins());
  resize(placed.size());
  move(placed.topLeft() - QPoint(frame.left(), frame.top()));
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!placed_with_frame_ && !event->spontaneous() && frameGeometry() != geometry()) {
    // A frame known already (else the first move that shows one, below).
    placed_with_frame_ = true;
    Guard([&] { PlaceOnScreen(); });
  }
  if (panels_placed_) return;
  panels_placed_ = true;
  Guard([&] {
    layout()->activate();
    const int free_width = PanelSplitter->width() - 2 * kPanelSplitterWidth;
    PanelSplitter->setSizes({kRepositoryPanelWidth, kLogPanelWidth,
                             std::max(0, free_width - kRepositoryPanelWidth - kLogPanelWidth)});
    const int free_height = BottomSplitter->height() - kBottomSplitterHeight;
    BottomSplitter->setSizes({std::max(0, free_height - kBottomPanelHeight), kBottomPanelHeight});
  });
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (placed_with_frame_ || !isVisible() || frameGeometry() == geometry()) return;
  placed_with_frame_ = true;
  Guard([&] { PlaceOnScreen(); });
}

void TForm1::ConnectHandlers() {
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  cxSpinEdit1->OnChange = [this] { cxSpinEdit1PropertiesChange(); };
  connect(ToolButton1, &QToolButton::clicked, this, [this] { ToolButton1Click(); });
  connect(ToolButton2, &QToolButton::clicked, this, [this] { ToolButton2Click(); });
  connect(ToolButton3, &QToolButton::clicked, this, [this] { ToolButton3Click(); });
  connect(ToolButton4, &QToolButton::clicked, this, [this] { ToolButton4Click(); });
  connect(ToolButton5, &QToolButton::clicked, this, [this] { ToolButton5Click(); });
  connect(ToolButton6, &QToolButton::clicked, this, [this] { ToolButton6Click(); });
  connect(CBShowAll, &QCheckBox::toggled, this, [this](bool on) { worker_->SetShowAll(on); });
  connect(CLBReps, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (showing_repositories_) return;
    Guard([&] {
      cleaner_.repositories().SetChecked(static_cast<size_t>(CLBReps->row(item)),
                                         item->checkState() == Qt::Checked);
      PublishListedRoots();  // an entry unchecked during a cycle is not visited
    });
  });
  connect(CLBReps, &QListWidget::itemSelectionChanged, this, [this] {
    if (showing_repositories_) return;
    Guard([&] {
      const QList<QListWidgetItem*> selected = CLBReps->selectedItems();
      cleaner_.repositories().Select(selected.isEmpty() ? RepositoryList::kNoSelection
                                                        : CLBReps->row(selected.front()));
    });
  });
}

template <class F>
void TForm1::Guard(F&& work) noexcept {
  try {
    work();
  } catch (const platform::classlib::EAbort&) {
    // The silent exception: nothing to show.
  } catch (...) {
    ShowError(CurrentExceptionMessage());
  }
}

void TForm1::ShowError(const std::string& message) noexcept {
  try {
    ShowDefaultError(dialogs_, message);
  } catch (...) {
    // A failing error box has nowhere left to report to.
  }
}

void TForm1::ShowErrorLater() noexcept {
  try {
    QTimer::singleShot(0, this, [this, message = CurrentExceptionMessage()] { ShowError(message); });
  } catch (...) {
  }
}

// ---- Handlers ----

void TForm1::FormCreate() {
  Guard([&] {
    Memo1->clear();
    Label7->setText(DisplayText(kHelpText));
    cleaner_.FormCreate(cxSpinEdit1->Value());
  });
  Timer1->setInterval(static_cast<int>(cleaner_.scan_interval_ms()));
  Guard([&] { ShowRepositories(); });
}

void TForm1::Timer1Timer() {
  Guard([&] {
    if (ScanBusy()) return;
    std::vector<std::string> roots;
    const RepositoryList& list = cleaner_.repositories();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].checked) roots.push_back(list[i].root);
    }
    if (roots.empty()) return;
    PublishListedRoots();
    worker_->SetShowAll(CBShowAll->isChecked());
    worker_->Start(std::move(roots));
  });
}

void TForm1::Timer2Timer() {
  Guard([&] { cleaner_.ForceEmptyTick(); });
  Guard([&] { ShowForceEmptyState(); });
}

void TForm1::cxSpinEdit1PropertiesChange() {
  Guard([&] {
    cleaner_.ScanIntervalChanged(cxSpinEdit1->Value());
    Timer1->setInterval(static_cast<int>(cleaner_.scan_interval_ms()));
  });
}

void TForm1::ToolButton1Click() {
  Guard([&] { cleaner_.AddRepositoryClick(); });
  Guard([&] { ShowRepositories(); });
}

void TForm1::ToolButton2Click() {
  Guard([&] { cleaner_.DeleteRepositoryClick(); });
  Guard([&] { ShowRepositories(); });
}

void TForm1::ToolButton3Click() {
  // The scan fills the same list from its thread; the review waits its turn.
  if (ScanBusy()) return;
  Guard([&] { cleaner_.ReviewRecordsClick(); });
}

void TForm1::ToolButton4Click() {
  // A click that got through while the cleanup runs does nothing.
  if (cleanup_running_) return;
  DatabaseCleanup& cleanup = cleaner_.database_cleanup();
  bool begun = false;
  Guard([&] { begun = cleanup.Begin(); });
  if (!begun) return;
  cleanup_running_ = true;
  cleanup_stopped_ = false;
  ToolButton4->setEnabled(false);
  // The status window paints before the first statement can wait.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  cleanup_stop_.store(false);
  cleanup_thread_done_.store(false);
  const uint64_t serial = ++cleanup_serial_;
  try {
    cleanup_thread_ = std::thread([this, &cleanup, serial] {
      // The outcome goes to members the GUI thread reads once it has
      // joined this thread.
      cleanup_error_ = nullptr;
      cleanup_completed_ = false;
      try {
        cleanup_completed_ = cleanup.Work(
            [this, serial](int done) {
              if (done != 1) return;
              QMetaObject::invokeMethod(
                  this,
                  [this, serial] {
                    if (!cleanup_running_ || serial != cleanup_serial_) return;  // ended meanwhile
                    Guard([&] { cleaner_.database_cleanup().ShowRelatedTablesStatus(); });
                  },
                  Qt::QueuedConnection);
            },
            &cleanup_stop_);
      } catch (...) {
        cleanup_error_ = std::current_exception();
      }
      // The last thing the thread does: the GUI thread joins it there.
      cleanup_thread_done_.store(true);
      QMetaObject::invokeMethod(this, [this, serial] { FinishCleanup(serial); }, Qt::QueuedConnection);
    });
  } catch (...) {
    // No thread: the cleanup ends at once.
    cleanup_error_ = std::current_exception();
    cleanup_completed_ = false;
    FinishCleanup(serial);
  }
}

void TForm1::FinishCleanup(uint64_t serial) {
  // A cleanup the closing window waited for has been ended there.
  if (!cleanup_running_ || serial != cleanup_serial_) return;
  if (cleanup_stop_.load()) {
    // Stopped by the window's close: it ends without a box.
    WaitForCleanup();
    return;
  }
  if (cleanup_thread_.joinable()) cleanup_thread_.join();
  const std::exception_ptr error = std::exchange(cleanup_error_, nullptr);
  cleanup_failed_ = error != nullptr;
  // Running until its end was shown: a click meanwhile (the closing box is
  // modal) starts nothing.
  Guard([&] { cleaner_.database_cleanup().End(error, cleanup_completed_); });
  cleanup_running_ = false;
  ToolButton4->setEnabled(true);
}

void TForm1::WaitForCleanup() noexcept {
  if (!cleanup_thread_.joinable()) return;
  cleanup_stop_.store(true);
  cleanup_thread_.join();
  cleanup_stopped_ = !cleanup_completed_ || cleanup_error_ != nullptr;
  // Its end was posted to this window and is not shown any more: the status
  // window goes, and neither the closing box nor an error box comes.
  cleanup_running_ = false;
  cleanup_error_ = nullptr;
  try {
    cleaner_.database_cleanup().End(nullptr, false);
  } catch (...) {
  }
  ToolButton4->setEnabled(true);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A lock wait sees the stop request within a lock wait time; a statement
  // that is deleting rows runs to its end, which the window, closed by
  // then, does not wait for here: the end of the program waits for it.
  if (cleanup_thread_.joinable()) {
    cleanup_stop_.store(true);
    QElapsedTimer waited;
    waited.start();
    while (!cleanup_thread_done_.load() && waited.elapsed() < kCloseWaitMs) {
      QThread::msleep(10);
    }
    if (cleanup_thread_done_.load()) WaitForCleanup();
  }
  QWidget::closeEvent(event);
}

void TForm1::ToolButton5Click() {
  Guard([&] { cleaner_.ForceEmptyClick(ToolButton5->isChecked()); });
  Guard([&] { ShowForceEmptyState(); });
}

void TForm1::ToolButton6Click() { HelpArea->setVisible(ToolButton6->isChecked()); }

bool TForm1::ScanBusy() const { return worker_->running(); }

std::string TForm1::StopWork() {
  std::string undone;
  if (worker_->running()) worker_->Stop();
  const std::string scan = worker_->Unfinished();
  if (!scan.empty()) undone += scan + "\n";
  WaitForCleanup();
  if (cleanup_stopped_) {
    cleanup_stopped_ = false;
    undone += std::string(kCleanupStoppedText) + "\n";
  }
  return undone;
}

void TForm1::SetRepositoryChecked(int row, bool checked) {
  if (QListWidgetItem* item = CLBReps->item(row)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TForm1::SelectRepository(int row) {
  if (row < 0) {
    CLBReps->clearSelection();
    CLBReps->setCurrentRow(-1);
  } else {
    CLBReps->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
  }
}

// ---- The core's state on screen ----

void TForm1::ShowRepositories() {
  const RepositoryList& list = cleaner_.repositories();
  showing_repositories_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{showing_repositories_};
  CLBReps->clear();
  for (size_t i = 0; i < list.size(); ++i) {
    auto* item = new QListWidgetItem(ShownText(list[i].root), CLBReps);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(list[i].checked ? Qt::Checked : Qt::Unchecked);
  }
  if (list.selected() != RepositoryList::kNoSelection) {
    CLBReps->setCurrentRow(list.selected(), QItemSelectionModel::ClearAndSelect);
  }
  PublishListedRoots();
}

// The roots a running cycle may still visit: those listed and checked now.
void TForm1::PublishListedRoots() {
  std::vector<std::string> roots;
  const RepositoryList& list = cleaner_.repositories();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].checked) roots.push_back(list[i].root);
  }
  worker_->SetListedRoots(std::move(roots));
}

void TForm1::ShowForceEmptyState() {
  const ForceEmpty& state = cleaner_.force_empty();
  ToolButton5->setChecked(state.down());
  ToolButton5->setText(ToQString(state.caption()));
  CLBReps->setEnabled(state.list_enabled());
  if (state.tool_bar_red() != tool_bar_red_) {
    tool_bar_red_ = state.tool_bar_red();
    QPalette palette = normal_tool_bar_palette_;
    if (tool_bar_red_) {
      palette.setColor(QPalette::Window, Qt::red);
      palette.setColor(QPalette::Button, Qt::red);
    }
    ToolBar4->setPalette(palette);
  }
}

// ---- Scan reports ----

void TForm1::WakeForReports() {
  // Called on the worker thread: the turn is planned on the GUI thread.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (report_timer_->isActive() || applying_reports_) return;
        const int64_t since = turn_clock_.elapsed() - last_turn_end_ms_;
        report_timer_->start(static_cast<int>(std::clamp<int64_t>(options_.report_gap_ms - since, 0,
                                                                   options_.report_gap_ms)));
      },
      Qt::QueuedConnection);
}

// One turn: what the worker gathered, in batches until the slice is over;
// what is left waits for the next turn, a gap later.
void TForm1::ApplyReports() {
  if (applying_reports_) return;  // a nested event loop: the running turn plans the next
  applying_reports_ = true;
  bool more = false;
  bool finished = false;
  bool log_appended = false;
  QElapsedTimer slice;
  slice.start();
  try {
    DumpAppend dump(Memo1);
    listview::TQvListItems& rows = *LVDat->GetItems();
    rows.BeginUpdate();
    struct EndUpdate {
      listview::TQvListItems& rows;
      ~EndUpdate() { rows.EndUpdate(); }
    } end_update{rows};
    do {
      ScanUpdate update = worker_->Take(kRowsPerTake, kLinesPerTake, kDumpLinesPerTake);
      if (update.clear_rows) ClearRows();
      for (const ScanRow& r : update.rows) AddRow(RecordRow{r[0], r[1], r[2], r[3], r[4], r[5]});
      if (update.rows_not_shown > 0) ShowMoreRows(update.rows_not_shown);
      if (!update.log_lines.empty()) {
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(update.log_lines.size()));
        for (const std::string& line : update.log_lines) lines.append(ShownText(line));
        LBLog->addItems(lines);
        log_appended = true;
        // The view keeps the newest lines only.
        const int excess = LBLog->count() - std::max(1, options_.log_view_lines);
        if (excess > 0) LBLog->model()->removeRows(0, excess);
      }
      for (const std::string& line : update.dump_lines) dump.Add(line);
      for (std::string& error : update.errors) {
        // Shown once this turn is over, so no message box holds the turn up.
        QTimer::singleShot(0, this, [this, message = std::move(error)] { ShowError(message); });
      }
      if (update.finished) {
        worker_->Join();
        finished = true;
        break;
      }
      more = worker_->waiting() > 0;
    } while (more && slice.elapsed() < options_.report_slice_ms);
  } catch (...) {
    ShowErrorLater();
    more = !finished;
  }
  try {
    if (log_appended) ScrollLogToEnd();
  } catch (...) {
    ShowErrorLater();
  }
  applying_reports_ = false;
  last_turn_end_ms_ = turn_clock_.elapsed();
  // What came during the turn's last steps is taken at the next turn.
  if (!finished) more = more || worker_->waiting() > 0;
  if (more && !report_timer_->isActive()) report_timer_->start(std::max(0, options_.report_gap_ms));
}

// The last row of the list, past the rows it shows: how many more the scan
// found.
void TForm1::ShowMoreRows(int64_t count) {
  listview::TQvListItems& items = *LVDat->GetItems();
  const std::string text = std::to_string(count) + std::string(kMoreRowsText);
  if (!more_rows_shown_ || items.GetCount() == 0) {
    AddRow(RecordRow{kMoreRowsCaption, {}, text, {}, {}, {}});
    more_rows_shown_ = true;
    return;
  }
  listview::TQvSubItems* columns = items.GetItem(items.GetCount() - 1)->GetSubItems();
  columns->Clear();
  for (std::string_view column : {std::string_view(), std::string_view(text), std::string_view(),
                                  std::string_view(), std::string_view()}) {
    columns->Add(column);
  }
}

// ---- ScanSink on the GUI thread ----

void TForm1::LogLine(std::string_view line) {
  AppendLogLine(line);
  ScrollLogToEnd();
}

void TForm1::AppendLogLine(std::string_view line) {
  LBLog->addItem(ShownText(line));
  // The view keeps the newest lines only.
  while (LBLog->count() > std::max(1, options_.log_view_lines)) delete LBLog->takeItem(0);
}

void TForm1::ScrollLogToEnd() {
  if (CBAutoScroll->isChecked() && LBLog->count() > 0) LBLog->setCurrentRow(LBLog->count() - 1);
}

void TForm1::ClearRows() {
  LVDat->Clear();
  more_rows_shown_ = false;
}

int64_t TForm1::RowCount() const { return LVDat->GetItems()->GetCount(); }

void TForm1::AddRow(const RecordRow& row) {
  listview::TQvListItem* item = LVDat->GetItems()->Add();
  item->Caption = row.caption;
  listview::TQvSubItems* columns = item->GetSubItems();
  for (std::string_view text : {row.location, row.computer, row.user, row.ip, row.version}) columns->Add(text);
}

void TForm1::AddDumpLine(std::string_view line) { DumpAppend(Memo1).Add(line); }

bool TForm1::ShowAllRecords() const { return CBShowAll->isChecked(); }

// Handlers here run on the GUI thread and never wait for other messages;
// letting others run means showing the core's state as it is now.
void TForm1::LetOthersRun() { ShowForceEmptyState(); }

}  // namespace app::window
