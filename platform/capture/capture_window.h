// A capture window on a V4L2 device: answers the capture messages, previews
// the device's frames, hands them to the frame callback and saves the newest
// one as a bitmap file.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_sources.h"
#include "frame_convert.h"
#include "pipewire_stream.h"
#include "v4l2_device.h"
#include "vfw.h"

class QPainter;
class QSocketNotifier;

namespace capture {

class CaptureWindow : public QWidget {
  Q_OBJECT
 public:
  // A new capture window as a child of |parent| (top-level when null), or null
  // when |parent| is not a live window.
  static HWND Create(const std::string& name, DWORD style, int x, int y, int width, int height,
                     HWND parent);

  explicit CaptureWindow(QWidget* parent = nullptr);
  ~CaptureWindow() override;

  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

  // ---- state, for tests and tools ----
  bool connected() const { return connected_; }
  bool previewing() const { return previewing_; }
  bool unplugged() const { return unplugged_; }
  // The picture shown (32-bit, null before the first frame).
  const QImage& picture() const { return front_; }
  // Frames shown / skipped as bad since connecting.
  unsigned framesShown() const { return shownCount_; }
  unsigned framesSkipped() const { return skipped_; }
  // Paints that decoded straight into the window system's buffer.
  unsigned directPaints() const { return directPaints_; }
  const V4l2Device& device() const { return device_; }
  // Takes every frame the device has ready and shows the newest now (as the
  // preview timer would, without waiting for the period).
  void PollNow();
  // Decodes one frame of the current kind of |format| and shows it; false
  // (picture unchanged) when it cannot be decoded. The preview's own path.
  bool ShowFrame(const FormatOption& format, std::uint32_t bytesPerLine, const std::uint8_t* bytes,
                 std::size_t bytesUsed);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Connect(unsigned index);
  void Disconnect();
  // A PipeWire camera node in place of a V4L2 device. |wanted|: the format
  // to take again after the node came back.
  bool OpenNode(const PipeWireCamera& node, const FormatOption* wanted);
  bool StartNode();
  // The PipeWire thread has news: a frame, or the node has gone.
  void OnNodeNews();
  void ShowNodeFrame();
  // Takes the newest frame from the node and shows it; false when none is
  // there or it cannot be shown.
  bool TakeNodeFrame(bool withCallback);
  void NodeGone();
  bool OpenDevice(const std::string& path, const FormatOption* wanted);
  bool ApplyFormat(const FormatOption& format);
  bool StartStream();
  void StopStream();
  bool SetPreview(bool on);
  void OnReadable();
  // Dequeues everything ready, keeping the newest good frame held. False when
  // the device has gone.
  bool Drain();
  void ShowHeld();
  // The preview rate: the newest frame (held, or waiting at the node) is shown
  // now when it is due, else when the due timer fires.
  void ShowWhenDue();
  void ShowDue();
  // After a frame was shown at |now|: when the next one is due.
  void AdvanceDue(qint64 now);
  bool Present(const V4l2Device::Frame& frame, bool withCallback);
  // The frame on screen: its bytes stay with us (a device buffer is held)
  // until it is decoded, when painted or when its pixels are needed.
  struct Shown {
    RawFrame raw;
    int index = -1;  // device buffer, -1 for outside memory
    unsigned generation = 0;
    bool pending = false;  // not yet decoded into front_
  };
  // The planes of a dequeued frame in the current format; false when they
  // cannot hold a frame of it.
  bool Describe(const V4l2Device::Frame& frame, RawFrame& raw) const;
  void SetShown(const Shown& frame);
  void ReleaseShown();
  // Decodes the shown frame into front_ and gives its buffer back.
  bool Materialize();
  bool PaintDirect(QPainter& painter, const QRect& frameRect);
  void Unplugged();
  void TryReplug();
  bool SaveDib(const char* name);
  bool GrabForSave();
  bool FillCaps(CAPDRIVERCAPS* caps, WPARAM size);
  bool FillStatus(CAPSTATUS* status, WPARAM size);
  LRESULT SourceDialogMsg(bool controlsPage);
  // Tells screen readers what the window shows: no camera, previewing, frozen.
  void UpdateAccessibleState();

  HWND hwnd_ = nullptr;
  V4l2Device device_;
  // A PipeWire camera: its stream, and the frames taken from it (the one shown
  // stays ours until the next is shown).
  std::shared_ptr<PipeWireStream> node_;  // shared with an open dialog's controls
  PipeWireCamera nodeInfo_;
  PipeWireStream::Frame nodeShown_;
  PipeWireStream::Frame nodeNext_;
  DeviceInfo info_;
  unsigned index_ = 0;
  FormatOption format_;  // the format in use, restored after a replug
  bool hasSourceDialog_ = false;
  bool connected_ = false;
  bool previewing_ = false;
  bool unplugged_ = false;
  int periodMs_ = 66;
  CAPVIDEOCALLBACK callback_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QTimer dueTimer_;
  QTimer replugTimer_;
  QElapsedTimer clock_;
  qint64 nextDueMs_ = 0;
  qint64 streamStartMs_ = 0;
  V4l2Device::Frame held_;
  unsigned generation_ = 0;  // counts stream starts and stops
  Shown shown_;
  QImage front_;                          // shown (once decoded)
  QImage back_;                           // decoded into, swapped in when good
  std::vector<std::uint8_t> fileBuffer_;  // the frame file, built in place
  bool fresh_ = false;                    // front_ holds a frame of the current format
  unsigned shownCount_ = 0;
  unsigned skipped_ = 0;
  unsigned directPaints_ = 0;
};

}  // namespace capture
