#include "capture_window.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QSocketNotifier>

#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <unistd.h>

#include "accessible.h"
#include "atomic_file.h"
#include "camera_portal.h"
#include "frame_convert.h"
#include "paths.h"
#include "pipewire_controls.h"
#include "source_dialog.h"
#include "v4l2_controls.h"

namespace capture {
namespace {

constexpr unsigned kBufferCount = 6;  // two may be held: the newest and the one shown
constexpr int kReplugPollMs = 500;
constexpr int kGrabWaitMs = 1000;

template <typename Record>
bool Fill(const Record& record, LPARAM lParam, WPARAM size) {
  if (!lParam || size == 0) return false;
  std::memcpy(reinterpret_cast<void*>(lParam), &record, std::min<std::size_t>(size, sizeof record));
  return true;
}

// A device whose formats we cannot show cannot connect; says so once per
// device and process, naming what it offers.
void NoteUnsupported(const DeviceInfo& info,
                     const std::vector<V4l2Device::OfferedFormat>& offered) {
  static std::set<std::string> noted;
  if (!noted.insert(info.busInfo + "|" + info.card).second) return;
  std::string names;
  for (const auto& f : offered) names += (names.empty() ? "" : ", ") + FourccText(f.fourcc);
  std::fprintf(stderr, "vistrel: %s (%s) offers no pixel format that can be shown: %s\n",
               info.card.c_str(), info.path.c_str(), names.empty() ? "none" : names.c_str());
}

// The format to connect with: |wanted| when offered (the format in use before
// an unplug), else the usual choice. False when nothing can be shown.
bool PickFormat(const std::vector<FormatOption>& options, const FormatOption* wanted,
                FormatOption& chosen) {
  if (wanted) {
    for (const FormatOption& o : options) {
      if (o.pixelFormat == wanted->pixelFormat && o.width == wanted->width &&
          o.height == wanted->height) {
        chosen = o;
        return true;
      }
    }
  }
  return ChooseFormat(options, chosen);
}

}  // namespace

HWND CaptureWindow::Create(const std::string& name, DWORD style, int x, int y, int width,
                           int height, HWND parent) {
  QWidget* parentWidget = nullptr;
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
  if (style & WS_VISIBLE) w->show();
  return w->hwnd_;
}

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  dueTimer_.setSingleShot(true);
  connect(&dueTimer_, &QTimer::timeout, this, &CaptureWindow::ShowDue);
  replugTimer_.setInterval(kReplugPollMs);
  connect(&replugTimer_, &QTimer::timeout, this, &CaptureWindow::TryReplug);
  clock_.start();
  UpdateAccessibleState();
}

CaptureWindow::~CaptureWindow() {
  Disconnect();
}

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
      return 0;  // V4L2 devices have no overlay
    case WM_CAP_SET_PREVIEWRATE:
      periodMs_ = static_cast<int>(std::clamp<WPARAM>(wParam, 1, 60000));
      return 1;
    case WM_CAP_SET_PREVIEW: {
      const bool done = SetPreview(wParam != 0);
      UpdateAccessibleState();
      return done ? 1 : 0;
    }
    case WM_CAP_SET_CALLBACK_FRAME:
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
  CaptureSource source;
  ResetSourceScan();
  if (!FindCaptureSource(index, &source)) return false;
  if (source.pipewire ? !OpenNode(source.node, nullptr) : !OpenDevice(source.device.path, nullptr))
    return false;
  connected_ = true;
  index_ = index;
  fresh_ = false;
  shownCount_ = skipped_ = 0;
  UpdateAccessibleState();
  return true;
}

void CaptureWindow::Disconnect() {
  replugTimer_.stop();
  if (node_) {
    // The last frame stays on screen after the stream goes.
    Materialize();
    // Joins the PipeWire thread: no news arrives after this (an open source
    // dialog may still hold the closed stream).
    node_->Close();
    node_.reset();
  }
  StopStream();
  device_.Close();
  connected_ = previewing_ = unplugged_ = false;
  UpdateAccessibleState();
}

