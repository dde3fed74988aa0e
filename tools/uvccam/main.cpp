// vistrel_uvccam: a USB Video Class camera served to this machine's kernel
// over USB/IP (see README.md).
#include <signal.h>

#include <cstdio>
#include <thread>

#include "camera.h"
#include "config.h"
#include "usbip.h"

namespace {

volatile sig_atomic_t g_quit = 0, g_unplug = 0, g_plug = 0;

void OnSignal(int signal) {
  if (signal == SIGUSR1)
    g_unplug = 1;
  else if (signal == SIGUSR2)
    g_plug = 1;
  else
    g_quit = 1;
}

void Install() {
  struct sigaction action {};
  action.sa_handler = OnSignal;  // no SA_RESTART: a signal ends the wait for the host
  sigemptyset(&action.sa_mask);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using uvccam::Clock;
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr,
                 "usage: vistrel_uvccam [OPTION=VALUE,...]   (see tools/uvccam/README.md)\n");
    return 2;
  }
  uvccam::Config config;
  std::string error;
  if (!uvccam::ParseConfig(argc == 2 ? argv[1] : "", &config, &error)) {
    std::fprintf(stderr, "vistrel_uvccam: %s\n", error.c_str());
    return 2;
  }
  Install();
  uvccam::Camera camera(config);
  uvccam::UsbIpTransport transport(camera, config.port);
  if (!transport.Plug()) return 1;
  std::printf("vistrel_uvccam: plugged in at port %d\n", transport.Port());
  std::fflush(stdout);
  bool unplugged_once = false;
  Clock::time_point replug_at = Clock::time_point::max();
  while (!g_quit) {
    if (g_unplug) {
      g_unplug = 0;
      transport.Unplug();
    }
    if (g_plug || (!transport.Plugged() && Clock::now() >= replug_at)) {
      g_plug = 0;
      replug_at = Clock::time_point::max();
      if (!transport.Plugged() && transport.Plug()) {
        std::printf("vistrel_uvccam: plugged in at port %d\n", transport.Port());
        std::fflush(stdout);
      }
    }
    if (!transport.Plugged()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (!transport.Serve(Clock::now() + std::chrono::milliseconds(100))) {
      std::fprintf(stderr, "vistrel_uvccam: the host dropped the connection\n");
      transport.Unplug();
    }
    if (config.unplug_after > 0 && !unplugged_once &&
        camera.FramesSent() >= static_cast<uint64_t>(config.unplug_after)) {
      unplugged_once = true;
      transport.Unplug();
      if (config.replug_ms >= 0)
        replug_at = Clock::now() + std::chrono::milliseconds(config.replug_ms);
    }
  }
  transport.Unplug();
  return 0;
}
