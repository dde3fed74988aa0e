// The camera served over usb-redir to a virtual machine: the program listens
// on a UNIX socket, QEMU's usb-redir device (on its emulated xHCI
// controller) connects to it and passes on the guest's transfers, and the
// guest sees a USB camera behind a PCI USB controller, as in a laptop.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "transport.h"

struct usbredirparser;

namespace uvccam {

class UsbRedirTransport : public Transport {
 public:
  UsbRedirTransport(Camera& camera, std::string path);
  ~UsbRedirTransport() override;

  // Makes the socket the machine connects to; false (with a message) when
  // it cannot.
  bool Listen();

  // Plugging in waits for the machine when it has not connected yet.
  bool Plug() override;
  void Unplug() override;
  bool Plugged() const override { return plugged_; }
  bool Serve(Clock::time_point deadline) override;
  bool EndsWithHost() const override { return true; }

 private:
  struct Bulk {
    uint64_t id;
    uint32_t length;
  };
  // Whether some alternate setting of the camera has the interrupt endpoint |address|.
  bool HasInterruptEndpoint(uint8_t address) const;
  // The parser's callbacks.
  static int Read(void* self, uint8_t* data, int count);
  static int Write(void* self, uint8_t* data, int count);
  static void Log(void* self, int level, const char* message);
  void OnHello();
  void OnControl(uint64_t id, const void* header, uint8_t* data, int length);
  void OnBulk(uint64_t id, const void* header, uint8_t* data, int length);
  void OnCancel(uint64_t id);
  void OnSetConfiguration(uint64_t id, uint8_t configuration);
  void OnGetConfiguration(uint64_t id);
  void OnSetAltSetting(uint64_t id, uint8_t interface, uint8_t alt);
  void OnGetAltSetting(uint64_t id, uint8_t interface);
  void OnIsoStream(uint64_t id, uint8_t endpoint, bool start);

  bool Accept();
  // A standard request to the camera, as the guest's would come.
  ControlReply Ask(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length);
  // Interface and endpoint info of the camera's present configuration and
  // alternate settings, which the machine needs before every connect and
  // after every change of either.
  void SendInfo();
  void SendConnect();
  void ServeStream(Clock::time_point now);
  Clock::time_point NextWake(Clock::time_point deadline) const;
  void Close();

  Camera& camera_;
  std::string path_;
  int listen_fd_ = -1;
  int fd_ = -1;
  bool lost_ = false;  // the machine closed the connection
  usbredirparser* parser_ = nullptr;
  bool hello_ = false;      // the machine's hello came: device packets may go
  bool plugged_ = false;    // the camera is plugged in (from the camera's side)
  bool connected_ = false;  // and the machine was told so
  // The isochronous streams the machine asked for, by endpoint: when each one's next packet is due.
  std::map<uint8_t, Clock::time_point> iso_;
  // Each bulk streaming endpoint's IN transfers, oldest first.
  std::map<uint8_t, std::deque<Bulk>> bulk_;
};

}  // namespace uvccam
