// One camera as the capture window uses it, whatever reaches it: its formats,
// starting and stopping its stream, the newest frame, a notice when frames
// are ready, going away and coming back, and its controls. The V4L2 and
// PipeWire cameras implement it; OpenCamera (capture_sources.h) opens one.
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control_source.h"
#include "format_option.h"
#include "frame_convert.h"

namespace capture {

class Camera {
 public:
  // A frame taken from the camera: its planes in the format in use, and the
  // buffer that holds them as the frame callback sees it. It stays the
  // caller's until Release(), or until the stream stops.
  struct Frame {
    RawFrame raw;
    const std::uint8_t* data = nullptr;  // the driver's buffer (of the first plane)
    std::uint32_t length = 0;            // its length
    std::uint32_t bytesUsed = 0;         // bytes of this frame in it
    int slot = -1;                       // which buffer, for Release()
    unsigned generation = 0;             // the stream it came from
  };
  enum class Take { kNone, kFrame, kBad };
  enum class News { kNone, kFrames, kGone };

  virtual ~Camera() = default;

  // Every size of every pixel format the camera offers that can be shown.
  virtual std::vector<FormatOption> Formats() const = 0;
  // Every pixel format the camera offers, shown or not (for the format page).
  virtual std::vector<OfferedFormat> OfferedFormats() = 0;
  // The format in use (what the camera made of the one asked for).
  virtual const FormatOption& format() const = 0;
  // Changes the format while stopped. False (errno set) when the camera
  // refuses it; the old format is kept then.
  virtual bool SetFormat(const FormatOption& format) = 0;

  // Starts the stream; |notice| runs on the GUI thread whenever frames are
  // ready or the camera has gone (an empty |notice|: the caller polls with
  // Wait() and Collect()). False (errno set, stopped) when it cannot.
  virtual bool Start(std::function<void()> notice) = 0;
  virtual void Stop() = 0;
  virtual bool streaming() const = 0;
  // Changes with every start and stop.
  virtual unsigned generation() const = 0;
  // Buffers shared with the driver (0 where frames are copied out).
  virtual unsigned bufferCount() const = 0;

  // Takes in what has arrived, without waiting: frames flagged bad by the
  // driver, or empty, go back and are counted in |bad|.
  virtual News Collect(unsigned& bad) = 0;
  // Waits at most |ms| for something to collect.
  virtual void Wait(int ms) = 0;
  // The newest frame collected, now the caller's. kBad: there was one, but
  // it cannot hold a frame of the format (it went back).
  virtual Take TakeNewest(Frame& frame) = 0;
  // Gives a taken frame back (ignored for a stream that has stopped since).
  virtual void Release(const Frame& frame) = 0;

  // Between the pictures of a series: the stream stays on (the camera keeps
  // its exposure settled), but the buffers the driver fills are kept back as
  // they come, so no further frame is delivered until Resume(), which lets
  // the frames that came meanwhile go and hands buffers back for fresh ones
  // (enough for the next frame). Taken frames may still be released while
  // idle. Resume() is false when the camera has gone. Where frames are copied
  // out of the driver's buffers (PipeWire) there is nothing to keep back:
  // these do nothing.
  virtual void Idle() {}
  virtual bool Resume() { return true; }

  // Lets the camera go at once (it has gone away, or is disconnected).
  virtual void Close() = 0;
  // After Close(): opens the same camera again when it is back, with the
  // format in use before. False while it is not.
  virtual bool Reopen() = 0;

  // Whether a source dialog has something to offer: more than one format, or
  // controls.
  virtual bool HasSourceDialog() = 0;
  // The camera's controls for the source dialog.
  virtual std::unique_ptr<ControlSource> Controls() = 0;
};

}  // namespace capture
