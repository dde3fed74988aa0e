/*
 * Plays the device side of USB/IP over a socket pair whose other end the kernel holds. Plug makes
 * and attaches the pair; Serve then alternates between completing transfers that are due and
 * reading one message at a time through Receive. Submit answers control and OUT transfers at once
 * and queues the other IN transfers in urbs_, where ServeEndpoint completes them or an unlink
 * removes them. The socket blocks and nothing is locked, so calls on one object must not overlap.
 * A failed read or write makes Serve return false, while fd_ stays open until Unplug.
 */
#include "usbip.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace uvccam {
namespace {

constexpr const char* kVhci = "/sys/devices/platform/vhci_hcd.0";
constexpr uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
constexpr int kHeaderSize = 48;

// The kernel's enum usb_device_speed, as vhci's attach file takes it.
int SpeedCode(Speed speed) {
  return speed == Speed::kFull ? 2 : speed == Speed::kSuper ? 5 : 3;
}

// The first byte is widened before its shift because a promoted int could overflow there; the
// other three fit. Bytes 00 01 00 02 give 65538.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Blocks until all |n| bytes are in. False covers both an error and the peer closing, even halfway
// through a message.
bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default.
    ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The free ports of vhci's status file on its |hub| ("hs" or "ss"), in order.
std::vector<int> FreePorts(const std::string& want) {
  std::vector<int> ports;
  // If the file cannot be opened, every getline fails and the list stays empty, which Plug reports
  // as no free port.
  std::ifstream status(std::string(kVhci) + "/status");
  std::string line;
  std::getline(status, line);  // the header
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string hub;
    int port = -1, state = -1;
    fields >> hub >> port >> state;
    if (hub == want && state == 4) ports.push_back(port);  // VDEV_ST_NULL: nothing attached
  }
  return ports;
}

}  // namespace

UsbIpTransport::UsbIpTransport(Camera& camera, int port) : camera_(camera), port_(port) {}

UsbIpTransport::~UsbIpTransport() {
  Unplug();
}

bool UsbIpTransport::Plug() {
  if (fd_ >= 0) return true;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("vistrel_uvccam: socketpair");
    return false;
  }
  const bool super = camera_.speed() == Speed::kSuper;
  std::vector<int> ports = port_ >= 0 ? std::vector<int>{port_} : FreePorts(super ? "ss" : "hs");
  // DEVID has 1 in its upper 16 bits and the port plus 2 in its lower ones: port 3 gives 65536 + 5
  // = 65541.
  for (int port : ports) {
    // PORT FD DEVID SPEED, written by the process that owns FD.
    const std::string line = std::to_string(port) + " " + std::to_string(pair[1]) + " " +
                             std::to_string(1 << 16 | (port + 2)) + " " +
                             std::to_string(SpeedCode(camera_.speed()));
    int attach = open((std::string(kVhci) + "/attach").c_str(), O_WRONLY | O_CLOEXEC);
    if (attach < 0) {
      std::fprintf(stderr, "vistrel_uvccam: cannot open %s/attach: %s (is vhci-hcd loaded?)\n",
                   kVhci, std::strerror(errno));
      break;
    }
    const bool ok = write(attach, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Saved now because close may change errno.
    const int error = errno;
    close(attach);
    if (ok) {
      close(pair[1]);  // the kernel holds its own reference
      fd_ = pair[0];
      attached_port_ = port;
      camera_.Reset();
      // Unplug leaves bus_ alone, so schedules of an earlier connection are dropped here.
      bus_.clear();
      return true;
    }
    // Another process can take a port after FreePorts has read the status, so a busy one only
    // moves on to the next. Other errors end the search.
    if (error != EBUSY) {
      std::fprintf(stderr, "vistrel_uvccam: attach to port %d refused: %s\n", port,
                   std::strerror(error));
      break;
    }
  }
  if (ports.empty()) std::fprintf(stderr, "vistrel_uvccam: no free vhci port\n");
  close(pair[0]);
  close(pair[1]);
  return false;
}

void UsbIpTransport::Unplug() {
  if (fd_ < 0) return;
  // vhci takes the device away once its end of the connection closes.
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  fd_ = -1;
  // The queued URBs get no reply, as there is no connection left to carry one.
  urbs_.clear();
  camera_.Reset();
}

