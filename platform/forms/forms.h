// Forms: top-level windows. Left/Top are the screen position of the window's
// frame and Width/Height its outer size (frame, title bar and menu bar
// included); the client area is what remains once the frame that the window
// manager reports is taken off.
#pragma once

#include <QPointer>

#include "controls.h"

class QEventLoop;
class QMenuBar;
class TMainMenu;

enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

enum class TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrClose = 8;

// The window frame around a form's widget, in pixels.
struct TFrameExtents {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TFrameExtents&) const = default;
};

class TForm : public TWinControl {
 public:
  // Used until the window manager has reported the real frame.
  static constexpr TFrameExtents kDefaultFrame{4, 27, 4, 4};

  explicit TForm(TComponent* AOwner);
  // Destroys the owned components, then the window.
  ~TForm() override;
  const char* ClassName() const override { return "TForm"; }

  void SetBounds(int left, int top, int width, int height) override;
  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientWidth(int width);
  void SetClientHeight(int height);
  TFrameExtents FrameExtents() const { return FFrame; }
  bool FrameKnown() const { return FFrameKnown; }
  // Height of the menu bar, 0 without a menu.
  int MenuBarHeight() const;

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle style);
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons icons);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition position) { FPosition = position; }

  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* menu);

  void SetVisible(bool visible) override;
  void Show();
  void Hide();
  // Hides the form. Ends a modal display (ModalResult mrCancel unless set),
  // and ends the application when this is its main form.
  void Close();
  // Shows the form application-modal and runs a nested event loop until the
  // form is closed or hidden or gets a ModalResult; answers the ModalResult.
  TModalResult ShowModal();
  bool Modal() const { return FModalLoop != nullptr; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult result);

  QWidget* ClientWidget() const override;

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnClose;

  // Called by the main menu when its items change or it goes away.
  void MenuChanged();
  void MenuDestroyed(TMainMenu* menu);

  // Called by the form's widget.
  void WidgetEvent(int type, bool spontaneous);
  void CloseRequested() { Close(); }

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  void CreateWidgetNow() override;
  void ApplyGeometry() override;
  void ApplyVisible() override {}
  void ApplyColor() override;
  void ApplyCaption() override;
  void ApplyFont() override;
  void ApplyTabStop() override {}
  void ApplyWindowFlags();
  // A window reads as a frame named by its title (blanks that only space it
  // out read as one), a dialog while it is shown modally.
  QAccessible::Role AccessibleRole() const override;
  std::string AccessibleNameNow() const override;

 private:
  void rebuildMenuBar();
  void layoutClient();
  void checkFrame();
  void placeOnScreen();

  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize,
                            TBorderIcon::biMaximize};
  TPosition FPosition = TPosition::poDesigned;
  TFrameExtents FFrame = kDefaultFrame;
  bool FFrameKnown = false;
  bool FApplying = false;
  // Undoing a maximise the form does not allow: the bounds to go back to, and
  // whether the window manager's own geometry changes are still to be ignored.
  struct Bounds {
    int Left, Top, Width, Height;
  };
  Bounds FPrevBounds{0, 0, 0, 0};  // the place and the size before their last change
  bool FUnmaximising = false;
  bool maximiseRefused() const;
  void storeSpontaneous(int left, int top, int width, int height);
  TMainMenu* FMenu = nullptr;
  QPointer<QWidget> FClient;
  QPointer<QMenuBar> FMenuBar;
  QEventLoop* FModalLoop = nullptr;
  TModalResult FModalResult = mrNone;
};
