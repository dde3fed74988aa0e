// A capture window: answers the capture messages for one camera (see
// camera.h), previews its frames at the preview rate, hands them to the frame
// callback, saves the newest one as a bitmap file, and follows the camera when
// it goes away and comes back.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "frame_convert.h"
#include "vfw.h"

class QPainter;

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
  // The camera connected (null when none).
  const Camera* camera() const { return camera_.get(); }
  // The picture shown (32-bit, null before the first frame).
  const QImage& picture() const { return front_; }
  // Frames shown / skipped as bad since connecting.
  unsigned framesShown() const { return shownCount_; }
  unsigned framesSkipped() const { return skipped_; }
  // Paints that decoded straight into the window system's buffer.
  unsigned directPaints() const { return directPaints_; }
  // Takes every frame the camera has ready and shows the newest now (as the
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
  // Why the portal gave no camera, for capTakeConnectProblem.
  void TellPortalProblem();
  // How long Start Cam waits for the portal's answer (a stored one comes at once).
  static constexpr int kPortalAnswerMs = 1000;
  void Disconnect();
  bool ApplyFormat(const FormatOption& format);
  // Starts the camera's stream, or stops it (the picture shown stays).
  bool StartStream();
  void StopStream();
  bool SetPreview(bool on);
  // The camera's notice: frames are ready, or it has gone.
  void OnNotice();
  // Takes in what the camera has; false when it has gone (handled).
  bool Collect();
  // The preview rate: the newest frame is shown now when it is due, else when
  // the due timer fires.
  void ShowWhenDue();
  void ShowDue();
  // After a frame was shown at |now|: when the next one is due.
  void AdvanceDue(qint64 now);
  // Takes the camera's newest frame, hands it to the frame callback (with
  // |withCallback|) and shows it; false when there was none to show.
  bool Present(bool withCallback);
  // The frame on screen: its bytes stay the camera's (the buffer is held)
  // until it is decoded, when painted or when its pixels are needed.
  struct Shown {
    Camera::Frame frame;
    bool fromCamera = false;  // else outside memory (ShowFrame)
    bool pending = false;     // not yet decoded into front_
  };
  void SetShown(const Shown& frame);
  void ReleaseShown();
  // Decodes the shown frame into front_ and gives its buffer back.
  bool Materialize();
  bool PaintDirect(QPainter& painter, const QRect& frameRect);
  // The camera has gone, or its stream would not start: the last picture
  // stays, and the retry timer brings the preview back when it can.
  void Gone();
  void Retry();
  bool SaveDib(const char* name);
  bool GrabForSave();
  bool FillCaps(CAPDRIVERCAPS* caps, WPARAM size);
  bool FillStatus(CAPSTATUS* status, WPARAM size);
  LRESULT SourceDialogMsg(bool controlsPage);
  // Tells screen readers what the window shows: no camera, previewing, frozen.
  void UpdateAccessibleState();

  HWND hwnd_ = nullptr;
  std::shared_ptr<Camera> camera_;  // shared with an open source dialog
  unsigned index_ = 0;
  std::string settingsId_;     // what the camera's kept settings are filed under
  std::string settingsLabel_;  // and its name there
  bool connected_ = false;
  bool previewing_ = false;  // asked for, whether or not frames flow
  bool unplugged_ = false;
  int periodMs_ = 66;
  CAPVIDEOCALLBACK callback_ = nullptr;
  QTimer dueTimer_;
  QTimer retryTimer_;
  QElapsedTimer clock_;
  qint64 nextDueMs_ = 0;
  qint64 streamStartMs_ = 0;
  unsigned generation_ = 0;  // counts stream starts and stops, and connections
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
