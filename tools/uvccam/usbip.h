// The camera served over USB/IP to the kernel's virtual host controller
// (vhci-hcd) of this machine: one end of a socket pair is handed to it
// through its sysfs attach file, and the URBs it sends come out of the other.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "transport.h"

namespace uvccam {

class UsbIpTransport : public Transport {
 public:
  // |port|: the vhci port, or -1 for the first free one of the camera's
  // speed (vhci's SuperSpeed ports for a SuperSpeed camera, else its high-speed ones).
  UsbIpTransport(Camera& camera, int port);
  ~UsbIpTransport() override;

  bool Plug() override;
  void Unplug() override;
  bool Plugged() const override { return fd_ >= 0; }
  bool Serve(Clock::time_point deadline) override;

  // The port it is attached to, for messages.
  int Port() const { return attached_port_; }

 private:
  struct Urb {
    uint32_t seqnum;
    uint32_t length;
    std::vector<uint32_t> packets;  // asked lengths, isochronous only
    Clock::time_point start, due;
  };
  bool Receive();
  bool Submit(const uint8_t* header, Urb urb, uint32_t ep, uint32_t direction, uint32_t flags);
  bool SendReturn(uint32_t seqnum, int32_t status, const std::vector<uint8_t>& data,
                  uint32_t actual, const std::vector<uint32_t>& iso);
  bool SendUnlinkReturn(uint32_t seqnum, int32_t status);
  bool ServeStream(Clock::time_point now);
  bool ServeEndpoint(int stream, std::deque<Urb>& urbs, Clock::time_point now);
  Clock::time_point NextWake(Clock::time_point deadline) const;

  Camera& camera_;
  int port_;
  int attached_port_ = -1;
  int fd_ = -1;
  // Each IN endpoint's URBs, oldest first, by endpoint number; those of
  // endpoints that are no stream's (a status interrupt endpoint) wait until unlinked.
  std::map<uint32_t, std::deque<Urb>> urbs_;
  std::map<uint32_t, Clock::time_point> bus_;  // where each isochronous schedule has got to
};

}  // namespace uvccam
