// TVideo: a windowed control that shows the live picture of a capture driver.
//
// It lists the installed capture drivers (at most ten), opens the selected one
// in a capture window that is its own child window, shows the picture by
// overlay or by software preview at FrameRate, sizes itself to the video image,
// offers the driver's dialogs, hands each previewed frame to the program-wide
// frame handler and has the driver write the current frame to a bitmap file.
#pragma once

#include <cstdint>
#include <string>

#include "controls.h"
#include "vfw.h"

// The frame handler: a method pointer, that is a code pointer and the object
// the code is called on. Empty while Code is null.
struct TVideoFrameEvent {
  void (*Code)(void* Data, LPBYTE VideoBuffer, DWORD BufferSize) = nullptr;
  void* Data = nullptr;

  // Binds a member function void T::M(LPBYTE, DWORD) of |object|.
  template <class T, void (T::*M)(LPBYTE, DWORD)>
  static TVideoFrameEvent Bind(T* object) {
    return {
        [](void* self, LPBYTE buffer, DWORD size) { (static_cast<T*>(self)->*M)(buffer, size); },
        object};
  }
};

// The one handler slot shared by every TVideo; each constructor empties it.
extern TVideoFrameEvent VideoFrameHandler;

// The frame callback registered with every capture window: hands the frame to
// VideoFrameHandler, if one is set, and answers 1.
LRESULT FrameCallback(HWND hWnd, LPVIDEOHDR lpVHdr);

class TVideo : public TWinControl {
 public:
  explicit TVideo(TComponent* AOwner);
  ~TVideo() override;
  const char* ClassName() const override { return "TVideo"; }

  // Published properties.
  TStringList* GetInstalledDrivers();
  void SetInstalledDrivers(TStringList* Value);
  std::int32_t DrvCount() const { return FDriverCount; }
  void SetDriverCount(std::int32_t Value);
  std::int32_t DrvIndex() const { return FDriverIndex; }
  void SetDriverIndex(std::int32_t Value);
  bool GetAutoSize() const { return FFitToVideo; }
  void SetAutoSize(bool Value) override;
  bool Enabled() const { return FVideoEnabled; }
  void SetEnable(bool Value);
  bool UseOverlay() const { return FOverlayRequested; }
  void SetUseOverlay(bool Value);
  std::int32_t FrameRate() const { return FFramesPerSecond; }
  void SetFrameRate(std::int32_t Value);
  void SetOnFrame(TVideoFrameEvent Value);
  TVideoFrameEvent GetOnFrame() const;

  // Operations.
  bool StartVideo();
  void StopVideo();
  void UpdateWindowSize();
  int GetVideoWidth() const { return FVideoWidth; }
  int GetVideoHeight() const { return FVideoHeight; }
  bool hasVideoSourceDlg();
  bool hasVideoFormatDlg();
  bool hasVideoDisplayDlg();
  void ExecuteSourceDlg();
  void ExecuteFormatDlg();
  void ExecuteDisplayDlg();
  void SaveFrameToFile(std::string FileName);

  // The list the last read of InstalledDrivers answered, without reading again.
  const TStringList* DriverList() const { return FDriverList; }
  // The capture window currently held (null before the first start).
  HWND CaptureWindow() const { return FCaptureWnd; }

 protected:
  // Screen readers: until a capture window shows the picture (and tells its
  // state itself), this control stands for it.
  std::string AccessibleNameNow() const override;
  std::string AccessibleDescription() const override;

 private:
  // Sends a message to the capture window only while it exists; 0 otherwise.
  LRESULT SendToCapture(UINT Msg, WPARAM wParam, LPARAM lParam);
  bool QueryCaps(CAPDRIVERCAPS& caps);

  TStringList* FDriverList = nullptr;
  std::int32_t FDriverCount = 0;
  std::int32_t FDriverIndex = 0;
  int FVideoWidth = 0;
  int FVideoHeight = 0;
  std::int32_t FFramesPerSecond = 15;
  bool FFitToVideo = true;
  bool FVideoEnabled = false;
  bool FOverlayRequested = false;
  HWND FCaptureWnd = nullptr;
  bool FCaptureOpen = false;
};
