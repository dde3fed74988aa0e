// The capture library's API: driver descriptions, capture windows, the
// messages a capture window answers and the records it fills.
//
// A capture window is a real window of the window layer (IsWindow, SendMessageA,
// DestroyWindow, destroyed with its parent). Messages are answered synchronously
// on the GUI thread.
#pragma once

#include <cstddef>
#include <string>

#include "window.h"

// ---- messages ----

constexpr UINT WM_CAP_START = WM_USER;

// lParam: address of a CAPVIDEOCALLBACK (0 removes it). Called for every
// previewed frame, before the frame's buffer goes back to the device.
constexpr UINT WM_CAP_SET_CALLBACK_FRAME = WM_CAP_START + 5;
// wParam: driver index. Non-zero when the driver is connected.
constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
// wParam: sizeof(CAPDRIVERCAPS), lParam: address of one. Non-zero when filled.
constexpr UINT WM_CAP_DRIVER_GET_CAPS = WM_CAP_START + 14;
// lParam: the file name, zero-terminated. Writes the newest frame as a bitmap file.
constexpr UINT WM_CAP_FILE_SAVEDIB = WM_CAP_START + 25;
constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
constexpr UINT WM_CAP_DLG_VIDEODISPLAY = WM_CAP_START + 43;
// wParam: 1 on, 0 off.
constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;
// wParam: preview period in milliseconds.
constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
// wParam: sizeof(CAPSTATUS), lParam: address of one. Non-zero when filled.
constexpr UINT WM_CAP_GET_STATUS = WM_CAP_START + 54;

// ---- records ----
// Every field is a 32-bit word, so the records keep their published sizes on
// any machine. Handle fields are kept as plain words and always 0 here.

struct CAPDRIVERCAPS {
  UINT wDeviceIndex;
  BOOL fHasOverlay;
  BOOL fHasDlgVideoSource;
  BOOL fHasDlgVideoFormat;
  BOOL fHasDlgVideoDisplay;
  BOOL fCaptureInitialized;
  BOOL fDriverSuppliesPalettes;
  DWORD hVideoIn;
  DWORD hVideoOut;
  DWORD hVideoExtIn;
  DWORD hVideoExtOut;
};
using LPCAPDRIVERCAPS = CAPDRIVERCAPS*;

struct CAPPOINT {
  int x;
  int y;
};

struct CAPSTATUS {
  UINT uiImageWidth;
  UINT uiImageHeight;
  BOOL fLiveWindow;
  BOOL fOverlayWindow;
  BOOL fScale;
  CAPPOINT ptScroll;
  BOOL fUsingDefaultPalette;
  BOOL fAudioHardware;
  BOOL fCapFileExists;
  DWORD dwCurrentVideoFrame;
  DWORD dwCurrentVideoFramesDropped;
  DWORD dwCurrentWaveSamples;
  DWORD dwCurrentTimeElapsedMS;
  DWORD hPalCurrent;
  BOOL fCapturingNow;
  DWORD dwReturn;
  UINT wNumVideoAllocated;
  UINT wNumAudioAllocated;
};
using LPCAPSTATUS = CAPSTATUS*;

// One frame handed to the frame callback. lpData points into the device's own
// buffer, valid only during the call; dwBufferLength is that buffer's length,
// dwBytesUsed the bytes of this frame.
struct VIDEOHDR {
  LPBYTE lpData;
  DWORD dwBufferLength;
  DWORD dwBytesUsed;
  DWORD dwTimeCaptured;  // milliseconds since the stream started
  std::uintptr_t dwUser;
  DWORD dwFlags;
  std::uintptr_t dwReserved[4];
};
using LPVIDEOHDR = VIDEOHDR*;

constexpr DWORD VHDR_DONE = 0x00000001;
constexpr DWORD VHDR_KEYFRAME = 0x00000008;

static_assert(sizeof(CAPDRIVERCAPS) == 44);
static_assert(offsetof(CAPDRIVERCAPS, fHasOverlay) == 4);
static_assert(offsetof(CAPDRIVERCAPS, fHasDlgVideoSource) == 8);
static_assert(offsetof(CAPDRIVERCAPS, fHasDlgVideoFormat) == 12);
static_assert(offsetof(CAPDRIVERCAPS, fHasDlgVideoDisplay) == 16);
static_assert(sizeof(CAPSTATUS) == 76);
static_assert(offsetof(CAPSTATUS, uiImageWidth) == 0);
static_assert(offsetof(CAPSTATUS, uiImageHeight) == 4);
static_assert(offsetof(CAPSTATUS, wNumAudioAllocated) == 72);
// The buffer pointer comes first and the length right behind it (offset 4 on a
// 32-bit machine, 8 on a 64-bit one).
static_assert(offsetof(VIDEOHDR, lpData) == 0);
static_assert(offsetof(VIDEOHDR, dwBufferLength) == sizeof(LPBYTE));

// The frame callback: the capture window's handle and the frame.
using CAPVIDEOCALLBACK = LRESULT (*)(HWND, LPVIDEOHDR);

// ---- functions ----

// Describes the capture driver at |wDriverIndex| (0 = the first capture device).
// Non-zero when it exists: its name and a version text are written, zero-
// terminated and cut to the buffer sizes. Zero otherwise.
BOOL capGetDriverDescriptionA(UINT wDriverIndex, LPSTR lpszName, int cbName, LPSTR lpszVer,
                              int cbVer);

// Makes a capture window as a child of |hwndParent| (a top-level window when
// null) at the given place and size. Null when it cannot be made.
HWND capCreateCaptureWindowA(LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth,
                             int nHeight, HWND hwndParent, int nID);

// Why the last WM_CAP_DRIVER_CONNECT that failed failed, when the reason is
// one the user should hear (the desktop has not allowed the camera, say),
// else empty; taken once. No message: a failed connect says nothing more to
// its window's owner than its zero.
std::string capTakeConnectProblem();
