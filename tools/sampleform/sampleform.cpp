// A window like the program's main window, built in code: two black panels,
// four buttons below them, a label, an image and a menu bar.
//
//   sampleform                    shows the window until it is closed
//   sampleform --quit-after-show  ends right after the window's first paint
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <cstring>
#include <memory>

#include "application.h"
#include "dialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "menus.h"
#include "stdctrls.h"

namespace {

// A small checkerboard, so the image control has something to show.
class Checkerboard : public TGraphic {
 public:
  int Width() const override { return 64; }
  int Height() const override { return 64; }
  // Scales an 8 by 8 grid to dest, multiplying before dividing so that rounding does not add up
  // from square to square. In a dest 64 pixels wide the squares start at 0, 8, 16 and so on; those
  // with an even x + y are light.
  void Draw(QPainter& p, const QRect& dest) const override {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        p.fillRect(dest.x() + x * dest.width() / 8, dest.y() + y * dest.height() / 8,
                   dest.width() / 8, dest.height() / 8, (x + y) % 2 ? Qt::darkGray : Qt::lightGray);
  }
  void LoadFromFile(const std::string&) override {}
  void LoadFromData(const std::uint8_t*, std::size_t) override {}
  void SaveToFile(const std::string&) const override {}
};

class TSampleForm : public TForm {
 public:
  explicit TSampleForm(TComponent* owner) : TForm(owner) {
    SetBounds(261, 150, 621, 393);
    SetCaption("Vistrel sample form");
    SetColor(clBlack);
    SetBorderIcons({TBorderIcon::biSystemMenu, TBorderIcon::biMinimize});

    auto* panel1 = place(new TPanel(this), this, 0, 0, 305, 305);
    panel1->SetColor(clBlack);
    panel1->SetCaption("Sample panel");
    auto* panel2 = place(new TPanel(this), this, 304, 0, 305, 305);
    panel2->SetColor(clBlack);

    // Bounds count from the parent panel's corner: 8 + 289 = 297 leaves a margin of 8 in the 305
    // wide panel.
    auto* image = place(new TImage(this), panel2, 8, 8, 289, 289);
    image->Picture()->SetGraphic(std::make_unique<Checkerboard>());

    auto* label = place(new TLabel(this), panel1, 8, 8, 0, 0);
    label->Font()->SetColor(clLime);
    label->SetColor(clBlack);
    label->SetCaption("Label on the left panel");

    // Entry i of both arrays describes one button. Their order sets the tab order, 2 to 5, not the
    // place: Start Cam at 24 is leftmost but comes third.
    const char* captions[] = {"Take Picture", "Source", "Start Cam", "Save Picture"};
    const int lefts[] = {184, 104, 24, 424};
    for (int i = 0; i < 4; ++i) {
      auto* b = place(new TButton(this), this, lefts[i], 304, 75, 25);
      b->SetCaption(captions[i]);
      b->SetTabOrder(i + 2);
      // The handler runs after the loop has ended, so it copies the pointer to the string literal,
      // which lives as long as the program, and does not refer to the local array.
      b->OnClick.Code = [caption = captions[i]](TObject*) {
        ShowMessage(std::string("Clicked ") + caption);
      };
    }

    auto* menu = new TMainMenu(this);
    auto* top = new TMenuItem(this);
    top->SetCaption("Menu");
    menu->Items()->Add(top);
    auto* about = new TMenuItem(this);
    about->SetCaption("About");
    about->OnClick.Code = [](TObject*) { ShowMessage("Vistrel sample form"); };
    top->Add(about);
    auto* exit = new TMenuItem(this);
    exit->SetCaption("Exit");
    exit->OnClick.Code = [this](TObject*) { Close(); };
    top->Add(exit);
    SetMenu(menu);
  }

 private:
  template <class T>
  T* place(T* control, TWinControl* parent, int l, int t, int w, int h) {
    control->SetBounds(l, t, w, h);
    control->SetParent(parent);
    return control;
  }
};

// Ends the application after the first paint of the watched widget.
class QuitAfterPaint : public QObject {
 public:
  // Returning false lets the paint go on to the widget. The filter runs before the widget has
  // painted, so a zero timer puts the quit off until control is back in the event loop; FDone
  // keeps later paints from queuing another.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !FDone) {
      FDone = true;
      QTimer::singleShot(0, [] { Application->Terminate(); });
    }
    return false;
  }

 private:
  bool FDone = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  const bool quitAfterShow = argc > 1 && std::strcmp(argv[1], "--quit-after-show") == 0;
  Application->Initialize();
  Application->SetTitle("Vistrel");
  TSampleForm* form = nullptr;
  Application->CreateForm(form);
  QuitAfterPaint quitter;
  if (quitAfterShow) {
    // The widget must exist before a filter can be put on it, and the filter must be in place
    // before Run, or the first paint could pass unseen.
    form->HandleNeeded();
    form->Widget()->installEventFilter(&quitter);
  }
  Application->Run();
  return 0;
}
