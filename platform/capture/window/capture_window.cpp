// A capture window: the capture messages for one camera.
#include "capture_window.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "accessible.h"
#include "atomic_file.h"
#include "camera_identity.h"
#include "camera_portal.h"
#include "capture_sources.h"
#include "driver.h"
#include "kept_settings.h"
#include "paths.h"
#include "pixel_formats.h"
#include "qt_cameras.h"
#include "source_dialog.h"

namespace capture {
namespace {

// How often a camera that has gone, or whose stream would not start, is tried again.
constexpr int kRetryMs = 500;
// How long a frame for the frame file is waited for: two of the mode's
// frame intervals and a second more (a slow mode's first frame may take a
// whole interval to come).
int GrabWaitMs(const FormatOption& format) {
  const double fps = format.rate().fps() > 0 ? format.rate().fps() : format.maxFps;
  if (!(fps > 0)) return 1000;
  return static_cast<int>(std::min(60000.0, 2000.0 / fps + 1000));
}

// Copies the smaller of |size| and the record. A caller passing 8 gets the first 8 bytes; one
// passing more than the record's size keeps its further bytes untouched.
template <typename Record>
bool Fill(const Record& record, LPARAM lParam, WPARAM size) {
  if (!lParam || size == 0) return false;
  std::memcpy(reinterpret_cast<void*>(lParam), &record, std::min<std::size_t>(size, sizeof record));
  return true;
}

}  // namespace

HWND CaptureWindow::Create(const std::string& name, DWORD style, int x, int y, int width,
                           int height, HWND parent) {
  QWidget* parentWidget = nullptr;
  // No parent means a top-level window, but a parent handle without a widget behind it is an error
  // and creates nothing.
  if (parent) {
    parentWidget = window::WidgetOf(parent);
    if (!parentWidget) return nullptr;
  }
  auto* w = new CaptureWindow(parentWidget);
  w->setGeometry(x, y, width, height);
  w->setWindowTitle(QString::fromStdString(name));
  w->hwnd_ = window::Attach(w, [w](HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    return w->Handle(msg, wParam, lParam);
  });
  // WS_VISIBLE is the one style bit looked at here.
  if (style & WS_VISIBLE) w->show();
  return w->hwnd_;
}

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent) {
  // Promises Qt that the widget paints its whole area, so no background is cleared first;
  // paintEvent() keeps the promise by filling with black what the picture leaves free.
  setAttribute(Qt::WA_OpaquePaintEvent);
  dueTimer_.setSingleShot(true);
  connect(&dueTimer_, &QTimer::timeout, this, &CaptureWindow::ShowDue);
  retryTimer_.setInterval(kRetryMs);
  connect(&retryTimer_, &QTimer::timeout, this, &CaptureWindow::Retry);
  clock_.start();
  UpdateAccessibleState();
}

CaptureWindow::~CaptureWindow() {
  Disconnect();
}

// Returns 1 for success and 0 for failure or an unknown message. The preview rate and the frame
// callback can be set before a camera is connected, since neither needs one.
LRESULT CaptureWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CAP_DRIVER_CONNECT:
      return Connect(static_cast<unsigned>(wParam)) ? 1 : 0;
    case WM_CAP_DRIVER_DISCONNECT:
      Disconnect();
      return 1;
    case WM_CAP_DRIVER_GET_CAPS:
      return FillCaps(reinterpret_cast<CAPDRIVERCAPS*>(lParam), wParam) ? 1 : 0;
    case WM_CAP_GET_STATUS:
      return FillStatus(reinterpret_cast<CAPSTATUS*>(lParam), wParam) ? 1 : 0;
    case WM_CAP_SET_OVERLAY:
      return 0;  // no camera here has an overlay
    case WM_CAP_SET_PREVIEWRATE:
      // Milliseconds per shown frame; 0 becomes 1. A due time already set stands, and the new
      // period counts from the next AdvanceDue().
      periodMs_ = static_cast<int>(std::clamp<WPARAM>(wParam, 1, 60000));
      return 1;
    case WM_CAP_SET_PREVIEW: {
      const bool done = SetPreview(wParam != 0);
      UpdateAccessibleState();
      return done ? 1 : 0;
    }
    case WM_CAP_SET_CALLBACK_FRAME:
      // A null pointer turns the callback off.
      callback_ = reinterpret_cast<CAPVIDEOCALLBACK>(lParam);
      return 1;
    case WM_CAP_DLG_VIDEOSOURCE:
      return SourceDialogMsg(true);
    case WM_CAP_DLG_VIDEOFORMAT:
      return SourceDialogMsg(false);
    case WM_CAP_DLG_VIDEODISPLAY:
      return 0;
    case WM_CAP_FILE_SAVEDIB:
      return SaveDib(reinterpret_cast<const char*>(lParam)) ? 1 : 0;
    default:
      return 0;
  }
}

