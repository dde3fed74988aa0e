// A stand-in for the desktop's camera portal on the test session's bus:
//
//   fake_portal grant   every AccessCamera is granted; OpenPipeWireRemote
//                       answers a new connection to the session's PipeWire
//   fake_portal deny    every AccessCamera is refused
//
// It prints "ready" once it owns its name, and counts the calls it answers on
// standard error.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QVariantMap>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Set once in main before the event loop runs, then read by both portal methods, so one run gives
// the same answer to every call.
bool g_grant = true;

// Returns a connected socket that the caller must close, or -1 when the runtime folder is unset,
// the path is too long, or the socket cannot be made or connected.
int connectToPipeWire() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir) return -1;
  const std::string path = std::string(dir) + "/pipewire-0";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address supplies the terminating NUL, since only the path's own bytes are copied.
  // Using >= keeps one byte free for it.
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The QDBusContext base supplies message() and sendErrorReply(), which are meaningful only while a
// D-Bus call is being handled.
class Portal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Camera")
  Q_PROPERTY(bool IsCameraPresent READ IsCameraPresent)
  Q_PROPERTY(uint version READ version)
 public:
  bool IsCameraPresent() const { return true; }
  uint version() const { return 1; }

 public slots:
  QDBusObjectPath AccessCamera(const QVariantMap& options) {
    // The caller's unique name becomes a path element: ":1.42" loses its colon and turns into
    // "1_42". With the token "t" the path ends in "1_42/t", so a client can work it out and listen
    // before it calls.
    QString sender = message().service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    const QString path =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    // The answer comes as the request's Response signal, after the reply.
    QTimer::singleShot(20, this, [path] {
      QDBusMessage response = QDBusMessage::createSignal(
          path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
      // Code 0 means granted; any other value means the request did not succeed. The empty map is
      // the results argument that the signal's signature requires.
      response << static_cast<uint>(g_grant ? 0 : 1) << QVariantMap();
      QDBusConnection::sessionBus().send(response);
    });
    std::fprintf(stderr, "fake_portal: AccessCamera -> %s\n", g_grant ? "granted" : "refused");
    return QDBusObjectPath(path);
  }
  QDBusUnixFileDescriptor OpenPipeWireRemote(const QVariantMap&) {
    const int fd = g_grant ? connectToPipeWire() : -1;
    std::fprintf(stderr, "fake_portal: OpenPipeWireRemote -> %s\n", fd >= 0 ? "fd" : "none");
    if (fd < 0) {
      // Sending the error marks the reply as handled, so the empty descriptor returned next is not
      // sent as a second answer.
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("no camera access"));
      return {};
    }
    // The Qt object holds its own duplicate, so the local descriptor is closed without affecting
    // the one sent.
    QDBusUnixFileDescriptor out(fd);
    ::close(fd);
    return out;
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  g_grant = !(argc > 1 && std::strcmp(argv[1], "deny") == 0);
  Portal portal;
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object goes up before the name is claimed, so a client that sees the name finds the object
  // there.
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "fake_portal: cannot take the portal's name\n");
    return 1;
  }
  std::printf("ready\n");
  // Output to a pipe is buffered in full; without the flush a waiting parent would not see the
  // line while the loop runs.
  std::fflush(stdout);
  return app.exec();
}

#include "fake_portal.moc"
