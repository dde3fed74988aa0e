// vistrel_uvccam: a USB Video Class camera served to this machine's kernel
// over USB/IP, or to a virtual machine over usb-redir (see README.md).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "camera.h"
#include "config.h"
#include "describe.h"
#include "usbip.h"
#ifdef VISTREL_UVCCAM_USBREDIR
#include "usbredir.h"
#endif

namespace {

// The requests main's loop acts on, set by OnSignal and by ReadControl. A signal handler may touch
// little more than this type, so the real work waits for the loop. Two equal requests before the
// loop looks count as one.
volatile sig_atomic_t g_quit = 0, g_unplug = 0, g_plug = 0;

void OnSignal(int signal) {
  if (signal == SIGUSR1)
    g_unplug = 1;
  else if (signal == SIGUSR2)
    g_plug = 1;
  else
    g_quit = 1;
}

// Called once --formats and --dump have returned, so those modes keep the default signal
// behaviour.
void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;  // no SA_RESTART: a signal ends the wait for the host
  sigemptyset(&action.sa_mask);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

// The control file: a test inside a virtual machine cannot signal this
// program, so it writes "unplug" or "plug" to a file in a folder both share.
// The file is removed once obeyed, which tells the writer it was.
void ReadControl(const std::string& path) {
  // No path configured means no control file. With one, main's loop polls it, so a file that
  // cannot be opened is the ordinary case and passes without a message.
  if (path.empty()) return;
  std::ifstream file(path);
  if (!file) return;
  std::stringstream words;
  // The whole text is copied into memory before the name is removed, so the words can still be
  // parsed after unlink.
  words << file.rdbuf();
  file.close();
  unlink(path.c_str());
  std::string word;
  // Words just set flags, so their order in the file is lost: "unplug plug" and "plug unplug" both
  // make the loop unplug first and then plug again.
  while (words >> word) {
    if (word == "unplug")
      g_unplug = 1;
    else if (word == "plug")
      g_plug = 1;
    else
      std::fprintf(stderr, "vistrel_uvccam: unknown control word '%s'\n", word.c_str());
  }
}

// The cast relies on main creating a UsbIpTransport exactly when config.redir is empty; the two
// tests must stay in step.
void SayPlugged(const uvccam::Config& config, const uvccam::Transport& transport) {
  if (config.redir.empty())
    std::printf("vistrel_uvccam: plugged in at port %d\n",
                static_cast<const uvccam::UsbIpTransport&>(transport).Port());
  else
    std::printf("vistrel_uvccam: plugged in over usb-redir\n");
  // Output to a pipe is buffered in blocks, so without the flush a program waiting for this line
  // would not see it in time.
  std::fflush(stdout);
}

}  // namespace

