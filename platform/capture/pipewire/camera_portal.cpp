// The desktop's camera portal.
#include "camera_portal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace capture {

namespace {

// Asks the desktop's camera portal over D-Bus for access and, once it is granted, fetches a
// PipeWire file descriptor from it. One PortalClient object holds the state that the free
// functions share: Ask() sends the question, the answer comes later as a Response signal, and
// Settle() records it and wakes whoever waits. Waiting runs a nested event loop, because the
// answer is delivered as an event. A settled answer stands until ForgetCameraPortalAnswer().
const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kCamera = "org.freedesktop.portal.Camera";
const char* const kRequest = "org.freedesktop.portal.Request";

// Zero until SetCameraPortalWait() is called, so OpenCameraPortalRemote() then asks but does not
// wait.
int g_waitMs = 0;
std::function<void()> g_waiting;

}  // namespace

// One run's question to the portal and its answer.
class PortalClient : public QObject {
  Q_OBJECT
 public:
  enum class State { kUnasked, kAsking, kGranted, kRefused, kNoPortal };
  State state = State::kUnasked;

  static PortalClient& Instance() {
    static PortalClient* client = new PortalClient;  // lives as long as the bus
    return *client;
  }

  void Ask() {
    if (state != State::kUnasked) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus or an application object the answer could not be delivered. The state becomes
    // kNoPortal and stays so until Forget().
    if (!bus.isConnected() || !QCoreApplication::instance()) {
      Settle(State::kNoPortal);
      return;
    }
    if (!watcher_) {
      // A portal that ends (or restarts) drops the questions it had.
      watcher_ = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange,
                                         this);
      connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
              [this](const QString&, const QString& oldOwner, const QString&) {
                // asked_ is the unique name that replied to the call. An empty old owner means the
                // service has just started, perhaps because of this very call, so the question
                // stands. Otherwise the state returns to kUnasked and the next Ask() puts a new
                // question.
                if (state == State::kAsking && !oldOwner.isEmpty() && oldOwner == asked_)
                  Settle(State::kUnasked);
              });
    }
    // The request's path is known before the call, so its answer cannot be missed.
    static int counter = 0;
    const QString token = QStringLiteral("vistrel%1").arg(++counter);
    // The portal builds the request path from the caller's bus name without its colon and with
    // dots as underscores: ":1.42" with the first token gives ".../request/1_42/vistrel1".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    Listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kCamera, "AccessCamera");
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    call << options;
    state = State::kAsking;
    // The 10 seconds limit only the reply that names the request. The user's answer comes as a
    // Response signal and may take longer.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      const QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (state != State::kAsking) return;  // answered already
      asked_ = w->reply().service();
      if (reply.isError()) {
        // No portal service, or one without cameras.
        Settle(State::kNoPortal);
        return;
      }
      // An older portal chose its own path.
      if (reply.value().path() != path_) Listen(reply.value().path());
    });
  }

  void Forget() {
    Listen(QString());
    asked_.clear();
    state = State::kUnasked;
  }

 public slots:
  // Code 0 is the only grant; a dialog cancelled or closed in another way counts as refused.
  void Response(uint code, const QVariantMap&) {
    if (state != State::kAsking) return;
    Settle(code == 0 ? State::kGranted : State::kRefused);
  }

 signals:
  void Settled();

 private:
  // Keeps at most one subscription: the old path is dropped before the new one is taken, and an
  // empty path only unsubscribes.
  void Listen(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!path_.isEmpty())
      bus.disconnect(kService, path_, kRequest, "Response", this, SLOT(Response(uint, QVariantMap)));
    path_ = path;
    if (!path_.isEmpty())
      bus.connect(kService, path_, kRequest, "Response", this, SLOT(Response(uint, QVariantMap)));
  }
  // The state is set before Settled is emitted, so a waiter that wakes reads the new one.
  void Settle(State s) {
    state = s;
    if (s != State::kAsking) Listen(QString());
    emit Settled();
  }

  QString path_;
  QString asked_;  // the portal's unique name on the bus
  QDBusServiceWatcher* watcher_ = nullptr;
};