// |iso| holds two numbers a packet, the asked and the actual length, hence half its size as the
// packet count. It is empty for other transfers.
bool UsbIpTransport::SendReturn(uint32_t seqnum, int32_t status, const std::vector<uint8_t>& data,
                                uint32_t actual, const std::vector<uint32_t>& iso) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + data.size() + 16 * iso.size());
  PutBe32(out, kRetSubmit);
  PutBe32(out, seqnum);
  PutBe32(out, 0);  // devid, direction and endpoint are not used in replies
  PutBe32(out, 0);
  PutBe32(out, 0);
  PutBe32(out, static_cast<uint32_t>(status));
  PutBe32(out, actual);
  PutBe32(out, 0);  // start frame
  PutBe32(out, iso.empty() ? 0 : static_cast<uint32_t>(iso.size() / 2));
  PutBe32(out, 0);  // error count
  // The ten words above make 40 bytes; this zeroes the last eight so that the data starts at byte
  // 48.
  out.resize(kHeaderSize);
  out.insert(out.end(), data.begin(), data.end());
  // Isochronous: offset and length as asked, then the actual length of each packet.
  uint32_t offset = 0;
  // Offsets advance by the asked lengths although the data is packed by the actual ones. Two
  // packets asked at 1024 that carry 1000 and 500 bytes get offsets 0 and 1024, with 1500 bytes of
  // data.
  for (size_t i = 0; i < iso.size(); i += 2) {
    PutBe32(out, offset);
    PutBe32(out, iso[i]);
    PutBe32(out, iso[i + 1]);
    PutBe32(out, 0);
    offset += iso[i];
  }
  return WriteAll(fd_, out.data(), out.size());
}

bool UsbIpTransport::SendUnlinkReturn(uint32_t seqnum, int32_t status) {
  std::vector<uint8_t> out;
  PutBe32(out, kRetUnlink);
  PutBe32(out, seqnum);
  PutBe32(out, 0);
  PutBe32(out, 0);
  PutBe32(out, 0);
  PutBe32(out, static_cast<uint32_t>(status));
  out.resize(kHeaderSize);
  return WriteAll(fd_, out.data(), out.size());
}

bool UsbIpTransport::Submit(const uint8_t* h, Urb urb, uint32_t ep, uint32_t direction, uint32_t) {
  if (ep == 0) {
    std::vector<uint8_t> out;
    // OUT data follows the header on the socket and has to be consumed even if the camera then
    // stalls, or the next header would be read from the middle of it.
    if (direction == 0 && urb.length > 0) {
      out.resize(urb.length);
      if (!ReadAll(fd_, out.data(), out.size())) return false;
    }
    // The setup packet fills the header's last eight bytes and is little-endian, unlike the fields
    // around it: 80 06 00 01 00 00 12 00 has value 0x0100 and length 18.
    const uint8_t* raw = h + 40;
    const Setup setup{raw[0], raw[1], static_cast<uint16_t>(raw[2] | raw[3] << 8),
                      static_cast<uint16_t>(raw[4] | raw[5] << 8),
                      static_cast<uint16_t>(raw[6] | raw[7] << 8)};
    ControlReply reply = camera_.HandleControl(setup, out);
    if (reply.stall) return SendReturn(urb.seqnum, -EPIPE, {}, 0, {});
    // OUT transfers report their whole length as done.
    const uint32_t actual = direction == 0 ? urb.length : static_cast<uint32_t>(reply.data.size());
    return SendReturn(urb.seqnum, 0, direction == 0 ? std::vector<uint8_t>{} : reply.data, actual,
                      {});
  }
  if (direction == 0) {
    // Data for an OUT endpoint (a replayed device's vendor or HID one) is taken and dropped.
    std::vector<uint8_t> out(urb.length);
    if (!ReadAll(fd_, out.data(), out.size())) return false;
    return SendReturn(urb.seqnum, 0, {}, urb.length, {});
  }
  if (!urb.packets.empty()) {
    const Clock::time_point now = Clock::now();
    // URBs of an endpoint are laid end to end. With packets of 125 microseconds, an eight-packet
    // URB arriving at 0 ms is due at 1 ms, and one arriving at 0.2 ms runs from 1 to 2 ms. After a
    // pause the schedule restarts at the present instead of catching up. |bus| is a reference, so
    // the assignment below updates the map.
    Clock::time_point& bus = bus_.try_emplace(ep, now).first->second;
    urb.start = std::max(now, bus);
    urb.due = urb.start + camera_.PacketTime() * urb.packets.size();
    bus = urb.due;
  }
  urbs_[ep].push_back(std::move(urb));
  return true;
}

