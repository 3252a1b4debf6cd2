/*
 * Puts the core's message boxes, text prompts and status notice on screen with Qt widgets.
 * MessageBox splits one style number into buttons, icon, default button and topmost flag, runs the
 * box and maps the pressed button back to a DialogResult. The status notice is a single
 * StatusDialog, made by the first StatusWindow call and reused, so its place on screen, its
 * waiting flag and its clock carry over from one request to the next. While it waits, the user
 * cannot close it; a request with `show` false ends it.
 */
#include "app/window/qt_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/gui/text_convert.h"
#include "platform/text_encoding.h"

namespace app::window {

namespace {

// Each field of a style is masked, then shifted down to a small index. Style 0x124 gives button
// set 4 (Yes, No), icon 2 (question) and default position 1, which is No.
constexpr uint32_t kIconMask = 0xF0;
constexpr uint32_t kDefaultButtonMask = 0xF00;
constexpr uint32_t kTopmost = 0x40000;

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton closed;  // the answer when the box is closed
};

// An unlisted button value gets a lone OK, so a box is never without an answer. `closed` has to be
// one of the set's own buttons, because MessageBox also makes it the escape button. Set 2 has no
// Cancel, so closing it counts as Abort.
ButtonSet ButtonsOf(uint32_t style) {
  using B = QMessageBox;
  switch (style & kMessageBoxButtonsMask) {
    case 1: return {B::Ok | B::Cancel, B::Cancel};
    case 2: return {B::Abort | B::Retry | B::Ignore, B::Abort};
    case 3: return {B::Yes | B::No | B::Cancel, B::Cancel};
    case 4: return {B::Yes | B::No, B::No};
    case 5: return {B::Retry | B::Cancel, B::Cancel};
    default: return {B::Ok, B::Ok};
  }
}

// The buttons in the order the classic box shows them.
QList<QMessageBox::StandardButton> Ordered(QMessageBox::StandardButtons buttons) {
  // StandardButtons is a set of flags without order, while the style names its default button by
  // position. This fixed sequence supplies the positions: set 3 becomes Yes, No, Cancel, so
  // position 2 is Cancel.
  QList<QMessageBox::StandardButton> order;
  for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Abort, QMessageBox::Retry,
                                        QMessageBox::Ignore, QMessageBox::Yes, QMessageBox::No,
                                        QMessageBox::Cancel}) {
    if (buttons.testFlag(b)) order.push_back(b);
  }
  return order;
}

QMessageBox::Icon IconOf(uint32_t style) {
  switch ((style & kIconMask) >> 4) {
    case 1: return QMessageBox::Critical;
    case 2: return QMessageBox::Question;
    case 3: return QMessageBox::Warning;
    case 4: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// Abort, Retry and Ignore come back as the classic result numbers 3, 4 and 5.
DialogResult ResultOf(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return DialogResult::kOk;
    case QMessageBox::Cancel: return DialogResult::kCancel;
    case QMessageBox::Abort: return static_cast<DialogResult>(3);
    case QMessageBox::Retry: return static_cast<DialogResult>(4);
    case QMessageBox::Ignore: return static_cast<DialogResult>(5);
    case QMessageBox::Yes: return DialogResult::kYes;
    case QMessageBox::No: return DialogResult::kNo;
    default: return DialogResult::kNone;
  }
}

// Works on the frame rectangle because move() places a top-level window by its frame, not by its
// contents. Without a screen the widget stays where it is.
void CentreOnScreen(QWidget& widget) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = widget.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  widget.move(frame.topLeft());
}

// Red sits in the lowest byte, the reverse of Qt's usual RGB value: 0x0080FF gives red 255, green
// 128, blue 0. The top byte is ignored.
QColor ColourOf(uint32_t colour) {  // 0x00BBGGRR
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

}  // namespace

