// A scripted capture driver for tests.
#include "scripted_driver.h"

#include <QObject>
#include <QWidget>

#include <algorithm>
#include <cstring>

namespace capture_testing {

// Takes the place of the camera driver and answers from a script. Windows it creates pass their
// messages to Handle, which records each one, picks the answer and, for a few messages, remembers
// the frame callback or fills the caller's record; DeliverFrame then plays a frame into that
// callback. Instances nest, so they have to be destroyed in reverse order of creation, or the last
// one gone puts a dead one back.
ScriptedDriver::ScriptedDriver() : self_(std::make_shared<ScriptedDriver*>(this)) {
  previous_ = capture::InstallDriver(this);
}

ScriptedDriver::~ScriptedDriver() {
  *self_ = nullptr;
  capture::InstallDriver(previous_);
}

std::vector<UINT> ScriptedDriver::Sequence(HWND hwnd) const {
  std::vector<UINT> out;
  for (const Message& m : messages)
    if (!hwnd || m.hwnd == hwnd) out.push_back(m.msg);
  return out;
}

int ScriptedDriver::Count(UINT msg) const {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                        [msg](const Message& m) { return m.msg == msg; }));
}

// Registered callbacks stay, so DeliverFrame still works afterwards.
void ScriptedDriver::Clear() {
  messages.clear();
  createCalls.clear();
  createdWindows.clear();
  destroyedWindows.clear();
  describeCalls.clear();
}

CAPVIDEOCALLBACK ScriptedDriver::Callback(HWND hwnd) const {
  auto it = callbacks_.find(hwnd);
  return it == callbacks_.end() ? nullptr : it->second;
}

LRESULT ScriptedDriver::DeliverFrame(HWND hwnd, LPBYTE data, DWORD bufferLength, DWORD bytesUsed) {
  CAPVIDEOCALLBACK cb = Callback(hwnd);
  // A destroyed window keeps its entry in callbacks_, so the handle is checked as well.
  if (!cb || !IsWindow(hwnd)) return 0;
  VIDEOHDR hdr{};
  hdr.lpData = data;
  hdr.dwBufferLength = bufferLength;
  // Zero stands for a full buffer: bufferLength 1000 with bytesUsed 0 is reported as 1000 used.
  hdr.dwBytesUsed = bytesUsed ? bytesUsed : bufferLength;
  hdr.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
  return cb(hwnd, &hdr);
}

bool ScriptedDriver::Describe(unsigned index, std::string& name, std::string& versionText) {
  describeCalls.push_back(index);
  auto it = drivers.find(index);
  if (it == drivers.end()) return false;
  name = it->second;
  versionText = version;
  return true;
}

HWND ScriptedDriver::CreateCaptureWindow(const std::string& windowName, DWORD style, int x, int y,
                                         int width, int height, HWND parent, int id) {
  CreateCall call{windowName, style, x, y, width, height, parent, id, nullptr};
  if (!failCreate) {
    std::shared_ptr<ScriptedDriver*> self = self_;
    call.result = window::CreateChildWindow(
        parent, x, y, width, height, [self](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
          return *self ? (*self)->Handle(h, msg, w, l) : 0;
        });
  }
  if (call.result) {
    HWND hwnd = call.result;
    QWidget* widget = window::WidgetOf(hwnd);
    widget->setWindowTitle(QString::fromStdString(windowName));
    if (style & WS_VISIBLE) widget->show();
    createdWindows.push_back(hwnd);
    std::shared_ptr<ScriptedDriver*> self = self_;
    QObject::connect(widget, &QObject::destroyed, [self, hwnd] {
      if (*self) (*self)->destroyedWindows.push_back(hwnd);
    });
  }
  // Recorded after the attempt so that the result is known; a failed creation is listed too, with
  // a null result.
  createCalls.push_back(call);
  return call.result;
}

LRESULT ScriptedDriver::Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Message m{hwnd, msg, wParam, lParam, {}, false};
  if (msg == WM_CAP_FILE_SAVEDIB) {
    if (lParam)
      m.fileName = reinterpret_cast<const char*>(lParam);
    else
      m.nullName = true;
  }
  messages.push_back(m);

  auto it = answers_.find(msg);
  // The answer is 1, unless answer() set another, and a value from onMessage overrides both. The
  // final result also decides below whether a record is filled.
  LRESULT result = it == answers_.end() ? 1 : it->second;
  if (onMessage) {
    if (std::optional<LRESULT> r = onMessage(m)) result = *r;
  }
  switch (msg) {
    case WM_CAP_SET_CALLBACK_FRAME:
      // Stored whatever the answer is, even 0. A null lParam takes the callback out.
      callbacks_[hwnd] = reinterpret_cast<CAPVIDEOCALLBACK>(lParam);
      break;
    // wParam is the size of the caller's record; copying the smaller of the two sizes keeps a
    // shorter record from being overrun.
    case WM_CAP_DRIVER_GET_CAPS:
      if (result && lParam)
        std::memcpy(reinterpret_cast<void*>(lParam), &caps,
                    std::min<std::size_t>(sizeof caps, wParam));
      break;
    case WM_CAP_GET_STATUS:
      if (result && lParam)
        std::memcpy(reinterpret_cast<void*>(lParam), &status,
                    std::min<std::size_t>(sizeof status, wParam));
      break;
    default:
      break;
  }
  return result;
}

}  // namespace capture_testing