// Exit status is 2 for bad usage or options, 1 when descriptors, listening or the first plug fail,
// and 0 otherwise, including when the host goes away.
int main(int argc, char** argv) {
  using uvccam::Clock;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: vistrel_uvccam [OPTION=VALUE,...]\n%s", uvccam::OptionsHelp());
    std::printf(
        "vistrel_uvccam --formats OPTIONS prints the formats, sizes and rates of each\n"
        "streaming interface as uvcvideo lists them; --dump OPTIONS the descriptors in hex.\n");
    return 0;
  }
  // --formats and --dump describe the camera instead of plugging it in.
  std::string describe;
  // Shifting the arguments leaves the option string in argv[1], as in a normal run. "--formats"
  // without options has argc 2, misses this branch and ends in the usage error below.
  if (argc == 3 && (std::string(argv[1]) == "--formats" || std::string(argv[1]) == "--dump")) {
    describe = argv[1];
    --argc;
    ++argv;
  }
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr,
                 "usage: vistrel_uvccam [--formats|--dump] [OPTION=VALUE,...]   (--help lists "
                 "them)\n");
    return 2;
  }
  uvccam::Config config;
  std::string error;
  if (!uvccam::ParseConfig(argc == 2 ? argv[1] : "", &config, &error)) {
    std::fprintf(stderr, "vistrel_uvccam: %s\n", error.c_str());
    return 2;
  }
  bool replay = false;
  uvccam::DeviceDescriptors replayed;
  if (!uvccam::LoadDescriptors(config, &replay, &replayed, &error)) {
    std::fprintf(stderr, "vistrel_uvccam: %s\n", error.c_str());
    return 1;
  }
  // What the file did not show and the converter made up.
  for (const std::string& line : replayed.filled_in)
    std::fprintf(stderr, "vistrel_uvccam: made up: %s\n", line.c_str());
  if (!describe.empty()) {
    const uvccam::Camera camera = replay ? uvccam::Camera(config, replayed) : uvccam::Camera(config);
    const std::string text = describe == "--formats" ? uvccam::ListFormats(camera.model())
                                                     : uvccam::DumpDescriptors(camera.sent());
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  Install();
  // Declared before the transport, which is built on a reference to it: locals are destroyed in
  // reverse order, so the camera outlives the transport.
  std::unique_ptr<uvccam::Camera> owned = replay
                                              ? std::make_unique<uvccam::Camera>(config, replayed)
                                              : std::make_unique<uvccam::Camera>(config);
  uvccam::Camera& camera = *owned;
  std::unique_ptr<uvccam::Transport> transport;
  if (config.redir.empty()) {
    transport = std::make_unique<uvccam::UsbIpTransport>(camera, config.port);
  } else {
#ifdef VISTREL_UVCCAM_USBREDIR
    auto redir = std::make_unique<uvccam::UsbRedirTransport>(camera, config.redir);
    if (!redir->Listen()) return 1;
    std::printf("vistrel_uvccam: waiting for the machine on %s\n", config.redir.c_str());
    std::fflush(stdout);
    transport = std::move(redir);
#else
    std::fprintf(stderr, "vistrel_uvccam: built without usb-redir (libusbredirparser-dev)\n");
    return 1;
#endif
  }
  // A failed first plug ends the program; a failed plug inside the loop leaves it running,
  // unplugged.
  if (!transport->Plug()) return 1;
  SayPlugged(config, *transport);
  bool unplugged_once = false;
  // The maximum time stands for "no replug scheduled", as the clock does not reach it.
  Clock::time_point replug_at = Clock::time_point::max();
  while (!g_quit) {
    ReadControl(config.control);
    if (g_unplug) {
      // Cleared before acting, so a request arriving during Unplug is kept for the next pass.
      g_unplug = 0;
      transport->Unplug();
      std::printf("vistrel_uvccam: unplugged\n");
      std::fflush(stdout);
    }
    if (g_plug || (!transport->Plugged() && Clock::now() >= replug_at)) {
      g_plug = 0;
      // Any plug request also cancels a scheduled replug. One made while already plugged in is
      // used up without effect.
      replug_at = Clock::time_point::max();
      if (!transport->Plugged() && transport->Plug()) SayPlugged(config, *transport);
    }
    // Over USB/IP an unplugged camera has no connection to serve; a virtual
    // machine's stays open.
    if (!transport->Plugged() && !transport->EndsWithHost()) {
      // Keeps polling the flags, the control file and replug_at without spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // The deadline bounds a pass, so control words and the frame count below are looked at about
    // ten times a second even while the host is busy.
    if (!transport->Serve(Clock::now() + std::chrono::milliseconds(100))) {
      if (transport->EndsWithHost()) {
        std::printf("vistrel_uvccam: the machine went away\n");
        std::fflush(stdout);
        break;
      }
      std::fprintf(stderr, "vistrel_uvccam: the host dropped the connection\n");
      transport->Unplug();
    }
    // Frames are counted between Serve calls, so with unplug_after 30 the unplug comes at the
    // first check that finds 30 or more. It happens once per run; a negative replug_ms leaves the
    // camera out until a plug request.
    if (config.unplug_after > 0 && !unplugged_once &&
        camera.FramesSent() >= static_cast<uint64_t>(config.unplug_after)) {
      unplugged_once = true;
      transport->Unplug();
      if (config.replug_ms >= 0)
        replug_at = Clock::now() + std::chrono::milliseconds(config.replug_ms);
    }
  }
  // Also reached with the camera already unplugged, so Unplug has to tolerate a repeated call.
  transport->Unplug();
  return 0;
}