QString DisplayText(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  // A CR becomes a line break and swallows an LF right after it, so a pair counts once:
  // "a\r\nb\rc" turns into three lines. A lone LF is copied as it is.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lines.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lines.push_back(text[i]);
    }
  }
  return platform::gui::ToQString(lines);
}

std::string DefaultErrorText(std::string_view message) {
  std::string text(message);
  // The comparison is by byte value: "Disk full" gains a period, "Done!" does not because '!'
  // sorts before '.', and an empty message stays empty. The unsigned cast makes bytes above 0x7F
  // count as larger; as signed chars they would be negative and get no period.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text.push_back('.');
  return text;
}

void ShowDefaultError(Dialogs& dialogs, std::string_view message) {
  dialogs.MessageBox(kApplicationTitle, DefaultErrorText(message), kErrorBoxStyle);
}

// ---- The status window ----

class QtDialogs::StatusDialog : public QDialog {
 public:
  // Builds every part once; the elapsed line and the OK button start hidden, and Apply decides for
  // each request which of them shows.
  StatusDialog() {
    setWindowTitle(platform::gui::ToQString(kStatusWindowCaption));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(200, 90);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);

    icon_ = new QLabel(this);
    icon_->setObjectName("StatusIcon");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(size, size));
    icon_->setMinimumWidth(64);
    icon_->setMaximumSize(80, 64);
    icon_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);

    text_ = new QLabel(this);
    text_->setObjectName("StatusText");
    text_->setTextFormat(Qt::PlainText);
    text_->setMinimumWidth(200);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(text_, 1);

    elapsed_ = new QLabel(this);
    elapsed_->setObjectName("StatusElapsed");
    elapsed_->setTextFormat(Qt::PlainText);
    elapsed_->hide();
    layout->addWidget(elapsed_);
    elapsed_timer_.setInterval(1000);
    QObject::connect(&elapsed_timer_, &QTimer::timeout, this, [this] { ShowElapsed(); });

    ok_ = new QPushButton(platform::gui::ToQString(kStatusWindowOkCaption), this);
    ok_->setObjectName("StatusOk");
    ok_->setDefault(true);
    ok_->hide();
    layout->addWidget(ok_, 0, Qt::AlignHCenter);
    QObject::connect(ok_, &QPushButton::clicked, this, [this] {
      // Apply centres the window only once, so it is centred again here, after hiding, and the
      // next request opens in the middle even if the user had dragged it away.
      accept();
      CentreOnScreen(*this);
    });
  }

  void Apply(const StatusWindowRequest& request) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ColourOf(request.colour));
    setPalette(palette);

    if (!request.show) {
      // Must be cleared before close(): closeEvent and reject both refuse while it is set, and the
      // window would stay up.
      waiting_ = false;
      elapsed_timer_.stop();
      close();
      return;
    }
    // A window without its OK button says the tool is at work: it stays
    // until the work hides it, and counts the time since it appeared.
    const bool was_waiting = waiting_ && isVisible();
    // A modal request never waits, even without an OK button: exec() returns only when the dialog
    // ends, so the close button and Escape must keep working.
    waiting_ = !request.with_ok && !request.modal;
    // The clock starts only on entering the waiting state; a new text for a window already waiting
    // leaves the count running.
    if (waiting_ && !was_waiting) {
      since_.start();
      elapsed_timer_.start();
    } else if (!waiting_) {
      elapsed_timer_.stop();
    }
    elapsed_->setVisible(waiting_);
    if (waiting_) ShowElapsed();
    ok_->setVisible(request.with_ok);
    text_->setWordWrap(request.word_wrap);
    text_->setText(DisplayText(request.text) + QLatin1Char('\n'));
    // Comes after the text and the visible parts are set, since they determine the size, and
    // before centring, which uses that size.
    adjustSize();
    if (!placed_) {
      CentreOnScreen(*this);
      placed_ = true;
    }
    if (request.modal) {
      // Qt applies modality when a window is shown, so a visible one is hidden first and exec()
      // shows it anew.
      if (isVisible()) hide();
      exec();
    } else if (!isVisible()) {
      show();
    }
    raise();
    repaint();  // now, where the window is exposed already; else once it is
  }

 protected:
  // Neither the window's close button nor Escape ends a window the work
  // still needs: the user would be left with no sign that it goes on.
  void closeEvent(QCloseEvent* event) override {
    if (waiting_) {
      event->ignore();
      return;
    }
    QDialog::closeEvent(event);
  }
  void reject() override {
    if (!waiting_) QDialog::reject();
  }

 private:
  void ShowElapsed() {
    // Minutes are not carried into hours: 75 seconds read 1:15 and 3725 read 62:05. An elapsed
    // timer that was never started has no defined reading, hence the check.
    const qint64 seconds = since_.isValid() ? since_.elapsed() / 1000 : 0;
    elapsed_->setText(QStringLiteral("Still working: %1:%2 elapsed")
                          .arg(seconds / 60)
                          .arg(seconds % 60, 2, 10, QLatin1Char('0')));
  }

  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QTimer elapsed_timer_;
  QElapsedTimer since_;
  bool waiting_ = false;
  QPushButton* ok_ = nullptr;
  bool placed_ = false;
};