// ---- connecting ----

bool CaptureWindow::Connect(unsigned index) {
  Disconnect();
  UseCamerasOnQt();
  CaptureSource source;
  ResetSourceScan();
  // In a sandbox the cameras come from the desktop's portal: a stored
  // permission is answered at once; a question to the user is not waited for
  // here (the answer is taken when it comes, and the next Start Cam uses it).
  SetConnectProblem({});
  SetCameraPortalWait(kPortalAnswerMs);
  const bool found = FindCaptureSource(index, &source);
  if (found) camera_ = OpenCamera(source);
  SetCameraPortalWait(0);
  if (!camera_) {
    if (SelectedCaptureWay() == CaptureWay::kPortal) TellPortalProblem();
    return false;
  }
  settingsId_ = CameraIdentity(source);
  settingsLabel_ = source.name;
  ApplyKeptSettings(*camera_, settingsId_);
  ++generation_;
  connected_ = true;
  index_ = index;
  fresh_ = false;
  shownCount_ = skipped_ = 0;
  UpdateAccessibleState();
  return true;
}

void CaptureWindow::TellPortalProblem() {
  const PortalAccess access = AskCameraPortal();
  if (access == PortalAccess::kGranted) return;
  std::string text;
  if (access == PortalAccess::kPending) {
    text =
        "Vistrel waits for the desktop's permission to use the camera. Answer the desktop's "
        "question, then press Start Cam again.";
  } else {
    // The command line's sentence, as sentences.
    text = CameraPortalProblem(access);
    const std::size_t semicolon = text.find("; ");
    if (semicolon != std::string::npos) {
      text.replace(semicolon, 2, ". ");
      text[semicolon + 2] = static_cast<char>(std::toupper(text[semicolon + 2]));
    }
    text[0] = static_cast<char>(std::toupper(text[0]));
    text += ".";
  }
  SetConnectProblem(std::move(text));
}

void CaptureWindow::Disconnect() {
  retryTimer_.stop();
  // Must come before Close(): it decodes a picture still waiting in the camera's buffer.
  StopStream();  // the last picture stays on screen
  if (camera_) camera_->Close();
  camera_.reset();
  // Tells a Present() that is inside its frame callback that its frame is no longer its own.
  ++generation_;
  connected_ = previewing_ = unplugged_ = false;
  UpdateAccessibleState();
}

// The stream has to stop for the change. If the camera refuses the format, a running preview is
// started again all the same and the result is false.
bool CaptureWindow::ApplyFormat(const FormatOption& format) {
  StopStream();
  bool ok = camera_->SetFormat(format);
  if (ok) fresh_ = false;
  // A preview that cannot start again in the new format fails the change; it
  // is tried again until the camera lets it.
  if (previewing_ && !StartStream()) {
    ok = false;
    retryTimer_.start();
    UpdateAccessibleState();
  }
  return ok;
}

// ---- streaming ----

bool CaptureWindow::StartStream() {
  if (camera_->streaming()) return true;
  if (!camera_->Start([this] { OnNotice(); })) return false;
  ++generation_;
  // A due time of 0 has already passed, so the first frame of a stream is shown at once.
  nextDueMs_ = 0;
  streamStartMs_ = clock_.elapsed();
  return true;
}

