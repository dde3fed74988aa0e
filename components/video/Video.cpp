/*
 * Drives a capture window through WM_CAP messages and presents it as a control.
 * GetInstalledDrivers fills the driver list and keeps the index valid; SetEnable and
 * SetDriverIndex then go through StartVideo, which builds a new capture window, connects the
 * driver and picks overlay or preview, and UpdateWindowSize fits the control to the image. Frames
 * come back through FrameCallback to the single slot VideoFrameHandler, which all instances share.
 * The last part registers the properties for stored layouts and lets a layout bind a form's method
 * to that slot.
 */
#include "Video.h"

#include <functional>
#include <utility>

#include "dialogs.h"
#include "registry.h"

TVideoFrameEvent VideoFrameHandler;

namespace {

constexpr int kMaxDrivers = 10;
constexpr int kNameLength = 80;
const char* const kNoDrivers = "[ no video capture device drivers installed ]";
const char* const kOpenFailed = "Error: Unable to open video stream.";

// The box for a stream that cannot be opened, with the reason under it
// when the capture library knows one the user should hear.
void ShowOpenFailed() {
  const std::string reason = capTakeConnectProblem();
  // The inner parentheses build a std::string first; two plain character pointers could not be
  // added.
  ShowMessage(reason.empty() ? std::string(kOpenFailed) : kOpenFailed + ("\n\n" + reason));
}

}  // namespace

LRESULT FrameCallback(HWND /*hWnd*/, LPVIDEOHDR lpVHdr) {
  if (VideoFrameHandler.Code)
    VideoFrameHandler.Code(VideoFrameHandler.Data, lpVHdr->lpData, lpVHdr->dwBufferLength);
  return 1;
}

TVideo::TVideo(TComponent* AOwner) : TWinControl(AOwner) {
  FCaptureOpen = false;
  FVideoWidth = 0;
  FVideoHeight = 0;
  FCaptureWnd = nullptr;
  SetWidth(160);
  SetHeight(120);
  FFitToVideo = true;
  FOverlayRequested = false;
  FVideoEnabled = false;
  FFramesPerSecond = 15;
  FDriverIndex = 0;
  // This also drops a handler set through an earlier TVideo, so OnFrame has to be assigned after
  // the last control is constructed.
  VideoFrameHandler = {};
  // Runs last because it reads FDriverIndex and corrects it: the 0 set above becomes -1 when no
  // driver is found.
  GetInstalledDrivers();
}

TVideo::~TVideo() {
  BeforeDestruction();
  if (FVideoEnabled && IsWindow(FCaptureWnd))
    SendMessageA(FCaptureWnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);
  if (FCaptureWnd) DestroyWindow(FCaptureWnd);
  delete FDriverList;
  FDriverList = nullptr;
}

LRESULT TVideo::SendToCapture(UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Callers read this 0 as a refusal, so QueryCaps, UpdateWindowSize and the dialog methods need
  // no window check of their own.
  if (!IsWindow(FCaptureWnd)) return 0;
  return SendMessageA(FCaptureWnd, Msg, wParam, lParam);
}

bool TVideo::QueryCaps(CAPDRIVERCAPS& caps) {
  caps = {};
  return SendToCapture(WM_CAP_DRIVER_GET_CAPS, sizeof(CAPDRIVERCAPS),
                       reinterpret_cast<LPARAM>(&caps)) != 0;
}

// ---- drivers ----

TStringList* TVideo::GetInstalledDrivers() {
  // Each call, even a plain property read, frees the previous list, so pointers from earlier calls
  // or from DriverList() must not be kept.
  delete FDriverList;
  FDriverList = nullptr;
  FDriverList = new TStringList;

  int count = 0;
  for (int index = 0; index < kMaxDrivers; ++index) {
    char name[kNameLength] = {};
    char version[kNameLength] = {};
    // The first index without a description ends the search: with drivers at 0, 1 and 3 the count
    // is 2.
    if (!capGetDriverDescriptionA(static_cast<UINT>(index), name, kNameLength, version,
                                  kNameLength))
      break;
    FDriverList->Add(name);
    ++count;
  }
  FDriverCount = count;

  // With no driver the list still holds one line, the notice, while FDriverCount is 0; test the
  // count, not the list. Otherwise the index is brought into 0..count-1: index 3 with two drivers
  // becomes 1, and -1 becomes 0 once a driver appears.
  if (count == 0) {
    FDriverList->Add(kNoDrivers);
    FDriverIndex = -1;
  } else if (FDriverIndex >= count) {
    FDriverIndex = count - 1;
  } else if (FDriverIndex < 0) {
    FDriverIndex = 0;
  }
  return FDriverList;
}