bool CaptureWindow::OpenDevice(const std::string& path, const FormatOption* wanted) {
  if (!device_.Open(path)) return false;
  DeviceInfo info;
  if (!device_.Query(info)) {
    device_.Close();
    return false;
  }
  info.path = path;
  const std::vector<FormatOption> options = device_.Formats();
  FormatOption chosen;
  if (!PickFormat(options, wanted, chosen)) {
    if (options.empty()) NoteUnsupported(info, device_.OfferedPixelFormats());
    device_.Close();
    errno = EINVAL;
    return false;
  }
  // EBUSY here means another program holds the device.
  if (!device_.SetFormat(chosen.pixelFormat, chosen.width, chosen.height) ||
      !device_.AllocateBuffers(kBufferCount)) {
    device_.Close();
    return false;
  }
  format_ = chosen;
  format_.pixelFormat = device_.pixelFormat();
  format_.width = device_.width();
  format_.height = device_.height();
  info_ = info;
  hasSourceDialog_ = options.size() > 1 || !QueryControls(device_).empty();
  return true;
}

bool CaptureWindow::ApplyFormat(const FormatOption& format) {
  if (node_) {
    node_->Stop();
    format_ = format;
    fresh_ = false;
    return !previewing_ || StartNode();
  }
  const bool wasStreaming = device_.streaming();
  const FormatOption old = format_;
  StopStream();
  device_.FreeBuffers();
  bool ok = device_.SetFormat(format.pixelFormat, format.width, format.height) &&
            device_.AllocateBuffers(kBufferCount);
  if (ok) {
    format_ = format;
    format_.pixelFormat = device_.pixelFormat();
    format_.width = device_.width();
    format_.height = device_.height();
    fresh_ = false;
  } else {
    device_.FreeBuffers();
    if (!device_.SetFormat(old.pixelFormat, old.width, old.height) ||
        !device_.AllocateBuffers(kBufferCount))
      return false;
  }
  if (wasStreaming) StartStream();
  return ok;
}

// ---- streaming ----

bool CaptureWindow::StartStream() {
  if (device_.streaming()) return true;
  if (!device_.StartStreaming()) return false;
  ++generation_;
  notifier_ = new QSocketNotifier(device_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &CaptureWindow::OnReadable);
  nextDueMs_ = 0;
  streamStartMs_ = clock_.elapsed();
  return true;
}

void CaptureWindow::StopStream() {
  // The last frame stays on screen after its buffer goes.
  if (shown_.pending && shown_.index >= 0) Materialize();
  ReleaseShown();
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  dueTimer_.stop();
  held_ = {};
  if (device_.streaming()) {
    device_.StopStreaming();
    ++generation_;
  }
}

bool CaptureWindow::SetPreview(bool on) {
  if (!connected_) return false;
  if (!on) {
    previewing_ = false;
    if (node_) node_->Stop();
    StopStream();
    return true;
  }
  previewing_ = true;
  if (unplugged_) return true;  // resumes when the device is back
  if (node_) {
    if (!StartNode()) {
      previewing_ = false;
      return false;
    }
    return true;
  }
  if (!StartStream()) {
    previewing_ = false;
    return false;
  }
  return true;
}

