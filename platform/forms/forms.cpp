/*
 * Runs top-level windows by keeping a form's stored outer bounds in step with a Qt widget whose
 * own size leaves out the frame. Widget events arrive in WidgetEvent, which reads the real frame
 * through checkFrame and stores changes made from outside; ApplyGeometry goes the other way,
 * pushing the stored bounds to the widget. FApplying and FUnmaximising mark the times when
 * incoming geometry must not be stored. Inside the window, layoutClient stacks the menu bar above
 * the client widget. A modal display is a nested event loop that hiding the form or setting a
 * result ends.
 */
#include "forms.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "application.h"
#include "control_widget.h"
#include "menus.h"
#include "window_title.h"

namespace {

// The top-level widget of a form: it reports size, position and close
// requests to the form.
class TFormWidget : public QWidget, public TControlLink {
 public:
  explicit TFormWidget(TForm* form) : QWidget(nullptr, Qt::Window) { Control = form; }
  TForm* form() const { return static_cast<TForm*>(Control); }

 protected:
  bool event(QEvent* e) override {
    const QEvent::Type type = e->type();
    const bool spontaneous = e->spontaneous();
    const bool handled = QWidget::event(e);
    if (form() && (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show ||
                   type == QEvent::WindowStateChange))
      form()->WidgetEvent(type, spontaneous);
    if (type == QEvent::Show) {
      // The window manager reports its frame shortly after the window is mapped.
      QTimer::singleShot(0, this, [this] {
        // WidgetEvent has no case for UpdateRequest, so this only reads the frame again.
        if (form()) form()->WidgetEvent(QEvent::UpdateRequest, false);
      });
    }
    return handled;
  }
  void closeEvent(QCloseEvent* e) override {
    // Ignoring the event stops Qt from hiding the window itself; Close does it through Hide, so
    // that the handlers and the modal result are dealt with.
    e->ignore();
    // Without a system menu the frame has no close button; a window manager
    // that shows one anyway does not close the form.
    if (form() && form()->BorderIcons().Contains(TBorderIcon::biSystemMenu))
      form()->CloseRequested();
  }
};

// Sets a window title exactly as given: Qt would show the application name in
// place of an empty title, so the name is hidden while an empty title is set.
Qt::WindowFlags windowFlagsFor(TFormBorderStyle style, TBorderIcons icons) {
  Qt::WindowFlags f = Qt::Window;
  // A frameless window has nowhere to put buttons, so the icons are not looked at.
  if (style == TFormBorderStyle::bsNone) return f | Qt::FramelessWindowHint;
  // CustomizeWindowHint drops Qt's default decorations, leaving just the ones added here.
  f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (style == TFormBorderStyle::bsToolWindow || style == TFormBorderStyle::bsSizeToolWin)
    f |= Qt::Tool;
  // The other buttons depend on the system menu. With the default icons, bsDialog gets a close
  // button alone, while bsSizeable also gets minimise and maximise.
  if (icons.Contains(TBorderIcon::biSystemMenu)) {
    f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    const bool minMax =
        style == TFormBorderStyle::bsSizeable || style == TFormBorderStyle::bsSingle;
    if (minMax && icons.Contains(TBorderIcon::biMinimize)) f |= Qt::WindowMinimizeButtonHint;
    if (minMax && icons.Contains(TBorderIcon::biMaximize)) f |= Qt::WindowMaximizeButtonHint;
    if (icons.Contains(TBorderIcon::biHelp)) f |= Qt::WindowContextHelpButtonHint;
  }
  return f;
}

// The height of a menu bar in the current style, measured once.
int standardMenuBarHeight() {
  // Measured on a throwaway bar, so a form can work out its client height before its window
  // exists. The value is kept, even if the style changes later.
  static int height = [] {
    QMenuBar bar;
    bar.addAction(QStringLiteral("Menu"));
    return bar.sizeHint().height();
  }();
  return height;
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  FVisible = false;
  FParentColor = false;
  FParentFont = false;
  FColor = clBtnFace;
  StoreBounds(0, 0, 320, 240);
}

TForm::~TForm() {
  BeforeDestruction();
  if (FModalLoop) FModalLoop->quit();
  DestroyComponents();
  // A menu that has gone reports it through MenuDestroyed, which clears FMenu; one still set here
  // must forget this form.
  if (FMenu) FMenu->SetForm(nullptr);
  FMenu = nullptr;
  if (Application) Application->FormDestroyed(this);
  // The remaining parented controls and the window go in ~TWinControl.
}

QWidget* TForm::CreateWidget(QWidget*) {
  auto* w = new TFormWidget(this);
  // The form owns the window and may show it again after a close, so closing must not delete it.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  // Controls live in this inner widget, not in the window itself, which leaves room for the menu
  // bar above them.
  auto* client = new QWidget(w);
  client->setAutoFillBackground(true);
  FClient = client;
  return w;
}

QWidget* TForm::ClientWidget() const {
  return FClient.data();
}

void TForm::CreateWidgetNow() {
  if (FWidget) return;
  // The flags and the menu bar need an existing widget, so they follow its creation.
  TWinControl::CreateWidgetNow();
  ApplyWindowFlags();
  rebuildMenuBar();
}

int TForm::MenuBarHeight() const {
  if (!FMenu || !FMenu->HasVisibleItems()) return 0;
  // Once the bar exists its own height counts; until then the standard height stands in for it.
  if (FMenuBar) return FMenuBar->sizeHint().height();
  return standardMenuBarHeight();
}

int TForm::ClientWidth() const {
  return std::max(0, FWidth - FFrame.Left - FFrame.Right);
}

int TForm::ClientHeight() const {
  // With the default frame and no menu, a form 240 high has 240 - 27 - 4 = 209 left for its client
  // area. SetClientHeight adds the same amounts back.
  return std::max(0, FHeight - FFrame.Top - FFrame.Bottom - MenuBarHeight());
}

void TForm::SetClientWidth(int width) {
  SetBounds(FLeft, FTop, width + FFrame.Left + FFrame.Right, FHeight);
}

void TForm::SetClientHeight(int height) {
  SetBounds(FLeft, FTop, FWidth, height + FFrame.Top + FFrame.Bottom + MenuBarHeight());
}

void TForm::SetBounds(int left, int top, int width, int height) {
  TWinControl::SetBounds(left, top, width, height);
}

bool TForm::maximiseRefused() const {
  const QWidget* w = Widget();
  // True while a maximise the form does not allow is in effect or being undone; WidgetEvent then
  // leaves the stored bounds alone.
  return FUnmaximising || (w && (w->windowState() & Qt::WindowMaximized) &&
                           !(FBorderIcons.Contains(TBorderIcon::biSystemMenu) &&
                             FBorderIcons.Contains(TBorderIcon::biMaximize)));
}

void TForm::storeSpontaneous(int left, int top, int width, int height) {
  // Place and size are remembered separately because moves and resizes arrive as separate events;
  // a move must not overwrite the size kept for undoing a maximise.
  if (left != FLeft || top != FTop) {
    FPrevBounds.Left = FLeft;
    FPrevBounds.Top = FTop;
  }
  if (width != FWidth || height != FHeight) {
    FPrevBounds.Width = FWidth;
    FPrevBounds.Height = FHeight;
  }
  StoreBounds(left, top, width, height);
}

void TForm::ApplyGeometry() {
  QWidget* w = Widget();
  if (!w) return;
  // Keeps WidgetEvent from storing window-system geometry that arrives during these calls.
  FApplying = true;
  const int width = std::max(1, FWidth - FFrame.Left - FFrame.Right);
  // The menu bar is not taken off here, since it lies inside the widget; layoutClient divides that
  // height.
  const int height = std::max(1, FHeight - FFrame.Top - FFrame.Bottom);
  // For other positions the place comes from placeOnScreen or the window manager.
  if (FPosition == TPosition::poDesigned) w->move(FLeft, FTop);
  const bool fixed = FBorderStyle == TFormBorderStyle::bsSingle ||
                     FBorderStyle == TFormBorderStyle::bsDialog ||
                     FBorderStyle == TFormBorderStyle::bsToolWindow;
  if (fixed) {
    w->setFixedSize(width, height);
  } else {
    // Lifts the limits a fixed-size style may have set earlier; without this the window would stay
    // unresizable after a change of style.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w->resize(width, height);
  }
  FApplying = false;
  layoutClient();
}

void TForm::layoutClient() {
  QWidget* w = Widget();
  if (!w || !FClient) return;
  const int bar = FMenuBar ? FMenuBar->sizeHint().height() : 0;
  if (FMenuBar) FMenuBar->setGeometry(0, 0, w->width(), bar);
  FClient->setGeometry(0, bar, w->width(), std::max(0, w->height() - bar));
  // Controls are aligned last, against the client widget's new size.
  AlignControls();
}

void TForm::ApplyColor() {
  if (!FClient) return;
  QPalette pal = FClient->palette();
  pal.setColor(QPalette::Window, ColorToQColor(FColor));
  pal.setColor(QPalette::WindowText, ColorToQColor(Font()->Color()));
  FClient->setPalette(pal);
}

void TForm::ApplyFont() {
  if (FClient) FClient->setFont(Font()->ToQFont());
}

void TForm::ApplyCaption() {
  if (QWidget* w = Widget()) SetExactWindowTitle(w, QString::fromStdString(Caption()));
}

QAccessible::Role TForm::AccessibleRole() const {
  // The role depends on FModalLoop, so ShowModal refreshes the accessible data whenever it changes
  // that pointer.
  return Modal() ? QAccessible::Dialog : QAccessible::Window;
}

std::string TForm::AccessibleNameNow() const {
  if (!AccessibleName().empty()) return AccessibleName();
  return QString::fromStdString(Caption()).simplified().toStdString();
}

void TForm::ApplyWindowFlags() {
  QWidget* w = Widget();
  if (!w) return;
  const Qt::WindowFlags flags = windowFlagsFor(FBorderStyle, FBorderIcons);
  // Setting flags hides the window, so unchanged flags are left alone.
  if (w->windowFlags() == flags) return;
  // Must be read before the flags are set, or a visible form would not come back.
  const bool shown = w->isVisible();
  w->setWindowFlags(flags);  // hides the window
  ApplyCaption();
  if (shown) ShowWithExactTitle(w);
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == FBorderStyle) return;
  FBorderStyle = style;
  ApplyWindowFlags();
  ApplyGeometry();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  if (icons == FBorderIcons) return;
  FBorderIcons = icons;
  ApplyWindowFlags();
}

