// Previews capture driver 0 for a while and reports the CPU time used, for
// the whole process, for the GUI thread alone, and for the process without
// the virtual webcam's own frame thread (when it is preloaded, it renders
// every frame inside this process), with each busy thread by name: its CPU,
// its wake-ups (voluntary context switches) and minor page faults per second.
//
//   capture_preview [seconds=10] [period_ms=33] [panel=0]
//   (panel: the capture window's side in pixels, as the program's preview
//   panel; 0 shows the whole picture)
//   with the virtual webcam, e.g.
//   VISTREL_VIRTUALCAM="0:formats=mjpeg,sizes=1920x1080"
//   LD_PRELOAD=build/tools/virtualcam/libvistrel_virtualcam.so
//   QT_QPA_PLATFORM=offscreen build/bench/capture_preview 10 33
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "window.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "vfw.h"

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

struct ThreadTime {
  std::string name;
  double seconds = 0;
  long long wakeups = 0;  // voluntary context switches
  long long faults = 0;   // minor page faults
};

// User and system CPU seconds of every thread of this process, by thread id.
std::map<std::string, ThreadTime> ThreadTimes() {
  std::map<std::string, ThreadTime> out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "tid (name) state ..." : fields after the name; utime and stime are
    // the 14th and 15th fields of the whole line.
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0, minflt = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 10) minflt = std::stoull(field);
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    long long wakeups = 0;
    std::ifstream status(e.path() / "status");
    for (std::string l; std::getline(status, l);)
      if (l.rfind("voluntary_ctxt_switches:", 0) == 0) wakeups = std::stoll(l.substr(24));
    out[e.path().filename()] = {line.substr(open + 1, close - open - 1),
                                static_cast<double>(utime + stime) / tick, wakeups,
                                static_cast<long long>(minflt)};
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int period = argc > 2 ? std::atoi(argv[2]) : 33;
  const int panel = argc > 3 ? std::atoi(argv[3]) : 0;

  QWidget top;
  HWND parent = window::Attach(&top);
  HWND cap = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, parent, 0);
  top.resize(640, 480);
  top.show();
  if (!SendMessageA(cap, WM_CAP_DRIVER_CONNECT, 0, 0)) {
    std::fprintf(stderr, "capture_preview: cannot connect driver 0\n");
    return 1;
  }
  CAPSTATUS status{};
  SendMessageA(cap, WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<LPARAM>(&status));
  // Show the whole picture, so that every pixel of every frame is painted,
  // or a panel of the given side.
  const int w = panel > 0 ? panel : static_cast<int>(status.uiImageWidth);
  const int h = panel > 0 ? panel : static_cast<int>(status.uiImageHeight);
  top.resize(w, h);
  window::WidgetOf(cap)->resize(w, h);
  SendMessageA(cap, WM_CAP_SET_PREVIEWRATE, static_cast<WPARAM>(period), 0);
  SendMessageA(cap, WM_CAP_SET_PREVIEW, 1, 0);

  // Let the stream settle before measuring.
  rusage p0{}, t0{};
  std::map<std::string, ThreadTime> threads0;
  QTimer::singleShot(1000, [&] {
    getrusage(RUSAGE_SELF, &p0);
    getrusage(RUSAGE_THREAD, &t0);
    threads0 = ThreadTimes();
  });
  QTimer::singleShot(1000 + seconds * 1000, [&] {
    rusage p1{}, t1{};
    getrusage(RUSAGE_SELF, &p1);
    getrusage(RUSAGE_THREAD, &t1);
    const double proc =
        Seconds(p1.ru_utime) + Seconds(p1.ru_stime) - Seconds(p0.ru_utime) - Seconds(p0.ru_stime);
    const double gui =
        Seconds(t1.ru_utime) + Seconds(t1.ru_stime) - Seconds(t0.ru_utime) - Seconds(t0.ru_stime);
    CAPSTATUS end{};
    SendMessageA(cap, WM_CAP_GET_STATUS, sizeof end, reinterpret_cast<LPARAM>(&end));
    double camera = 0;
    std::string busy;
    for (const auto& [tid, t] : ThreadTimes()) {
      const double used = t.seconds - (threads0.count(tid) ? threads0[tid].seconds : 0);
      const long long woke = t.wakeups - (threads0.count(tid) ? threads0[tid].wakeups : 0);
      const long long faults = t.faults - (threads0.count(tid) ? threads0[tid].faults : 0);
      if (t.name == "virtualcam") camera += used;
      if (used / seconds >= 0.0005) {
        char part[128];
        std::snprintf(part, sizeof part, " %s %.1f%% %.0f/s %.0f/s", t.name.c_str(),
                      100 * used / seconds, static_cast<double>(woke) / seconds,
                      static_cast<double>(faults) / seconds);
        busy += part;
      }
    }
    std::printf(
        "%ux%u, %d s: process %.1f%% of one core, without the camera %.1f%%, GUI thread %.1f%%, "
        "frames shown %u (threads: CPU, wake-ups, page faults:%s)\n",
        status.uiImageWidth, status.uiImageHeight, seconds, 100 * proc / seconds,
        100 * (proc - camera) / seconds, 100 * gui / seconds, end.dwCurrentVideoFrame,
        busy.c_str());
    app.quit();
  });
  app.exec();
  SendMessageA(cap, WM_CAP_DRIVER_DISCONNECT, 0, 0);
  return 0;
}
