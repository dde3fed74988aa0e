// The baseline of the start-up benchmark: a plain Qt window with a menu bar
// and four push buttons, ending after its first paint with --quit-after-show.
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <cstring>

namespace {

class QuitAfterPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !FDone) {
      FDone = true;
      QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    }
    return false;
  }

 private:
  bool FDone = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("bare Qt");
  window.move(261, 150);
  window.resize(613, 362);
  auto* bar = new QMenuBar(&window);
  QMenu* menu = bar->addMenu("Menu");
  menu->addAction("About");
  menu->addAction("Exit");
  bar->setGeometry(0, 0, 613, bar->sizeHint().height());
  const char* captions[] = {"Take Picture", "Source", "Start Cam", "Save Picture"};
  const int lefts[] = {184, 104, 24, 424};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QPushButton(captions[i], &window);
    b->setGeometry(lefts[i], 304 + bar->sizeHint().height(), 75, 25);
  }
  QuitAfterPaint quitter;
  if (argc > 1 && std::strcmp(argv[1], "--quit-after-show") == 0)
    window.installEventFilter(&quitter);
  window.show();
  return app.exec();
}
