// "Take Picture" measured inside the process: the frame written to the frame
// file, read back into a picture control and painted, as the main window's
// handler does it, against writing and reading back a file of the same size.
//
//   LD_PRELOAD=.../libvistrel_virtualcam.so VISTREL_VIRTUALCAM=0:sizes=1920x1080
//   take_picture [runs]
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "Video.h"
#include "extctrls.h"
#include "forms.h"
#include "paths.h"

namespace {

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;

  TForm form(nullptr);
  auto* video = new TVideo(&form);
  video->SetParent(&form);
  auto* image = new TImage(&form);
  image->SetParent(&form);
  image->SetBounds(320, 8, 289, 289);
  form.SetBounds(0, 0, 700, 400);
  form.Show();
  video->SetEnable(true);
  if (!video->Enabled()) {
    std::fprintf(stderr, "no camera\n");
    return 1;
  }
  pump(500);

  std::vector<double> take, plain;
  for (int i = 0; i < runs; ++i) {
    pump(70);
    QElapsedTimer t;
    t.start();
    video->SaveFrameToFile("C://img.BMP");
    const double saved = t.nsecsElapsed() / 1e6;
    image->Picture()->LoadFromFile("C://img.BMP");
    const double loaded = t.nsecsElapsed() / 1e6;
    image->Repaint();
    take.push_back(t.nsecsElapsed() / 1e6);
    if (std::getenv("TAKE_PICTURE_STEPS"))
      std::printf("save %.2f load %.2f paint %.2f\n", saved, loaded - saved, take.back() - loaded);

    // The same bytes written to a file and read back.
    const std::string path = sys::MapPath("C://plain.bin");
    std::ifstream in(sys::MapPath("C://img.BMP"), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    t.restart();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream back(path, std::ios::binary);
    std::vector<char> again(bytes.size());
    back.read(again.data(), static_cast<std::streamsize>(again.size()));
    plain.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("frame %dx%d: take picture median %.2f ms, write+read back %.2f ms, ratio %.2f\n",
              video->GetVideoWidth(), video->GetVideoHeight(), median(take), median(plain),
              median(take) / median(plain));
  return 0;
}