void CaptureWindow::StopStream() {
  // The last frame stays on screen after its buffer goes.
  if (shown_.pending && shown_.fromCamera) Materialize();
  // The buffer goes back before the camera stops; after that there is nothing left to release it
  // to.
  ReleaseShown();
  dueTimer_.stop();
  if (!camera_) return;
  const bool was = camera_->streaming();
  camera_->Stop();
  if (was) ++generation_;
}

bool CaptureWindow::SetPreview(bool on) {
  if (!connected_) return false;
  if (!on) {
    previewing_ = false;
    StopStream();
    // While the camera is unplugged the timer keeps running, so it is reopened even with the
    // preview off.
    if (!unplugged_) retryTimer_.stop();
    return true;
  }
  previewing_ = true;
  if (unplugged_) return true;  // resumes when the camera is back
  // A failed start turns the preview off again and sets no retry, unlike a failed restart in
  // ApplyFormat().
  if (!StartStream()) {
    previewing_ = false;
    return false;
  }
  return true;
}

bool CaptureWindow::Collect() {
  if (camera_->Collect(skipped_) != Camera::News::kGone) return true;
  Gone();
  return false;
}

// The camera's notice, passed to Start(). It collects what has arrived and leaves the timing to
// ShowWhenDue(), so frames may come faster than the preview rate.
void CaptureWindow::OnNotice() {
  if (!camera_) return;
  const Camera::News news = camera_->Collect(skipped_);
  if (news == Camera::News::kGone)
    Gone();
  else if (news == Camera::News::kFrames)
    ShowWhenDue();
}

// Early frames share one timer: the first starts it and later ones leave it alone. When it fires,
// Present() takes the newest frame, so those in between are not shown.
void CaptureWindow::ShowWhenDue() {
  const qint64 now = clock_.elapsed();
  if (now >= nextDueMs_)
    ShowDue();
  else if (!dueTimer_.isActive())
    dueTimer_.start(static_cast<int>(nextDueMs_ - now));
}

void CaptureWindow::AdvanceDue(qint64 now) {
  // Keeps a steady beat but does not race to catch up. With a period of 100 and a due time of
  // 1000, a frame at 1010 gives max(1100, 1060) = 1100; one as late as 1300 gives max(1100, 1350)
  // = 1350.
  nextDueMs_ = std::max(nextDueMs_ + periodMs_, now + periodMs_ / 2);
}

void CaptureWindow::ShowDue() {
  dueTimer_.stop();
  // Read before Present(), so time spent in the frame callback counts as part of the period. When
  // no frame is shown the due time stays, and the next good frame is shown without delay.
  const qint64 now = clock_.elapsed();
  if (Present(previewing_)) AdvanceDue(now);
}

void CaptureWindow::PollNow() {
  if (!camera_ || !camera_->streaming()) return;
  if (Collect()) ShowDue();
}

bool CaptureWindow::ShowFrame(const FormatOption& format, std::uint32_t bytesPerLine,
                              const std::uint8_t* bytes, std::size_t bytesUsed) {
  Camera::Frame frame;
  if (!bytes || bytesUsed == 0 ||
      !DescribeFrame(format.pixelFormat, bytes, bytesUsed, format.width, format.height,
                     bytesPerLine, frame.raw) ||
      !FrameLooksDecodable(frame.raw))
    return false;
  SetShown({frame, false, true});
  return true;
}

void CaptureWindow::SetShown(const Shown& frame) {
  ReleaseShown();
  shown_ = frame;
  update(QRect(0, 0, frame.frame.raw.width, frame.frame.raw.height));
}

void CaptureWindow::ReleaseShown() {
  // Frames given to ShowFrame() did not come from the camera and must not be released to it.
  if (shown_.fromCamera && camera_) camera_->Release(shown_.frame);
  shown_ = {};
}