void TForm::SetMenu(TMainMenu* menu) {
  if (menu == FMenu) return;
  if (FMenu) FMenu->SetForm(nullptr);
  // The other form lets go first. Its SetMenu(nullptr) also clears the menu's form, so doing this
  // after the link below was made would undo it.
  if (menu && menu->Form() && menu->Form() != this) menu->Form()->SetMenu(nullptr);
  FMenu = menu;
  if (FMenu) FMenu->SetForm(this);
  rebuildMenuBar();
}

void TForm::MenuChanged() {
  rebuildMenuBar();
}

void TForm::MenuDestroyed(TMainMenu* menu) {
  // A menu that has already been replaced must not take the current one down with it.
  if (menu != FMenu) return;
  FMenu = nullptr;
  rebuildMenuBar();
}

void TForm::rebuildMenuBar() {
  if (Destroying()) return;
  QWidget* w = Widget();
  if (!w) return;
  // The F10 action is a child of the bar and goes with it, so rebuilding does not pile up
  // shortcuts.
  delete FMenuBar.data();
  FMenuBar = nullptr;
  if (FMenu && FMenu->HasVisibleItems()) {
    auto* bar = new QMenuBar(w);
    // Keeps the bar inside the window on platforms with a global menu bar, as the layout reserves
    // its height.
    bar->setNativeMenuBar(false);
    FMenu->FillMenuBar(bar);
    // F10 opens the first menu, as Alt alone selects the bar.
    auto* f10 = new QAction(bar);
    f10->setShortcut(QKeySequence(Qt::Key_F10));
    f10->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(f10, &QAction::triggered, bar, [bar] {
      for (QAction* a : bar->actions()) {
        if (!a->isVisible() || !a->isEnabled()) continue;
        bar->setActiveAction(a);
        // Selects the first entry, so the arrow keys work at once.
        if (QMenu* menu = a->menu()) menu->setActiveAction(menu->actions().value(0));
        break;
      }
    });
    w->addAction(f10);
    // A child added to a window already on screen stays hidden until it is shown.
    bar->show();
    FMenuBar = bar;
  }
  layoutClient();
}