// The value is dropped, as in SetDriverCount: list and count come from GetInstalledDrivers alone.
void TVideo::SetInstalledDrivers(TStringList* /*Value*/) {}

void TVideo::SetDriverCount(std::int32_t /*Value*/) {}

void TVideo::SetDriverIndex(std::int32_t Value) {
  if (FDriverCount == 0) return;
  if (Value >= FDriverCount)
    Value = FDriverCount - 1;
  else if (Value < 0)
    Value = 0;
  // Compared after clamping, so with three drivers and index 2 in use, asking for 7 does not
  // restart the stream.
  if (Value == FDriverIndex) return;
  FDriverIndex = Value;
  if (!FVideoEnabled) return;
  if (StartVideo()) {
    UpdateWindowSize();
  } else {
    FVideoEnabled = false;
    ShowOpenFailed();
  }
}

// ---- properties ----

void TVideo::SetAutoSize(bool Value) {
  FFitToVideo = Value;
  UpdateWindowSize();
}

void TVideo::SetEnable(bool Value) {
  if (FDriverCount == 0) return;
  if (Value == FVideoEnabled) return;
  FVideoEnabled = Value;
  if (!Value) {
    StopVideo();
    return;
  }
  if (StartVideo()) {
    UpdateWindowSize();
  } else {
    FVideoEnabled = false;
    ShowOpenFailed();
  }
}

void TVideo::SetUseOverlay(bool Value) {
  if (Value == FOverlayRequested) return;
  FOverlayRequested = Value;
  // Overlay or preview is chosen only in StartVideo, so a running stream has to be restarted.
  // StartVideo clears FVideoEnabled itself if that fails.
  if (FVideoEnabled) StartVideo();
}

void TVideo::SetFrameRate(std::int32_t Value) {
  // Keeping the rate in 1..30 also protects the divisions by it: 30 gives 33 ms a frame, 15 gives
  // 66, 1 gives 1000. Without a window the rate is just stored, and StartVideo sends it if it uses
  // preview.
  if (Value > 30)
    Value = 30;
  else if (Value <= 0)
    Value = 1;
  FFramesPerSecond = Value;
  SendToCapture(WM_CAP_SET_PREVIEWRATE, static_cast<WPARAM>(1000 / FFramesPerSecond), 0);
}

void TVideo::SetOnFrame(TVideoFrameEvent Value) {
  VideoFrameHandler = Value;
}

TVideoFrameEvent TVideo::GetOnFrame() const {
  return VideoFrameHandler;
}

// ---- capture ----

bool TVideo::StartVideo() {
  if (FCaptureOpen && IsWindow(FCaptureWnd))
    SendMessageA(FCaptureWnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);

  // The window being replaced is never addressed again: release it now.
  if (FCaptureWnd) DestroyWindow(FCaptureWnd);
  FCaptureWnd =
      capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, Width(), Height(), Handle(), 0);
  // The accessible name and description depend on FCaptureWnd, which has just changed; this comes
  // before the null check so that a failed creation is covered too.
  ApplyAccessible();
  if (!FCaptureWnd) {
    FVideoEnabled = false;
    return false;
  }
  FCaptureOpen = true;

  if (!SendToCapture(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(FDriverIndex), 0)) {
    FVideoEnabled = false;
    return false;
  }

  bool running = false;
  if (FOverlayRequested) {
    CAPDRIVERCAPS caps;
    if (QueryCaps(caps) && caps.fHasOverlay) running = SendToCapture(WM_CAP_SET_OVERLAY, 1, 0) != 0;
    // Falling back to preview clears the request, so UseOverlay() tells what is really in use.
    if (!running) FOverlayRequested = false;
  }
  if (!running) {
    SendToCapture(WM_CAP_SET_PREVIEWRATE, static_cast<WPARAM>(1000 / FFramesPerSecond), 0);
    running = SendToCapture(WM_CAP_SET_PREVIEW, 1, 0) != 0;
  }

  if (running) {
    // The window is new at each start, so the callback has to be registered again each time.
    SendToCapture(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&FrameCallback));
    return true;
  }
  FVideoEnabled = false;
  SendToCapture(WM_CAP_DRIVER_DISCONNECT, 0, 0);
  return false;
}

void TVideo::StopVideo() {
  // The window itself is kept until the next StartVideo or the destructor. FVideoEnabled is left
  // to the caller; SetEnable clears it beforehand.
  FCaptureOpen = false;
  SendToCapture(WM_CAP_DRIVER_DISCONNECT, 0, 0);
}