// Turns the pending frame into a picture that no longer needs the camera's buffer. StopStream(),
// SaveDib() and the slower way of painting rely on it.
bool CaptureWindow::Materialize() {
  if (!shown_.pending) return true;
  const RawFrame& raw = shown_.frame.raw;
  const int w = raw.width, h = raw.height;
  // The two images trade places after each decode, so at an unchanged size no new one is
  // allocated.
  if (back_.width() != w || back_.height() != h) back_ = QImage(w, h, QImage::Format_RGB32);
  // Decoding goes to the back image, and the swap follows on success, so a broken frame leaves the
  // last good picture in front_.
  const bool ok = ConvertRegion(raw, back_.bits(), static_cast<int>(back_.bytesPerLine()), w, h);
  if (ok)
    std::swap(front_, back_);
  else
    ++skipped_;
  ReleaseShown();  // decoded: the buffer can go back to the camera
  return ok;
}

bool CaptureWindow::Present(bool withCallback) {
  if (!camera_) return false;
  Camera::Frame frame;
  switch (camera_->TakeNewest(frame)) {
    case Camera::Take::kNone:
      return false;
    case Camera::Take::kBad:
      ++skipped_;
      return false;
    case Camera::Take::kFrame:
      break;
  }
  // Tested before the frame is counted or handed to the callback; a rejected buffer goes straight
  // back to the camera.
  if (!FrameLooksDecodable(frame.raw)) {
    ++skipped_;
    camera_->Release(frame);
    return false;
  }
  fresh_ = true;
  ++shownCount_;
  // Remembered because the callback may send messages to this window that stop the stream or
  // change the camera.
  const unsigned generation = generation_;
  if (withCallback && callback_) {
    // The header lives on the stack and its data belongs to the camera, so a callback must copy
    // what it wants to keep. The capture time is in milliseconds since the stream started.
    VIDEOHDR hdr{};
    hdr.lpData = const_cast<LPBYTE>(frame.data);
    hdr.dwBufferLength = frame.length;
    hdr.dwBytesUsed = frame.bytesUsed;
    hdr.dwTimeCaptured = static_cast<DWORD>(clock_.elapsed() - streamStartMs_);
    hdr.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
    QPointer<CaptureWindow> self(this);
    callback_(hwnd_, &hdr);
    if (!self) return true;  // the callback destroyed the window
  }
  // The callback may have stopped or restarted the stream, or changed the
  // camera; the frame's buffer then belongs to the camera again (or is gone)
  // and cannot be shown.
  if (generation != generation_ || !camera_ || !camera_->streaming()) return true;
  // Held until the next frame is shown: it is decoded when painted.
  SetShown({frame, true, true});
  return true;
}

// ---- the camera going and coming back ----

void CaptureWindow::Gone() {
  StopStream();
  if (camera_) camera_->Close();  // released at once; the last picture stays
  // previewing_ is left as it is: Retry() reads it to decide whether to start the stream again.
  // The Camera object stays too, for Reopen().
  unplugged_ = true;
  retryTimer_.start();
  UpdateAccessibleState();
}

void CaptureWindow::Retry() {
  if (!camera_) {
    retryTimer_.stop();
    return;
  }
  if (unplugged_) {
    // Still away: the timer repeats, so the next try follows by itself.
    if (!camera_->Reopen()) return;
    ApplyKeptSettings(*camera_, settingsId_);  // it comes back with its factory values
    unplugged_ = false;
    retryTimer_.stop();
    // A camera that reopens but will not stream is treated as gone again, which closes it and
    // restarts the timer.
    if (previewing_ && !StartStream()) Gone();
    UpdateAccessibleState();
    return;
  }
  // A stream that would not start again (after a format change).
  if (!previewing_ || StartStream()) {
    retryTimer_.stop();
    UpdateAccessibleState();
  }
}

// ---- screen readers ----

