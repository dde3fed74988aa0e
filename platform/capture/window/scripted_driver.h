// A scripted capture driver for tests. While it lives it replaces the V4L2
// driver: it lists the drivers it is given, makes real capture windows of the
// window layer (children of the given parent, destroyed with it), records every
// message sent to them and answers as scripted.
//
//   capture_testing::ScriptedDriver d;          // installed until destroyed
//   d.drivers = {{0, "Cam A"}, {1, "Cam B"}};    // capGetDriverDescriptionA
//   d.answer(WM_CAP_DRIVER_CONNECT, 0);          // refuse the connection
//   d.failCreate = true;                         // capCreateCaptureWindowA -> null
//   d.caps.fHasOverlay = 1; d.status.uiImageWidth = 320;
//   ... d.messages[i].msg / .wParam / .lParam / .fileName, d.Sequence()
//   d.DeliverFrame(hwnd, bytes, length);         // calls the registered callback
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver.h"

namespace capture_testing {

class ScriptedDriver : public capture::Driver {
 public:
  struct Message {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::string fileName;   // WM_CAP_FILE_SAVEDIB: the string lParam pointed to
    bool nullName = false;  // WM_CAP_FILE_SAVEDIB with a null lParam
  };
  struct CreateCall {
    std::string windowName;
    DWORD style;
    int x, y, width, height;
    HWND parent;
    int id;
    HWND result;  // null when creation failed
  };

  ScriptedDriver();            // installs itself
  ~ScriptedDriver() override;  // puts the previous driver back
  ScriptedDriver(const ScriptedDriver&) = delete;
  ScriptedDriver& operator=(const ScriptedDriver&) = delete;

  // ---- script ----
  // Listed drivers by index; indexes without an entry answer 0.
  std::map<unsigned, std::string> drivers;
  std::string version = "scripted 1.0";
  bool failCreate = false;
  // The answer to |msg| from now on. Unscripted messages answer 1. GET_CAPS and
  // GET_STATUS copy |caps| / |status| into the caller's record when their
  // answer is non-zero.
  void answer(UINT msg, LRESULT value) { answers_[msg] = value; }
  CAPDRIVERCAPS caps{};
  CAPSTATUS status{};
  // Optional: called for every message after it is recorded; a value it answers
  // replaces the scripted answer.
  std::function<std::optional<LRESULT>(const Message&)> onMessage;

  // ---- record ----
  std::vector<Message> messages;
  std::vector<CreateCall> createCalls;
  std::vector<HWND> createdWindows;     // in creation order
  std::vector<HWND> destroyedWindows;   // in destruction order
  std::vector<unsigned> describeCalls;  // indexes asked by capGetDriverDescriptionA

  // The messages' ids in order, optionally only those sent to |hwnd|.
  std::vector<UINT> Sequence(HWND hwnd = nullptr) const;
  // How often |msg| was sent.
  int Count(UINT msg) const;
  void Clear();  // forgets messages and calls, keeps the script

  // The frame callback registered on |hwnd| (null when none).
  CAPVIDEOCALLBACK Callback(HWND hwnd) const;
  // Hands a frame to the callback registered on |hwnd| and answers its result,
  // 0 without a callback.
  LRESULT DeliverFrame(HWND hwnd, LPBYTE data, DWORD bufferLength, DWORD bytesUsed = 0);

  // capture::Driver
  bool Describe(unsigned index, std::string& name, std::string& versionText) override;
  HWND CreateCaptureWindow(const std::string& windowName, DWORD style, int x, int y, int width,
                           int height, HWND parent, int id) override;

 private:
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  std::map<UINT, LRESULT> answers_;
  std::map<HWND, CAPVIDEOCALLBACK> callbacks_;
  capture::Driver* previous_ = nullptr;
  // Shared with the windows' handlers so that windows outliving the driver
  // answer 0 instead of reaching a dead object.
  std::shared_ptr<ScriptedDriver*> self_;
};

}  // namespace capture_testing