namespace {

PortalAccess AccessOf(PortalClient::State state) {
  switch (state) {
    case PortalClient::State::kGranted:
      return PortalAccess::kGranted;
    case PortalClient::State::kRefused:
      return PortalAccess::kRefused;
    case PortalClient::State::kNoPortal:
      return PortalAccess::kNoPortal;
    case PortalClient::State::kUnasked:
    case PortalClient::State::kAsking:
      break;
  }
  return PortalAccess::kPending;
}

// Runs the event loop (no user input) until the question is settled or
// |ms| have passed.
void WaitSettled(PortalClient& client, int ms) {
  // With no question open nothing would emit Settled, and the loop would run for the full time.
  if (client.state != PortalClient::State::kAsking || ms <= 0) return;
  QEventLoop loop;
  QObject::connect(&client, &PortalClient::Settled, &loop, &QEventLoop::quit);
  // The loop is the timer's context object, so a timer still pending when the answer comes early
  // dies with it.
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

PortalAccess AskCameraPortal() {
  PortalClient& client = PortalClient::Instance();
  client.Ask();
  return AccessOf(client.state);
}

PortalAccess AwaitCameraPortal(int timeoutMs, const std::function<void()>& waiting) {
  PortalClient& client = PortalClient::Instance();
  client.Ask();
  // A stored answer comes at once; a question to the user takes its time.
  constexpr int kAtOnceMs = 400;
  QElapsedTimer clock;
  clock.start();
  // With timeoutMs 5000 this waits up to 400 ms, then calls waiting and waits for what is left,
  // about 4600 ms. With 300 it waits 300 ms and waiting is not called.
  WaitSettled(client, std::min(timeoutMs, kAtOnceMs));
  if (client.state == PortalClient::State::kAsking && timeoutMs > kAtOnceMs) {
    if (waiting) waiting();
    WaitSettled(client, timeoutMs - static_cast<int>(clock.elapsed()));
  }
  return AccessOf(client.state);
}

void SetCameraPortalWait(int timeoutMs, std::function<void()> waiting) {
  g_waitMs = timeoutMs;
  g_waiting = std::move(waiting);
}

int OpenCameraPortalRemote() {
  // What to say while waiting is said once a run.
  std::function<void()> waiting = std::exchange(g_waiting, nullptr);
  const PortalAccess access = AwaitCameraPortal(g_waitMs, waiting);
  if (access == PortalAccess::kPending && waiting) g_waiting = waiting;
  if (access != PortalAccess::kGranted) {
    errno = access == PortalAccess::kNoPortal ? ENODEV : EACCES;
    return -1;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kCamera, "OpenPipeWireRemote");
  call << QVariantMap();
  const QDBusReply<QDBusUnixFileDescriptor> reply =
      QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (!reply.isValid() || !reply.value().isValid()) {
    errno = reply.error().type() == QDBusError::AccessDenied ? EACCES : ENODEV;
    return -1;
  }
  // The reply object closes its own descriptor when it is destroyed, so the caller gets a
  // duplicate to own.
  return ::dup(reply.value().fileDescriptor());
}

// Puts no question itself: it returns at once unless one is open.
void WaitForCameraPortalAnswer(int timeoutMs) {
  if (!QCoreApplication::instance()) return;
  WaitSettled(PortalClient::Instance(), timeoutMs);
}

void ForgetCameraPortalAnswer() {
  PortalClient::Instance().Forget();
}

std::string CameraPortalProblem(PortalAccess access) {
  switch (access) {
    case PortalAccess::kGranted:
      return {};
    case PortalAccess::kRefused:
      return std::string("the camera is not allowed for Vistrel; allow it in the desktop's privacy "
                         "settings, or with: flatpak permission-set devices camera ") +
             kAppId + " yes";
    case PortalAccess::kNoPortal:
      return "the desktop offers no camera portal, so Vistrel cannot reach a camera from its "
             "sandbox";
    case PortalAccess::kPending:
      break;
  }
  return "the desktop has not answered yet whether Vistrel may use the camera";
}

}  // namespace capture

#include "camera_portal.moc"