void CaptureWindow::UpdateAccessibleState() {
  // An image named by what it shows, described by the camera's state.
  const bool stalled = previewing_ && camera_ && !camera_->streaming();
  // The first match wins, so the order matters: an unplugged camera with the preview on reads as
  // disconnected, not as stalled.
  const char* state = !connected_   ? "No camera"
                      : unplugged_  ? "Frozen: camera disconnected"
                      : stalled     ? "Frozen: camera would not start"
                      : previewing_ ? "Previewing"
                                    : "Not previewing";
  if (accessibleName().isEmpty()) {
    window::SetAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(QStringLiteral("Camera preview"));
  }
  const QString description = QString::fromLatin1(state);
  // Set on a real change, so screen readers are not told the same state twice.
  if (accessibleDescription() != description) setAccessibleDescription(description);
}

// ---- records ----

bool CaptureWindow::FillCaps(CAPDRIVERCAPS* caps, WPARAM size) {
  // camera_ is set whenever connected_ is, even while unplugged, so it can be used below without a
  // check.
  if (!connected_) return false;
  CAPDRIVERCAPS c{};
  c.wDeviceIndex = index_;
  c.fHasOverlay = 0;
  c.fHasDlgVideoSource = camera_->HasSourceDialog() ? 1 : 0;
  c.fHasDlgVideoFormat = 1;
  c.fHasDlgVideoDisplay = 0;
  c.fCaptureInitialized = 1;
  return Fill(c, reinterpret_cast<LPARAM>(caps), size);
}

bool CaptureWindow::FillStatus(CAPSTATUS* status, WPARAM size) {
  if (!connected_) return false;
  CAPSTATUS s{};
  s.uiImageWidth = static_cast<UINT>(camera_->format().width);
  s.uiImageHeight = static_cast<UINT>(camera_->format().height);
  s.fLiveWindow = previewing_ ? 1 : 0;
  s.dwCurrentVideoFrame = shownCount_;
  s.dwCurrentVideoFramesDropped = skipped_;
  s.wNumVideoAllocated = camera_->bufferCount();
  return Fill(s, reinterpret_cast<LPARAM>(status), size);
}

// ---- dialogs ----

LRESULT CaptureWindow::SourceDialogMsg(bool controlsPage) {
  if (!connected_ || unplugged_) return 0;
  const int pages = controlsPage ? SourceDialog::kControlsPage | SourceDialog::kFormatPage
                                 : SourceDialog::kFormatPage;
  // The camera outlives the dialog, whatever happens while it runs.
  const std::shared_ptr<Camera> camera = camera_;
  const std::unique_ptr<ControlSource> controls = camera->Controls();
  const FormatOption before = camera->format();
  const std::string identity = settingsId_, label = settingsLabel_;
  auto* dialog = new SourceDialog(*controls, camera->Formats(), camera->OfferedFormats(),
                                  camera->format(), pages, this);
  QPointer<SourceDialog> guard(dialog);
  QPointer<CaptureWindow> self(this);
  const int result = RunDialog(*dialog);
  if (!self || !guard) return 0;  // destroyed while the dialog ran
  const FormatOption chosen = dialog->chosenFormat();
  if (result == QDialog::Accepted) {
    const bool newFormat = chosen.pixelFormat && !SameMode(chosen, before);
    KeepDialogSettings(identity, label, dialog->changedControls(),
                       newFormat ? chosen : FormatOption{}, dialog->restoredDefaults());
  }
  delete dialog;
  if (result != QDialog::Accepted) return 0;
  if (!connected_ || unplugged_ || camera_ != camera) return 0;
  const FormatOption& current = camera_->format();
  if (chosen.pixelFormat && !SameMode(chosen, current)) return ApplyFormat(chosen) ? 1 : 0;
  return 1;
}

// ---- the frame file ----

bool CaptureWindow::GrabForSave() {
  const bool temporary = !camera_->streaming();
  if (temporary && !StartStream()) return false;
  const int waitMs = GrabWaitMs(camera_->format());
  QElapsedTimer waited;
  waited.start();
  while (!fresh_ && !unplugged_ && waited.elapsed() < waitMs) {
    camera_->Wait(static_cast<int>(std::max<qint64>(1, waitMs - waited.elapsed())));
    if (!Collect()) return false;
    ShowDue();
  }
  if (temporary && !unplugged_) StopStream();
  return fresh_;
}