void TVideo::UpdateWindowSize() {
  // With fitting off, the stored video width and height are not refreshed either.
  if (!FFitToVideo) return;
  CAPSTATUS status{};
  if (!SendToCapture(WM_CAP_GET_STATUS, sizeof(CAPSTATUS), reinterpret_cast<LPARAM>(&status)))
    return;
  FVideoWidth = static_cast<int>(status.uiImageWidth);
  FVideoHeight = static_cast<int>(status.uiImageHeight);
  SetWidth(FVideoWidth);
  SetHeight(FVideoHeight);
}

// ---- screen readers ----

std::string TVideo::AccessibleNameNow() const {
  if (IsWindow(FCaptureWnd)) return {};
  return AccessibleName().empty() ? "Camera preview" : AccessibleName();
}

std::string TVideo::AccessibleDescription() const {
  if (IsWindow(FCaptureWnd)) return {};
  return FDriverCount == 0 ? "No camera found" : "No camera started";
}

// ---- dialogs and frame file ----

bool TVideo::hasVideoSourceDlg() {
  CAPDRIVERCAPS caps;
  return QueryCaps(caps) && caps.fHasDlgVideoSource;
}

bool TVideo::hasVideoFormatDlg() {
  CAPDRIVERCAPS caps;
  return QueryCaps(caps) && caps.fHasDlgVideoFormat;
}

bool TVideo::hasVideoDisplayDlg() {
  CAPDRIVERCAPS caps;
  return QueryCaps(caps) && caps.fHasDlgVideoDisplay;
}

void TVideo::ExecuteSourceDlg() {
  SendToCapture(WM_CAP_DLG_VIDEOSOURCE, 0, 0);
}

void TVideo::ExecuteFormatDlg() {
  // An accepted format may change the image size, so the control is fitted again.
  if (SendToCapture(WM_CAP_DLG_VIDEOFORMAT, 0, 0)) UpdateWindowSize();
}

void TVideo::ExecuteDisplayDlg() {
  SendToCapture(WM_CAP_DLG_VIDEODISPLAY, 0, 0);
}

void TVideo::SaveFrameToFile(std::string FileName) {
  SendToCapture(WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(FileName.c_str()));
}

// ---- stored layouts ----

namespace {

// A frame handler that a stored layout bound: the form's method, kept here so
// that the program-wide slot can point at it.
struct TLayoutFrameHandler {
  std::function<void(LPBYTE, DWORD)> Code;
  std::string MethodName;
};

TLayoutFrameHandler& layoutFrameHandler() {
  // A static gives the handler a fixed address for the slot's Data pointer. There is one for the
  // whole program, so a later binding replaces the earlier one.
  static TLayoutFrameHandler handler;
  return handler;
}

void callLayoutFrameHandler(void* data, LPBYTE buffer, DWORD size) {
  static_cast<TLayoutFrameHandler*>(data)->Code(buffer, size);
}

// The method name of the handler in the slot, when a layout bound it.
std::string frameHandlerName(TVideo& video) {
  const TVideoFrameEvent slot = video.GetOnFrame();
  TLayoutFrameHandler& bound = layoutFrameHandler();
  // Both pointers must match; a handler set from code with SetOnFrame yields an empty name.
  if (slot.Code == callLayoutFrameHandler && slot.Data == &bound) return bound.MethodName;
  return {};
}

void bindFrameHandler(TVideo& video, const std::string& method,
                      std::function<void(LPBYTE, DWORD)> code) {
  TLayoutFrameHandler& bound = layoutFrameHandler();
  bound.Code = std::move(code);
  bound.MethodName = method;
  video.SetOnFrame({callLayoutFrameHandler, &bound});
}

// The control's own integer and Boolean properties are stored unless 0/false.
const bool kRegistered = [] {
  RegisterClass<TVideo>("TVideo", "TWinControl")
      .Strings("InstalledDrivers", &TVideo::GetInstalledDrivers, &TVideo::SetInstalledDrivers)
      .Integer("DrvCount", &TVideo::DrvCount, &TVideo::SetDriverCount, 0)
      .Integer("DrvIndex", &TVideo::DrvIndex, &TVideo::SetDriverIndex, 0)
      .Boolean("AutoSize", &TVideo::GetAutoSize, &TVideo::SetAutoSize, false)
      .Boolean("Enabled", &TVideo::Enabled, &TVideo::SetEnable, false)
      .Boolean("UseOverlay", &TVideo::UseOverlay, &TVideo::SetUseOverlay, false)
      .Integer("FrameRate", &TVideo::FrameRate, &TVideo::SetFrameRate, 0)
      .Publish({"Align", "Anchors", "OnResize", "OnClick", "OnDblClick", "OnMouseDown",
                "OnMouseMove", "OnMouseUp", "OnDragDrop", "OnEndDrag", "OnDragOver"})
      .EventOf<std::function<void(LPBYTE, DWORD)>>("OnFrame", frameHandlerName, bindFrameHandler);
  return true;
}();

}  // namespace
