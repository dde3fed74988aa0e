// The desktop's camera portal.
#include "camera_portal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <unistd.h>

#include <optional>

namespace capture {

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kCamera = "org.freedesktop.portal.Camera";
const char* const kRequest = "org.freedesktop.portal.Request";

// Empty until the portal has answered, failed or timed out; later calls return it without asking
// again.
std::optional<PortalAccess> g_answer;

}  // namespace

// Waits for the Response of one portal request.
class PortalResponse : public QObject {
  Q_OBJECT
 public:
  bool answered = false;
  // Zero means granted, so the starting value must be something else.
  uint response = 2;
  QEventLoop loop;

 public slots:
  // May run before the loop does, when quit has no effect; answered records it for the check
  // before exec.
  void Response(uint code, const QVariantMap&) {
    answered = true;
    response = code;
    loop.quit();
  }
};

// The method call returns only the path of a request object; the decision follows as a Response
// signal on that object.
PortalAccess AccessCameraPortal(int timeoutMs) {
  if (g_answer) return *g_answer;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Not remembered, so a later call can succeed once the bus and the application exist.
  if (!bus.isConnected() || !QCoreApplication::instance()) return PortalAccess::kNoPortal;
  // The request's path is known before the call, so its answer cannot be missed.
  static int counter = 0;
  const QString token = QStringLiteral("vistrel%1").arg(++counter);
  // The portal builds the path from the caller's unique name: ":1.42" becomes "1_42", and the
  // first request ends in "1_42/vistrel1".
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  QString requestPath =
      QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  PortalResponse waiter;
  bus.connect(kService, requestPath, kRequest, "Response", &waiter,
              SLOT(Response(uint, QVariantMap)));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kCamera, "AccessCamera");
  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  call << options;
  // The ten seconds limit only this call; the wait for the user's decision has timeoutMs.
  const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, 10000);
  if (!reply.isValid()) {
    bus.disconnect(kService, requestPath, kRequest, "Response", &waiter,
                   SLOT(Response(uint, QVariantMap)));
    // No portal service, or one without cameras.
    g_answer = PortalAccess::kNoPortal;
    return *g_answer;
  }
  if (reply.value().path() != requestPath) {
    // An older portal chose its own path.
    bus.disconnect(kService, requestPath, kRequest, "Response", &waiter,
                   SLOT(Response(uint, QVariantMap)));
    requestPath = reply.value().path();
    bus.connect(kService, requestPath, kRequest, "Response", &waiter,
                SLOT(Response(uint, QVariantMap)));
  }
  // Entering the loop after the answer has come would wait for the whole timeout.
  if (!waiter.answered) {
    QTimer::singleShot(timeoutMs, &waiter.loop, &QEventLoop::quit);
    // Clicks and keys are held back meanwhile, but timers and bus signals still run.
    waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  bus.disconnect(kService, requestPath, kRequest, "Response", &waiter,
                 SLOT(Response(uint, QVariantMap)));
  // A timeout counts as a refusal and is remembered like one.
  g_answer =
      waiter.answered && waiter.response == 0 ? PortalAccess::kGranted : PortalAccess::kRefused;
  return *g_answer;
}

int OpenCameraPortalRemote() {
  // May block while the user decides, if the portal has not been asked yet.
  if (AccessCameraPortal() != PortalAccess::kGranted) return -1;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kCamera, "OpenPipeWireRemote");
  call << QVariantMap();
  const QDBusReply<QDBusUnixFileDescriptor> reply =
      QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (!reply.isValid() || !reply.value().isValid()) return -1;
  // The reply closes its own descriptor when it goes, so the caller gets a duplicate.
  return ::dup(reply.value().fileDescriptor());
}

// The next access asks the portal again; descriptors already handed out stay open.
void ForgetCameraPortalAnswer() {
  g_answer.reset();
}

}  // namespace capture

#include "camera_portal.moc"