bool CaptureWindow::SaveDib(const char* name) {
  if (!connected_ || !name || !*name) return false;
  // With the camera unplugged no new frame can come, so the last picture it delivered is saved.
  if (!unplugged_) {
    // The newest frame: whatever the camera has ready now beats what is shown.
    if (camera_->streaming() && Collect()) ShowDue();
    if (!fresh_ && !unplugged_) GrabForSave();
  }
  // A frame is decoded when painted, and a direct paint does not fill front_, so the picture must
  // be brought there before it is written.
  Materialize();
  if (!fresh_ || front_.isNull()) return false;
  EncodeFrameFile(front_.constBits(), static_cast<int>(front_.bytesPerLine()), front_.width(),
                  front_.height(), fileBuffer_);
  return sys::WriteFileAtomic(sys::MapPath(name), fileBuffer_.data(), fileBuffer_.size(), false);
}

// ---- painting ----

bool CaptureWindow::PaintDirect(QPainter& painter, const QRect& frameRect) {
  // Decoding straight into the window's backing store saves copying the
  // picture once more. Only where that store is a plain 32-bit image that we
  // may write wholly inside the area being painted.
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* store = static_cast<QImage*>(device);
  const QImage::Format f = store->format();
  if ((f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
       f != QImage::Format_ARGB32_Premultiplied) ||
      store->devicePixelRatio() != 1.0 || !store->isDetached())
    return false;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxTranslate) return false;
  const QPoint offset(qRound(t.dx()), qRound(t.dy()));
  if (offset != QPointF(t.dx(), t.dy()).toPoint()) return false;

  // Formats that copy a fourth byte through (X or alpha of 32-bit RGB) only
  // into a store that ignores it.
  const PixelFormatInfo* info = FindPixelFormat(shown_.frame.raw.fourcc);
  if (!info || (info->bytesPerPixel == 4 && f != QImage::Format_RGB32)) return false;
  // Only what the window shows is converted: the picture's top-left part.
  const QRect target = frameRect & rect();
  if (target.isEmpty()) return false;
  const QRect onStore = target.translated(offset);
  if (!store->rect().contains(onStore)) return false;
  // The whole target must be ours to paint; a plain rectangle of a clip (the
  // usual case) is checked without building regions.
  const QRegion clip = engine->systemClip();
  // An empty clip fails the second test, so that case falls back to the ordinary way of painting.
  if (clip.rectCount() == 1 ? !clip.boundingRect().contains(onStore)
                            : !(QRegion(onStore) - clip).isEmpty())
    return false;
  const int bpl = static_cast<int>(store->bytesPerLine());
  // Four bytes per pixel: with an offset of (10, 20) and 2560 bytes per line, the first pixel lies
  // at 20 * 2560 + 10 * 4 = 51240.
  std::uint8_t* dst = store->bits() + onStore.y() * bpl + onStore.x() * 4;
  ++directPaints_;
  return ConvertRegion(shown_.frame.raw, dst, bpl, target.width(), target.height());
}

void CaptureWindow::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  const QRect area = event->rect();
  QRect frameRect;
  // After a direct paint the frame stays pending and keeps its buffer, so a repaint decodes it
  // again. If that way is closed, Materialize() decodes it into front_, and the empty frameRect
  // sends control to the drawing below.
  if (shown_.pending) {
    frameRect = QRect(0, 0, shown_.frame.raw.width, shown_.frame.raw.height);
    if (!PaintDirect(p, frameRect)) {
      Materialize();
      frameRect = QRect();
    }
  }
  if (frameRect.isNull() && !front_.isNull()) {
    frameRect = front_.rect();
    // Just the part of the picture inside the exposed area is copied, at its own size and from the
    // top-left corner.
    const QRect src = area & frameRect;
    if (!src.isEmpty()) p.drawImage(src.topLeft(), front_, src);
  }
  if (frameRect.contains(area)) return;
  // The exposed area minus the picture: the strips to the right of it and below it.
  QRegion rest(area);
  rest -= frameRect;
  for (const QRect& r : rest) p.fillRect(r, Qt::black);
}

}  // namespace capture