void TForm::WidgetEvent(int type, bool spontaneous) {
  QWidget* w = Widget();
  if (!w) return;
  switch (type) {
    case QEvent::Resize: {
      // Comes first because the outer size below is computed from the frame.
      checkFrame();
      // Only changes from the window system are stored; the form's own resizes start from bounds
      // already stored.
      if (spontaneous && !FApplying && !maximiseRefused()) {
        // Turns the widget's size back into the outer one: 312 by 209 inside the default frame
        // gives 320 by 240.
        const int width = w->width() + FFrame.Left + FFrame.Right;
        const int height = w->height() + FFrame.Top + FFrame.Bottom;
        const bool resized = width != FWidth || height != FHeight;
        storeSpontaneous(FLeft, FTop, width, height);
        layoutClient();
        if (resized) Resized();
      } else {
        layoutClient();
      }
      break;
    }
    case QEvent::WindowStateChange:
      // Some window managers offer maximising whatever the hints say. The new
      // geometry may have reached us just before the state did: then the
      // bounds before it are the ones to go back to.
      if ((w->windowState() & Qt::WindowMaximized) && !FUnmaximising &&
          !(FBorderIcons.Contains(TBorderIcon::biSystemMenu) &&
            FBorderIcons.Contains(TBorderIcon::biMaximize))) {
        Bounds normal{FLeft, FTop, FWidth, FHeight};
        // The stored size already equals the maximised one, so the resize came before the state
        // change and the earlier size is the normal one. A previous width of 0 means no change has
        // been recorded.
        if (FPrevBounds.Width > 0 && FWidth == w->width() + FFrame.Left + FFrame.Right &&
            FHeight == w->height() + FFrame.Top + FFrame.Bottom) {
          normal.Width = FPrevBounds.Width;
          normal.Height = FPrevBounds.Height;
        }
        if (FPrevBounds.Width > 0 && FLeft == w->x() && FTop == w->y()) {
          normal.Left = FPrevBounds.Left;
          normal.Top = FPrevBounds.Top;
        }
        // Set before any timer runs, so geometry events arriving in between are ignored.
        FUnmaximising = true;
        // Waits for the next turn of the event loop instead of changing the state inside its own
        // change event. With the widget as context, the timers die with it.
        QTimer::singleShot(0, w, [this, w, normal] {
          w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
          StoreBounds(normal.Left, normal.Top, normal.Width, normal.Height);
          // A Wayland compositor takes the window out of the maximised state
          // first; a size of our own before it has is a protocol error.
          if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            ApplyGeometry();
        });
        // The window manager restores its own idea of the geometry a moment
        // later; put ours back once more after it.
        // The frame it draws around a maximised window differs, so the frame
        // is read again first.
        for (int delay : {200, 600})
          QTimer::singleShot(delay, w, [this, delay] {
            checkFrame();
            ApplyGeometry();
            // Held until the later of the two corrections, so the window manager's late geometry
            // is not taken for the user's.
            if (delay == 600) FUnmaximising = false;
          });
      }
      break;
    case QEvent::Move:
      checkFrame();
      // Qt's x and y already include the frame, so nothing is added, unlike for sizes. Until the
      // frame is known, positions are not stored.
      if (spontaneous && !FApplying && FFrameKnown && !maximiseRefused())
        storeSpontaneous(w->x(), w->y(), FWidth, FHeight);
      break;
    default:
      checkFrame();
      break;
  }
}