bool CaptureWindow::Drain() {
  bool got = false;
  for (unsigned i = 0; i < 4 * kBufferCount; ++i) {
    V4l2Device::Frame f;
    const V4l2Device::Dequeue r = device_.DequeueFrame(f);
    if (r == V4l2Device::Dequeue::kNone) break;
    if (r == V4l2Device::Dequeue::kFailed) {
      if (errno == EIO) break;  // a passing problem (signal loss): try again later
      return false;
    }
    got = true;
    if ((f.flags & V4L2_BUF_FLAG_ERROR) || f.bytesUsed == 0) {
      ++skipped_;
      device_.Requeue(f.index);
      continue;
    }
    if (held_.index >= 0) device_.Requeue(held_.index);
    held_ = f;
  }
  if (!got) {
    // Woken without a frame: a device that reports an error or hang-up and has
    // nothing to give has gone away.
    pollfd p{device_.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && !(p.revents & POLLIN) &&
        (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
      return false;
  }
  return true;
}

void CaptureWindow::OnReadable() {
  if (!Drain()) {
    Unplugged();
    return;
  }
  if (held_.index >= 0) ShowWhenDue();
}

void CaptureWindow::ShowWhenDue() {
  const qint64 now = clock_.elapsed();
  if (now >= nextDueMs_)
    ShowDue();
  else if (!dueTimer_.isActive())
    dueTimer_.start(static_cast<int>(nextDueMs_ - now));
}

void CaptureWindow::AdvanceDue(qint64 now) {
  nextDueMs_ = std::max(nextDueMs_ + periodMs_, now + periodMs_ / 2);
}

void CaptureWindow::ShowDue() {
  if (node_)
    ShowNodeFrame();
  else if (held_.index >= 0)
    ShowHeld();
}

void CaptureWindow::PollNow() {
  if (!device_.streaming()) return;
  if (!Drain()) {
    Unplugged();
    return;
  }
  if (held_.index >= 0) ShowHeld();
}

void CaptureWindow::ShowHeld() {
  const V4l2Device::Frame f = held_;
  held_ = {};
  dueTimer_.stop();
  const qint64 now = clock_.elapsed();
  if (Present(f, previewing_)) AdvanceDue(now);
}

bool CaptureWindow::Describe(const V4l2Device::Frame& f, RawFrame& raw) const {
  if (device_.multiplanar())
    return DescribePlanes(format_.pixelFormat, format_.width, format_.height, f.planes, f.planeData,
                          f.planeBytes, device_.planeStrides(), raw);
  return DescribeFrame(format_.pixelFormat, f.data, f.bytesUsed, format_.width, format_.height,
                       device_.bytesPerLine(), raw);
}

bool CaptureWindow::ShowFrame(const FormatOption& format, std::uint32_t bytesPerLine,
                              const std::uint8_t* bytes, std::size_t bytesUsed) {
  RawFrame raw;
  if (!bytes || bytesUsed == 0 ||
      !DescribeFrame(format.pixelFormat, bytes, bytesUsed, format.width, format.height,
                     bytesPerLine, raw) ||
      !FrameLooksDecodable(raw))
    return false;
  SetShown({raw, -1, generation_, true});
  return true;
}

void CaptureWindow::SetShown(const Shown& frame) {
  ReleaseShown();
  shown_ = frame;
  update(QRect(0, 0, frame.raw.width, frame.raw.height));
}

void CaptureWindow::ReleaseShown() {
  if (shown_.index >= 0 && shown_.generation == generation_ && device_.streaming())
    device_.Requeue(shown_.index);
  shown_ = {};
}

bool CaptureWindow::Materialize() {
  if (!shown_.pending) return true;
  const int w = shown_.raw.width, h = shown_.raw.height;
  if (back_.width() != w || back_.height() != h) back_ = QImage(w, h, QImage::Format_RGB32);
  const bool ok =
      ConvertRegion(shown_.raw, back_.bits(), static_cast<int>(back_.bytesPerLine()), w, h);
  if (ok)
    std::swap(front_, back_);
  else
    ++skipped_;
  ReleaseShown();  // decoded: the buffer can go back to the device
  return ok;
}

bool CaptureWindow::Present(const V4l2Device::Frame& f, bool withCallback) {
  const unsigned generation = generation_;
  RawFrame raw;
  if (!Describe(f, raw) || !FrameLooksDecodable(raw)) {
    ++skipped_;
    device_.Requeue(f.index);
    return false;
  }
  fresh_ = true;
  ++shownCount_;
  if (withCallback && callback_) {
    VIDEOHDR hdr{};
    hdr.lpData = const_cast<LPBYTE>(f.data);
    hdr.dwBufferLength = f.length;
    hdr.dwBytesUsed = f.bytesUsed;
    hdr.dwTimeCaptured = static_cast<DWORD>(clock_.elapsed() - streamStartMs_);
    hdr.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
    QPointer<CaptureWindow> self(this);
    callback_(hwnd_, &hdr);
    if (!self) return true;  // the callback destroyed the window
  }
  // The callback may have stopped or restarted the stream; the buffer then
  // belongs to the device again (or is gone) and cannot be shown.
  if (generation != generation_ || !device_.streaming()) return true;
  // Held until the next frame is shown: it is decoded when painted.
  SetShown({raw, f.index, generation, true});
  return true;
}

// ---- unplug and replug ----

void CaptureWindow::Unplugged() {
  StopStream();
  device_.Close();  // release it at once; the last picture stays
  unplugged_ = true;
  replugTimer_.start();
  UpdateAccessibleState();
}

void CaptureWindow::TryReplug() {
  if (!nodeInfo_.objectPath.empty() || !nodeInfo_.name.empty()) {
    // The same camera is a node with the same path (or name) again.
    for (const PipeWireCamera& node : ListNodes(SelectedCaptureWay())) {
      const bool same = !nodeInfo_.objectPath.empty() ? node.objectPath == nodeInfo_.objectPath
                                                      : node.name == nodeInfo_.name;
      if (!same || !OpenNode(node, &format_)) continue;
      unplugged_ = false;
      replugTimer_.stop();
      if (previewing_ && !StartNode()) NodeGone();
      UpdateAccessibleState();
      return;
    }
    return;
  }
  DeviceInfo info;
  if (!FindDeviceByBusInfo(info_.busInfo, info)) return;
  if (!OpenDevice(info.path, &format_)) return;
  unplugged_ = false;
  replugTimer_.stop();
  if (previewing_ && !StartStream()) Unplugged();
  UpdateAccessibleState();
}

// ---- PipeWire camera nodes ----

bool CaptureWindow::OpenNode(const PipeWireCamera& node, const FormatOption* wanted) {
  auto stream = std::make_unique<PipeWireStream>();
  const CaptureWay way = SelectedCaptureWay();
  const int fd = way == CaptureWay::kPortal ? OpenCameraPortalRemote() : -1;
  if (way == CaptureWay::kPortal && fd < 0) return false;
  if (!stream->Open(node, fd)) return false;
  FormatOption chosen;
  if (!PickFormat(stream->Formats(), wanted, chosen)) {
    static std::set<std::string> noted;
    if (noted.insert(node.objectPath + "|" + node.description).second)
      std::fprintf(stderr, "vistrel: %s (PipeWire node %s) offers no format that can be shown\n",
                   node.description.c_str(), node.objectPath.c_str());
    return false;
  }
  node_ = std::move(stream);
  nodeInfo_ = node;
  format_ = chosen;
  hasSourceDialog_ = true;  // at least its formats
  return true;
}

bool CaptureWindow::StartNode() {
  if (!node_) return false;
  ++generation_;
  nextDueMs_ = 0;
  streamStartMs_ = clock_.elapsed();
  // Runs on the PipeWire thread: it only posts. The stream is closed (and its
  // thread joined) before this window goes, and posted calls die with it.
  return node_->Start(format_, [this] {
    QMetaObject::invokeMethod(this, &CaptureWindow::OnNodeNews, Qt::QueuedConnection);
  });
}

void CaptureWindow::OnNodeNews() {
  if (!node_) return;
  if (node_->Gone()) {
    NodeGone();
    return;
  }
  ShowWhenDue();
}

void CaptureWindow::ShowNodeFrame() {
  dueTimer_.stop();
  if (TakeNodeFrame(previewing_)) AdvanceDue(clock_.elapsed());
}

bool CaptureWindow::TakeNodeFrame(bool withCallback) {
  if (!node_ || !node_->TakeFrame(&nodeNext_)) return false;
  RawFrame raw;
  if (!DescribeFrame(nodeNext_.fourcc, nodeNext_.bytes.data(), nodeNext_.bytes.size(),
                     nodeNext_.width, nodeNext_.height, nodeNext_.bytesPerLine, raw) ||
      !FrameLooksDecodable(raw)) {
    ++skipped_;
    return false;
  }
  // The frame shown stays in nodeShown_ until the next one takes its place;
  // swapping moves the buffers, not the bytes, so |raw| still points at them.
  ReleaseShown();
  std::swap(nodeShown_, nodeNext_);
  fresh_ = true;
  ++shownCount_;
  if (withCallback && callback_) {
    VIDEOHDR hdr{};
    hdr.lpData = nodeShown_.bytes.data();
    hdr.dwBufferLength = static_cast<DWORD>(nodeShown_.bytes.size());
    hdr.dwBytesUsed = static_cast<DWORD>(nodeShown_.bytes.size());
    hdr.dwTimeCaptured = static_cast<DWORD>(clock_.elapsed() - streamStartMs_);
    hdr.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
    const unsigned generation = generation_;
    QPointer<CaptureWindow> self(this);
    callback_(hwnd_, &hdr);
    if (!self) return true;  // the callback destroyed the window
    if (generation != generation_ || !node_) return true;
  }
  SetShown({raw, -1, generation_, true});
  return true;
}

void CaptureWindow::NodeGone() {
  // The last picture stays; the node is looked for again until it is back.
  Materialize();
  if (node_) node_->Close();
  unplugged_ = true;
  replugTimer_.start();
  UpdateAccessibleState();
}

// ---- screen readers ----

void CaptureWindow::UpdateAccessibleState() {
  // An image named by what it shows, described by the camera's state.
  const char* state = !connected_   ? "No camera"
                      : unplugged_  ? "Frozen: camera disconnected"
                      : previewing_ ? "Previewing"
                                    : "Not previewing";
  if (accessibleName().isEmpty()) {
    window::SetAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(QStringLiteral("Camera preview"));
  }
  const QString description = QString::fromLatin1(state);
  if (accessibleDescription() != description) setAccessibleDescription(description);
}

// ---- records ----

bool CaptureWindow::FillCaps(CAPDRIVERCAPS* caps, WPARAM size) {
  if (!connected_) return false;
  CAPDRIVERCAPS c{};
  c.wDeviceIndex = index_;
  c.fHasOverlay = 0;
  c.fHasDlgVideoSource = hasSourceDialog_ ? 1 : 0;
  c.fHasDlgVideoFormat = 1;
  c.fHasDlgVideoDisplay = 0;
  c.fCaptureInitialized = 1;
  return Fill(c, reinterpret_cast<LPARAM>(caps), size);
}

bool CaptureWindow::FillStatus(CAPSTATUS* status, WPARAM size) {
  if (!connected_) return false;
  CAPSTATUS s{};
  s.uiImageWidth = static_cast<UINT>(format_.width);
  s.uiImageHeight = static_cast<UINT>(format_.height);
  s.fLiveWindow = previewing_ ? 1 : 0;
  s.dwCurrentVideoFrame = shownCount_;
  s.dwCurrentVideoFramesDropped = skipped_;
  s.wNumVideoAllocated = device_.bufferCount();
  return Fill(s, reinterpret_cast<LPARAM>(status), size);
}

// ---- dialogs ----

LRESULT CaptureWindow::SourceDialogMsg(bool controlsPage) {
  if (!connected_ || unplugged_) return 0;
  const int pages = controlsPage ? SourceDialog::kControlsPage | SourceDialog::kFormatPage
                                 : SourceDialog::kFormatPage;
  // A node that wraps a V4L2 device offers that device's controls, opened
  // beside the PipeWire stream; other nodes offer their own properties.
  V4l2Device wrapped;
  if (node_ && !nodeInfo_.v4l2Path.empty()) wrapped.Open(nodeInfo_.v4l2Path);
  V4l2Device& device = node_ ? wrapped : device_;
  std::unique_ptr<ControlSource> controls;
  if (node_ && nodeInfo_.v4l2Path.empty())
    controls = std::make_unique<PipeWireControlSource>(node_);
  else
    controls = std::make_unique<V4l2ControlSource>(device);
  auto* dialog = new SourceDialog(*controls, device, node_ ? node_->Formats() : device_.Formats(),
                                  format_, pages, this);
  QPointer<SourceDialog> guard(dialog);
  QPointer<CaptureWindow> self(this);
  const int result = RunDialog(*dialog);
  if (!self || !guard) return 0;  // destroyed while the dialog ran
  const FormatOption chosen = dialog->chosenFormat();
  delete dialog;
  if (result != QDialog::Accepted) return 0;
  if (!connected_ || unplugged_) return 0;
  if (chosen.pixelFormat && (chosen.pixelFormat != format_.pixelFormat ||
                             chosen.width != format_.width || chosen.height != format_.height))
    return ApplyFormat(chosen) ? 1 : 0;
  return 1;
}

// ---- the frame file ----

bool CaptureWindow::GrabForSave() {
  if (node_) {
    const bool temporary = !previewing_;
    if (temporary && !StartNode()) return false;
    QElapsedTimer waited;
    waited.start();
    while (!fresh_ && !node_->Gone() && waited.elapsed() < kGrabWaitMs)
      if (!TakeNodeFrame(false)) ::usleep(2000);
    if (temporary) node_->Stop();
    return fresh_;
  }
  const bool temporary = !device_.streaming();
  if (temporary && !StartStream()) return false;
  QElapsedTimer waited;
  waited.start();
  while (!fresh_ && !unplugged_ && waited.elapsed() < kGrabWaitMs) {
    pollfd p{device_.fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<qint64>(1, kGrabWaitMs - waited.elapsed())));
    if (!Drain()) {
      Unplugged();
      return false;
    }
    if (held_.index >= 0) ShowHeld();
  }
  if (temporary && !unplugged_) StopStream();
  return fresh_;
}

bool CaptureWindow::SaveDib(const char* name) {
  if (!connected_ || !name || !*name) return false;
  if (!unplugged_ && node_) {
    if (previewing_) ShowNodeFrame();
    if (!fresh_) GrabForSave();
  } else if (!unplugged_) {
    // The newest frame: whatever the device has ready now beats what is shown.
    if (device_.streaming()) {
      if (!Drain())
        Unplugged();
      else if (held_.index >= 0)
        ShowHeld();
    }
    if (!fresh_ && !unplugged_) GrabForSave();
  }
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
  const PixelFormatInfo* info = FindPixelFormat(shown_.raw.fourcc);
  if (!info || (info->bytesPerPixel == 4 && f != QImage::Format_RGB32)) return false;
  // Only what the window shows is converted: the picture's top-left part.
  const QRect target = frameRect & rect();
  if (target.isEmpty()) return false;
  const QRect onStore = target.translated(offset);
  if (!store->rect().contains(onStore)) return false;
  // The whole target must be ours to paint; a plain rectangle of a clip (the
  // usual case) is checked without building regions.
  const QRegion clip = engine->systemClip();
  if (clip.rectCount() == 1 ? !clip.boundingRect().contains(onStore)
                            : !(QRegion(onStore) - clip).isEmpty())
    return false;
  const int bpl = static_cast<int>(store->bytesPerLine());
  std::uint8_t* dst = store->bits() + onStore.y() * bpl + onStore.x() * 4;
  ++directPaints_;
  return ConvertRegion(shown_.raw, dst, bpl, target.width(), target.height());
}

void CaptureWindow::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  const QRect area = event->rect();
  QRect frameRect;
  if (shown_.pending) {
    frameRect = QRect(0, 0, shown_.raw.width, shown_.raw.height);
    if (!PaintDirect(p, frameRect)) {
      Materialize();
      frameRect = QRect();
    }
  }
  if (frameRect.isNull() && !front_.isNull()) {
    frameRect = front_.rect();
    const QRect src = area & frameRect;
    if (!src.isEmpty()) p.drawImage(src.topLeft(), front_, src);
  }
  if (frameRect.contains(area)) return;
  QRegion rest(area);
  rest -= frameRect;
  for (const QRect& r : rest) p.fillRect(r, Qt::black);
}

}  // namespace capture