// Defined here, where StatusDialog is complete, because the unique_ptr must be able to delete it.
QtDialogs::QtDialogs() = default;
QtDialogs::~QtDialogs() = default;

QDialog* QtDialogs::status_window() const { return status_.get(); }

DialogResult QtDialogs::MessageBox(std::string_view caption, std::string_view text, uint32_t style) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(platform::gui::ToQString(caption));
  // Plain text keeps Qt from reading angle brackets in a message as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(DisplayText(text));
  box.setIcon(IconOf(style));
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, (style & kTopmost) != 0);

  const ButtonSet set = ButtonsOf(style);
  box.setStandardButtons(set.buttons);
  const QList<QMessageBox::StandardButton> order = Ordered(set.buttons);
  // A position past the last button falls back to the first: style 0x304 asks for position 3 of
  // Yes and No, and gets Yes.
  const int default_index = static_cast<int>((style & kDefaultButtonMask) >> 8);
  box.setDefaultButton(order.value(default_index < order.size() ? default_index : 0));
  box.setEscapeButton(set.closed);

  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // If no button was recorded, or one without a standard value, the answer is the set's closing
  // one.
  const QMessageBox::StandardButton button = clicked != nullptr ? box.standardButton(clicked) : set.closed;
  return ResultOf(button == QMessageBox::NoButton ? set.closed : button);
}

// `text` carries the initial value in and the answer out, so it must not be null; it is left
// untouched when the user cancels.
bool QtDialogs::InputQuery(std::string_view caption, std::string_view prompt, std::string* text) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(platform::gui::ToQString(caption));
  dialog.setLabelText(platform::gui::ToQString(prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  // Non-ASCII text that is valid UTF-8 is decoded as such, so an answer stored in that form by an
  // earlier prompt shows correctly when offered again.
  dialog.setTextValue(platform::HasNonAscii(*text) && platform::IsValidUtf8(*text)
                          ? QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()))
                          : platform::gui::ToQString(*text));
  if (dialog.exec() != QDialog::Accepted) return false;
  // A text the code page cannot hold (a server named in Cyrillic) is given
  // as UTF-8, which the path map and the list file take as it is.
  const QString typed = dialog.textValue();
  // The conversion can lose characters, so the result is converted back and kept only if it equals
  // what was typed.
  const std::string narrow = platform::gui::FromQString(typed);
  *text = platform::gui::ToQString(narrow) == typed ? narrow : typed.toUtf8().toStdString();
  return true;
}

void QtDialogs::StatusWindow(const StatusWindowRequest& request) {
  // Even a request to hide creates the dialog if there is none yet.
  if (!status_) status_ = std::make_unique<StatusDialog>();
  status_->Apply(request);
}

}  // namespace app::window