void TForm::checkFrame() {
  QWidget* w = Widget();
  if (!w || !w->isVisible() || !w->windowHandle()) return;
  const QMargins m = w->windowHandle()->frameMargins();
  // On X11 the frame is known once the window manager has reparented the
  // window; before that (or without a window manager) the margins are empty.
  if (m.isNull() && QGuiApplication::platformName() == QLatin1String("xcb")) return;
  const TFrameExtents frame{m.left(), m.top(), m.right(), m.bottom()};
  // Stops the circle: ApplyGeometry below causes resize events that lead back here, where an
  // unchanged frame ends the matter.
  if (FFrameKnown && frame == FFrame) return;
  FFrame = frame;
  FFrameKnown = true;
  // The outer size stays; the client area follows the real frame.
  ApplyGeometry();
}

void TForm::placeOnScreen() {
  QWidget* w = Widget();
  if (!w) return;
  if (FPosition != TPosition::poScreenCenter && FPosition != TPosition::poDesktopCenter &&
      FPosition != TPosition::poMainFormCenter && FPosition != TPosition::poOwnerFormCenter)
    return;
  QRect area;
  TForm* main = Application ? Application->MainForm() : nullptr;
  // Both form-centred positions use the main form. If it is missing, hidden or this very form, the
  // primary screen's available area is used.
  if ((FPosition == TPosition::poMainFormCenter || FPosition == TPosition::poOwnerFormCenter) &&
      main && main != this && main->Widget() && main->Widget()->isVisible())
    area = main->Widget()->frameGeometry();
  else if (QScreen* s = QGuiApplication::primaryScreen())
    area = s->availableGeometry();
  if (area.isEmpty()) return;
  // Centres the outer size: 320 by 240 in an area of 1920 by 1080 at the origin lands at (800,
  // 420).
  StoreBounds(area.x() + (area.width() - FWidth) / 2, area.y() + (area.height() - FHeight) / 2,
              FWidth, FHeight);
  w->move(FLeft, FTop);
}