// Handles one message, blocking until all of it has arrived. False ends Serve.
bool UsbIpTransport::Receive() {
  uint8_t h[kHeaderSize];
  if (!ReadAll(fd_, h, sizeof h)) return false;
  const uint32_t command = Be32(h), seqnum = Be32(h + 4), direction = Be32(h + 12),
                 ep = Be32(h + 16);
  if (command == kCmdUnlink) {
    const uint32_t victim = Be32(h + 20);
    for (auto& [endpoint, urbs] : urbs_)
      for (auto it = urbs.begin(); it != urbs.end(); ++it)
        if (it->seqnum == victim) {
          // The erased URB gets no submit reply of its own, only the unlink's. Returning at once
          // also keeps the loops off the invalidated iterator.
          urbs.erase(it);
          return SendUnlinkReturn(seqnum, -ECONNRESET);
        }
    return SendUnlinkReturn(seqnum, 0);  // already given back
  }
  if (command != kCmdSubmit) {
    std::fprintf(stderr, "vistrel_uvccam: unknown USB/IP command %u\n", command);
    return false;
  }
  Urb urb;
  urb.seqnum = seqnum;
  urb.length = Be32(h + 24);
  // Signed, so that 0xffffffff reads as -1 and counts, like 0, as not isochronous.
  const int32_t packets = static_cast<int32_t>(Be32(h + 32));
  // Both numbers size buffers later on, so they are bounded first, to 64 MiB and 1024 packets.
  if (urb.length > (64u << 20) || packets > 1024) return false;
  if (packets > 0) {
    std::vector<uint8_t> descriptors(16 * static_cast<size_t>(packets));
    if (direction == 0) return false;  // the camera has no isochronous OUT endpoint
    if (!ReadAll(fd_, descriptors.data(), descriptors.size())) return false;
    for (int i = 0; i < packets; ++i) urb.packets.push_back(Be32(&descriptors[16 * i + 4]));
  }
  return Submit(h, std::move(urb), ep, direction, Be32(h + 20));
}

bool UsbIpTransport::ServeStream(Clock::time_point now) {
  for (auto& [endpoint, urbs] : urbs_) {
    // The map is keyed by the bare number, so the direction bit is added: 1 becomes address 0x81.
    const int stream = camera_.StreamOf(static_cast<uint8_t>(USB_DIR_IN | endpoint));
    if (stream >= 0 && !ServeEndpoint(stream, urbs, now)) return false;
  }
  return true;
}

// Completes URBs from the oldest on. True means that the rest must wait, false that a reply could
// not be sent.
bool UsbIpTransport::ServeEndpoint(int stream, std::deque<Urb>& urbs, Clock::time_point now) {
  while (!urbs.empty()) {
    Urb& urb = urbs.front();
    std::vector<uint8_t> data;
    std::vector<uint32_t> iso;
    if (!urb.packets.empty()) {
      if (urb.due > now) return true;
      // One payload a (micro)frame, packed without gaps.
      for (size_t i = 0; i < urb.packets.size(); ++i) {
        std::vector<uint8_t> p;
        // A stopped stream still completes its isochronous URBs, with packets of length zero. Bulk
        // URBs stay queued instead.
        if (camera_.Streaming(stream))
          p = camera_.Payload(
              std::min<size_t>(urb.packets[i], static_cast<size_t>(camera_.PacketSize(stream))),
              urb.start + camera_.PacketTime() * i, stream);
        data.insert(data.end(), p.begin(), p.end());
        iso.push_back(urb.packets[i]);
        iso.push_back(static_cast<uint32_t>(p.size()));
      }
    } else {
      if (!camera_.Streaming(stream)) return true;
      data = camera_.Payload(urb.length, now, stream);
      if (data.empty()) return true;  // held until a frame is due
    }
    // Copied because pop_front destroys what |urb| refers to.
    const uint32_t seqnum = urb.seqnum;
    urbs.pop_front();
    if (!SendReturn(seqnum, 0, data, static_cast<uint32_t>(data.size()), iso)) return false;
  }
  return true;
}

// Only the front URB of each queue counts, as they complete in order. A bulk URB on a stopped
// stream sets no time; a message from the host wakes Serve anyway.
Clock::time_point UsbIpTransport::NextWake(Clock::time_point deadline) const {
  Clock::time_point wake = deadline;
  for (const auto& [endpoint, urbs] : urbs_) {
    const int stream = camera_.StreamOf(static_cast<uint8_t>(USB_DIR_IN | endpoint));
    if (stream < 0 || urbs.empty()) continue;
    const Urb& urb = urbs.front();
    if (!urb.packets.empty())
      wake = std::min(wake, urb.due);
    else if (camera_.Streaming(stream))
      wake = std::min(wake, camera_.NextFrame(stream));
  }
  return wake;
}

bool UsbIpTransport::Serve(Clock::time_point deadline) {
  if (fd_ < 0) return false;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!ServeStream(now)) return false;
    // Checked after serving, so even a deadline already past gets one round of due transfers.
    if (now >= deadline) return true;
    // ppoll refuses a negative timeout, so a wake time already past becomes 0.
    const long long wait = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(NextWake(deadline) - now).count());
    const timespec timeout{static_cast<time_t>(wait / 1000000000),
                           static_cast<long>(wait % 1000000000)};
    pollfd p{fd_, POLLIN, 0};
    const int ready = ppoll(&p, 1, &timeout, nullptr);
    if (ready < 0) return errno == EINTR;  // a signal: the caller looks at it
    if (ready > 0) {
      // A hang-up with input still unread is not the end yet: the remaining messages are received
      // first.
      if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) return false;
      if (!Receive()) return false;
    }
  }
}

}  // namespace uvccam