void TForm::SetVisible(bool visible) {
  if (visible)
    Show();
  else
    Hide();
}

void TForm::Show() {
  HandleNeeded();
  QWidget* w = Widget();
  // Taken before FVisible changes, so showing a visible form again raises it without another
  // OnShow.
  const bool was = FVisible && w->isVisible();
  FVisible = true;
  // Runs on every Show, so a centred form returns to the centre even if the user had moved it.
  placeOnScreen();
  UpdateTabChain();
  ShowWithExactTitle(w);
  w->raise();
  w->activateWindow();
  if (!was) CallNotify(OnShow, this);
}

void TForm::Hide() {
  const bool was = FVisible;
  FVisible = false;
  if (QWidget* w = Widget()) w->hide();
  if (FModalLoop) {
    // A modal form hidden without a result answers mrCancel; a result already set is kept.
    if (FModalResult == mrNone) FModalResult = mrCancel;
    FModalLoop->quit();
  }
  if (was) CallNotify(OnHide, this);
}

void TForm::Close() {
  // Set before OnClose, so the handler finds a result in place and can replace it.
  if (FModalLoop && FModalResult == mrNone) FModalResult = mrCancel;
  CallNotify(OnClose, this);
  Hide();
  // Comes after Hide, so the main form's OnClose and OnHide handlers run before the application is
  // told to end.
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::SetModalResult(TModalResult result) {
  FModalResult = result;
  // Setting mrNone only clears the result and lets the modal display go on.
  if (FModalLoop && result != mrNone) FModalLoop->quit();
}

TModalResult TForm::ShowModal() {
  // The form must be hidden and not already modal, since Show below starts the display and
  // FModalLoop holds a single loop.
  if (FModalLoop || FVisible) throw EInvalidOperation("Cannot make a visible window modal");
  FModalResult = mrNone;
  HandleNeeded();
  QWidget* w = Widget();
  // Set while the window is still hidden, as Qt applies a new modality when the window is next
  // shown.
  w->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  // Points to a local object, so it must be cleared before this method returns. It is set before
  // Show so that an OnShow handler already sees the form as modal.
  FModalLoop = &loop;
  ApplyAccessible();
  Show();
  // An OnShow handler may have hidden the form or set a result already. A quit before exec is
  // lost, so entering the loop then would wait for an end that had already come.
  if (FVisible && FModalResult == mrNone) loop.exec(QEventLoop::DialogExec);
  FModalLoop = nullptr;
  ApplyAccessible();
  // Setting a result ends the loop with the form still on screen; Hide has then yet to run.
  if (FVisible) Hide();
  // Lets a later plain Show open the form without blocking the other windows.
  if (QWidget* ww = Widget()) ww->setWindowModality(Qt::NonModal);
  return FModalResult;
}
