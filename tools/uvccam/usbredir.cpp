/*
 * Offers the camera as a usb-redir device to one virtual machine over a Unix socket. Listen makes
 * the socket and Serve polls it; Accept takes the connection and sets up the parser, whose
 * callbacks turn messages into calls on the camera. Control and setting requests are answered
 * inside their callbacks, while bulk transfers wait in bulk_ and running isochronous streams in
 * iso_ for ServeStream. Replies collect in the parser until Serve writes them out. The device is
 * announced once plugged_ and hello_ both hold, in whichever order they come, and connected_
 * records that. Once lost_ is set, Serve returns false.
 */
#include "usbredir.h"

#include <linux/usb/ch9.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirfilter.h>
#include <usbredirparser.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace uvccam {
namespace {

// Isochronous packets go out in batches of about a millisecond.
constexpr auto kIsoBatch = std::chrono::microseconds(875);
// Behind by more than this (the machine stopped reading), the stream skips ahead.
constexpr auto kIsoLag = std::chrono::milliseconds(100);
// Isochronous packets wait while this much output is still unsent.
constexpr uint64_t kMaxBuffered = 2u << 20;

// The index of an endpoint in usb-redir's tables: OUT 0-15, IN 16-31.
int EndpointIndex(uint8_t address) {
  // The direction bit moves from 0x80 to 0x10: address 0x81 gives 17 and 0x02 gives 2.
  return (address & 0x80) >> 3 | (address & 0x0f);
}

// The parser's callbacks are plain functions that get its priv pointer; Accept stores the
// transport there.
UsbRedirTransport* Self(void* p) {
  return static_cast<UsbRedirTransport*>(p);
}

}  // namespace

UsbRedirTransport::UsbRedirTransport(Camera& camera, std::string path)
    : camera_(camera), path_(std::move(path)) {}

UsbRedirTransport::~UsbRedirTransport() {
  Close();
  // Still open only when no machine has connected, since Accept closes the listening socket and
  // removes its path itself.
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(path_.c_str());
  }
}

bool UsbRedirTransport::Listen() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, to leave room for the terminating zero: a 108-byte sun_path takes at
  // most 107 characters.
  if (path_.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "vistrel_uvccam: socket path too long: %s\n", path_.c_str());
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  struct stat st {};
  // bind fails on a path that exists, so an old socket has to go first. Anything but a socket is
  // left in place, and lstat keeps a symbolic link from being followed.
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());  // stale
  // Non-blocking, so that accept4 cannot hang when a client has gone again between ppoll and the
  // call.
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 1) != 0) {
    std::fprintf(stderr, "vistrel_uvccam: cannot listen on %s: %s\n", path_.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

bool UsbRedirTransport::Accept() {
  fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // True without a connection means try again: fd_ stays negative and Serve goes on polling the
  // listening socket.
  if (fd_ < 0) return errno == EAGAIN || errno == EINTR;
  // One machine: nobody else connects.
  close(listen_fd_);
  listen_fd_ = -1;
  unlink(path_.c_str());

  // The parser has no socket of its own and does its input and output through Read and Write, so
  // fd_ has to be valid before it runs.
  parser_ = usbredirparser_create();
  if (parser_ == nullptr) return false;
  parser_->priv = this;
  parser_->log_func = &UsbRedirTransport::Log;
  parser_->read_func = &UsbRedirTransport::Read;
  parser_->write_func = &UsbRedirTransport::Write;
  // Lambdas without captures convert to the C function pointers the parser wants, which is why
  // each one finds its object through Self.
  parser_->hello_func = [](void* p, usb_redir_hello_header*) { Self(p)->OnHello(); };
  parser_->reset_func = [](void*) {};  // the camera keeps its configuration, as after a port reset
  parser_->device_disconnect_ack_func = [](void*) {};
  parser_->control_packet_func = [](void* p, uint64_t id, usb_redir_control_packet_header* h,
                                    uint8_t* data,
                                    int length) { Self(p)->OnControl(id, h, data, length); };
  parser_->bulk_packet_func = [](void* p, uint64_t id, usb_redir_bulk_packet_header* h,
                                 uint8_t* data,
                                 int length) { Self(p)->OnBulk(id, h, data, length); };
  parser_->cancel_data_packet_func = [](void* p, uint64_t id) { Self(p)->OnCancel(id); };
  parser_->set_configuration_func = [](void* p, uint64_t id,
                                       usb_redir_set_configuration_header* h) {
    Self(p)->OnSetConfiguration(id, h->configuration);
  };
  parser_->get_configuration_func = [](void* p, uint64_t id) { Self(p)->OnGetConfiguration(id); };
  parser_->set_alt_setting_func = [](void* p, uint64_t id, usb_redir_set_alt_setting_header* h) {
    Self(p)->OnSetAltSetting(id, h->interface, h->alt);
  };
  parser_->get_alt_setting_func = [](void* p, uint64_t id, usb_redir_get_alt_setting_header* h) {
    Self(p)->OnGetAltSetting(id, h->interface);
  };
  parser_->start_iso_stream_func = [](void* p, uint64_t id, usb_redir_start_iso_stream_header* h) {
    Self(p)->OnIsoStream(id, h->endpoint, true);
  };
  parser_->stop_iso_stream_func = [](void* p, uint64_t id, usb_redir_stop_iso_stream_header* h) {
    Self(p)->OnIsoStream(id, h->endpoint, false);
  };
  // What the camera has not (interrupt data, bulk streams, filters,
  // OUT data) is refused or dropped: the parser calls every callback unasked.
  parser_->start_interrupt_receiving_func = [](void* p, uint64_t id,
                                               usb_redir_start_interrupt_receiving_header* h) {
    // A status endpoint is taken, and nothing comes from it: the camera has nothing to report.
    usb_redir_interrupt_receiving_status_header status{
        Self(p)->HasInterruptEndpoint(h->endpoint) ? usb_redir_success : usb_redir_stall,
        h->endpoint};
    usbredirparser_send_interrupt_receiving_status(Self(p)->parser_, id, &status);
  };
  parser_->stop_interrupt_receiving_func = [](void* p, uint64_t id,
                                              usb_redir_stop_interrupt_receiving_header* h) {
    // Stopping succeeds even for an endpoint that was never started.
    usb_redir_interrupt_receiving_status_header status{usb_redir_success, h->endpoint};
    usbredirparser_send_interrupt_receiving_status(Self(p)->parser_, id, &status);
  };
  parser_->alloc_bulk_streams_func = [](void* p, uint64_t id,
                                        usb_redir_alloc_bulk_streams_header* h) {
    usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_stall};
    usbredirparser_send_bulk_streams_status(Self(p)->parser_, id, &status);
  };
  parser_->free_bulk_streams_func = [](void* p, uint64_t id,
                                       usb_redir_free_bulk_streams_header* h) {
    // No streams can have been allocated, so freeing them has nothing to undo and succeeds.
    usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_success};
    usbredirparser_send_bulk_streams_status(Self(p)->parser_, id, &status);
  };
  parser_->start_bulk_receiving_func = [](void* p, uint64_t id,
                                          usb_redir_start_bulk_receiving_header* h) {
    usb_redir_bulk_receiving_status_header status{h->stream_id, h->endpoint, usb_redir_stall};
    usbredirparser_send_bulk_receiving_status(Self(p)->parser_, id, &status);
  };
  parser_->stop_bulk_receiving_func = [](void* p, uint64_t id,
                                         usb_redir_stop_bulk_receiving_header* h) {
    usb_redir_bulk_receiving_status_header status{h->stream_id, h->endpoint, usb_redir_success};
    usbredirparser_send_bulk_receiving_status(Self(p)->parser_, id, &status);
  };
  parser_->filter_reject_func = [](void*) {};
  // The rules belong to the callback once it is called, so they are freed although nothing uses
  // them.
  parser_->filter_filter_func = [](void*, usbredirfilter_rule* rules, int) {
    usbredirfilter_free(rules);
  };
  // Packet data also passes to the callback, and dropping a packet still means freeing its buffer
  // through the parser.
  parser_->iso_packet_func = [](void* p, uint64_t, usb_redir_iso_packet_header*, uint8_t* data,
                                int) { usbredirparser_free_packet_data(Self(p)->parser_, data); };
  parser_->interrupt_packet_func = [](void* p, uint64_t, usb_redir_interrupt_packet_header*,
                                      uint8_t* data, int) {
    usbredirparser_free_packet_data(Self(p)->parser_, data);
  };
  parser_->buffered_bulk_packet_func = [](void* p, uint64_t, usb_redir_buffered_bulk_packet_header*,
                                          uint8_t* data, int) {
    usbredirparser_free_packet_data(Self(p)->parser_, data);
  };
  uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  // Some header fields travel only when the other side has announced the matching capability as
  // well: max_packet_size in SendInfo, device_version_bcd in SendConnect and length_high of the
  // bulk packets.
  for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                  usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                  usb_redir_cap_32bits_bulk_length})
    usbredirparser_caps_set_cap(caps, cap);
  // usb-redir calls the side that has the device the USB host. The hello goes out at once.
  usbredirparser_init(parser_, "vistrel_uvccam", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
  std::printf("vistrel_uvccam: the machine connected to %s\n", path_.c_str());
  // Standard output is fully buffered when it is not a terminal, so without the flush a program
  // waiting for this line could miss it.
  std::fflush(stdout);
  return true;
}

// Resetting both members makes a second call harmless; the parser goes before the socket it reads
// and writes.
void UsbRedirTransport::Close() {
  if (parser_ != nullptr) usbredirparser_destroy(parser_);
  parser_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// The parser takes 0 as nothing to read yet and -1 as failure. recv returns 0 when the peer has
// closed, so that case must not be passed on as it is and ends up below as -1.
int UsbRedirTransport::Read(void* p, uint8_t* data, int count) {
  UsbRedirTransport* self = Self(p);
  const ssize_t got = recv(self->fd_, data, static_cast<size_t>(count), 0);
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  self->lost_ = true;  // closed, or broken
  return -1;
}

// A short count is fine: the parser keeps the rest for a later call. A full socket returns 0 and
// leaves everything queued until Serve sees POLLOUT.
int UsbRedirTransport::Write(void* p, uint8_t* data, int count) {
  UsbRedirTransport* self = Self(p);
  const ssize_t put = send(self->fd_, data, static_cast<size_t>(count), MSG_NOSIGNAL);
  if (put >= 0) return static_cast<int>(put);
  if (errno == EAGAIN || errno == EINTR) return 0;
  self->lost_ = true;
  return -1;
}

void UsbRedirTransport::Log(void*, int level, const char* message) {
  // Levels grow with detail, so this prints errors and warnings and drops the information and
  // debug messages.
  if (level <= usbredirparser_warning)
    std::fprintf(stderr, "vistrel_uvccam: usb-redir: %s\n", message);
}

// Goes through the same HandleControl as the machine's own control transfers, so the tables and
// status replies built from it agree with what those transfers see.
ControlReply UsbRedirTransport::Ask(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                    uint16_t length) {
  return camera_.HandleControl(Setup{type, request, value, index, length}, {});
}

// Builds both tables afresh from the camera's descriptors and present settings. An unconfigured
// camera gets no interfaces and only endpoint 0.
void UsbRedirTransport::SendInfo() {
  usb_redir_interface_info_header interfaces{};
  usb_redir_ep_info_header endpoints{};
  // Zero is the code of a control endpoint, so a table left zeroed would claim 32 of them.
  std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
  endpoints.type[EndpointIndex(0x00)] = endpoints.type[EndpointIndex(0x80)] =
      usb_redir_type_control;
  const std::vector<uint8_t> device =
      Ask(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18).data;
  if (device.size() >= 8)
    endpoints.max_packet_size[EndpointIndex(0x00)] =
        endpoints.max_packet_size[EndpointIndex(0x80)] = device[7];
  const std::vector<uint8_t> configured = Ask(USB_DIR_IN, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data;
  if (!configured.empty() && configured[0] != 0) {
    // The configuration's interfaces as their present alternate settings have them.
    const std::vector<uint8_t> config =
        Ask(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 0xffff).data;
    // Tells whether the endpoint descriptors being walked belong to an alternate setting in use.
    // It changes at each interface descriptor.
    bool current = false;
    uint8_t interface = 0;
    // Each descriptor begins with its own length: lengths 9, 9 and 7 put |at| at 0, 9, 18 and 25.
    // A length below 2 ends the walk, as 0 would repeat it forever.
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
      const uint8_t* d = &config[at];
      if (at + d[0] > config.size()) break;
      if (d[1] == USB_DT_INTERFACE && d[0] >= USB_DT_INTERFACE_SIZE) {
        interface = d[2];
        const std::vector<uint8_t> alt =
            Ask(USB_DIR_IN | USB_RECIP_INTERFACE, USB_REQ_GET_INTERFACE, 0, interface, 1).data;
        // With alternates 0 and 1 in the descriptors and 1 selected, only the endpoints listed
        // after alternate 1 reach the table.
        current = !alt.empty() && alt[0] == d[3];
        // The message has room for 32 interfaces.
        if (current && interfaces.interface_count < 32) {
          const uint32_t n = interfaces.interface_count++;
          interfaces.interface[n] = interface;
          interfaces.interface_class[n] = d[5];
          interfaces.interface_subclass[n] = d[6];
          interfaces.interface_protocol[n] = d[7];
        }
      } else if (d[1] == USB_DT_ENDPOINT && d[0] >= USB_DT_ENDPOINT_SIZE && current) {
        const int i = EndpointIndex(d[2]);
        // The low two bits are the transfer type: attributes 0x05, asynchronous isochronous, give
        // 1.
        endpoints.type[i] = d[3] & USB_ENDPOINT_XFERTYPE_MASK;
        endpoints.interval[i] = d[6];
        endpoints.interface[i] = interface;
        // As the descriptor has it, with the high-speed transactions a microframe.
        endpoints.max_packet_size[i] = static_cast<uint16_t>(d[4] | d[5] << 8);
      }
    }
  }
  usbredirparser_send_interface_info(parser_, &interfaces);
  usbredirparser_send_ep_info(parser_, &endpoints);
}

void UsbRedirTransport::SendConnect() {
  const std::vector<uint8_t> d =
      Ask(USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18).data;
  // The fields below reach up to byte 13 of an 18-byte device descriptor. With a shorter one
  // nothing is announced and connected_ stays false.
  if (d.size() < 18) return;
  // The protocol wants the interface and endpoint tables before the connect message, so that the
  // machine knows them when the device appears.
  SendInfo();
  usb_redir_device_connect_header connect{};
  connect.speed = camera_.speed() == Speed::kFull    ? usb_redir_speed_full
                  : camera_.speed() == Speed::kSuper ? usb_redir_speed_super
                                                     : usb_redir_speed_high;
  connect.device_class = d[4];
  connect.device_subclass = d[5];
  connect.device_protocol = d[6];
  // Descriptor fields are little-endian: bytes 34 12 make 0x1234.
  connect.vendor_id = static_cast<uint16_t>(d[8] | d[9] << 8);
  connect.product_id = static_cast<uint16_t>(d[10] | d[11] << 8);
  connect.device_version_bcd = static_cast<uint16_t>(d[12] | d[13] << 8);
  usbredirparser_send_device_connect(parser_, &connect);
  connected_ = true;
}

// Succeeds even before a machine is there: the camera is only marked as plugged then, and OnHello
// announces it later.
bool UsbRedirTransport::Plug() {
  if (plugged_) return true;
  camera_.Reset();
  plugged_ = true;
  if (hello_) SendConnect();
  return true;
}

void UsbRedirTransport::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  // A disconnect is sent only for a device that was announced, over a link that still works.
  if (connected_ && parser_ != nullptr && !lost_) {
    usbredirparser_send_device_disconnect(parser_);
    // Tried at once, since the caller need not run Serve again after this.
    usbredirparser_do_write(parser_);
  }
  connected_ = false;
  // Waiting bulk transfers are dropped without a reply; the disconnect ends them.
  iso_.clear();
  bulk_.clear();
  camera_.Reset();
}

void UsbRedirTransport::OnHello() {
  hello_ = true;
  // The check of connected_ keeps the device from being announced twice.
  if (plugged_ && !connected_) SendConnect();
}

void UsbRedirTransport::OnControl(uint64_t id, const void* header, uint8_t* data, int length) {
  usb_redir_control_packet_header h;
  // The copy becomes the reply: it keeps the request's fields, and only status and length are
  // changed.
  std::memcpy(&h, header, sizeof h);
  const bool in = h.endpoint & USB_DIR_IN;
  std::vector<uint8_t> out;
  if (!in && data != nullptr) out.assign(data, data + length);
  // The bytes are already copied into |out|, so freeing the buffer here covers every return below.
  if (data != nullptr) usbredirparser_free_packet_data(parser_, data);
  if (!connected_) {
    h.status = usb_redir_ioerror;  // a transfer that was on its way when the cable went
    h.length = 0;
    usbredirparser_send_control_packet(parser_, id, &h, nullptr, 0);
    return;
  }
  ControlReply reply =
      camera_.HandleControl(Setup{h.requesttype, h.request, h.value, h.index, h.length}, out);
  h.status = reply.stall ? usb_redir_stall : usb_redir_success;
  if (reply.stall || !in) {
    // OUT transfers report their whole length as done.
    h.length = reply.stall ? 0 : h.length;
    usbredirparser_send_control_packet(parser_, id, &h, nullptr, 0);
    return;
  }
  // May be less than was asked for: the length reported is what the camera returned.
  h.length = static_cast<uint16_t>(reply.data.size());
  usbredirparser_send_control_packet(parser_, id, &h, reply.data.data(),
                                     static_cast<int>(reply.data.size()));
}

void UsbRedirTransport::OnBulk(uint64_t id, const void* header, uint8_t* data, int) {
  usb_redir_bulk_packet_header h;
  std::memcpy(&h, header, sizeof h);
  if (data != nullptr) usbredirparser_free_packet_data(parser_, data);
  const int stream = camera_.StreamOf(h.endpoint);
  if (connected_ && (h.endpoint & USB_DIR_IN) && stream >= 0 && camera_.Bulk(stream)) {
    // The length comes in two halves: length_high 1 and length 0 ask for 65536 bytes. The reply
    // waits for ServeStream or OnCancel.
    bulk_[h.endpoint].push_back({id, static_cast<uint32_t>(h.length | h.length_high << 16)});
    return;
  }
  // A stall refuses an endpoint that is not a stream's bulk IN one; an I/O error answers a
  // transfer that arrives while nothing is connected.
  h.status = connected_ ? usb_redir_stall : usb_redir_ioerror;
  h.length = h.length_high = 0;
  usbredirparser_send_bulk_packet(parser_, id, &h, nullptr, 0);
}

void UsbRedirTransport::OnCancel(uint64_t id) {
  for (auto& [endpoint, transfers] : bulk_)
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->id != id) continue;
      // |it| is invalid from here on, so the function returns from inside the loops once the reply
      // is sent.
      transfers.erase(it);
      usb_redir_bulk_packet_header h{};
      h.endpoint = endpoint;
      h.status = usb_redir_cancelled;
      usbredirparser_send_bulk_packet(parser_, id, &h, nullptr, 0);
      return;
    }
  // Already answered.
}

void UsbRedirTransport::OnSetConfiguration(uint64_t id, uint8_t configuration) {
  const ControlReply reply = Ask(USB_DIR_OUT, USB_REQ_SET_CONFIGURATION, configuration, 0, 0);
  // Streams and transfers of the previous configuration end here without replies of their own,
  // even when the request stalls.
  iso_.clear();
  bulk_.clear();
  // The new tables go out before the status, so the machine has them when it learns the result.
  SendInfo();
  usb_redir_configuration_status_header status{};
  status.status = reply.stall ? usb_redir_stall : usb_redir_success;
  // Read back from the camera instead of echoed, so a refused request reports the configuration in
  // force.
  status.configuration = Ask(USB_DIR_IN, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data.at(0);
  usbredirparser_send_configuration_status(parser_, id, &status);
}

void UsbRedirTransport::OnGetConfiguration(uint64_t id) {
  usb_redir_configuration_status_header status{};
  status.status = usb_redir_success;
  status.configuration = Ask(USB_DIR_IN, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data.at(0);
  usbredirparser_send_configuration_status(parser_, id, &status);
}

void UsbRedirTransport::OnSetAltSetting(uint64_t id, uint8_t interface, uint8_t alt) {
  const ControlReply reply =
      Ask(USB_DIR_OUT | USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, alt, interface, 0);
  // Only streams on this interface are stopped; those on others keep their schedules and waiting
  // transfers.
  for (int i = 0; i < camera_.Streams(); ++i)
    if (camera_.InterfaceOf(i) == interface) {
      iso_.erase(camera_.EndpointOf(i));
      bulk_.erase(camera_.EndpointOf(i));
    }
  SendInfo();
  usb_redir_alt_setting_status_header status{};
  status.status = reply.stall ? usb_redir_stall : usb_redir_success;
  status.interface = interface;
  status.alt = alt;
  usbredirparser_send_alt_setting_status(parser_, id, &status);
}

void UsbRedirTransport::OnGetAltSetting(uint64_t id, uint8_t interface) {
  const ControlReply reply =
      Ask(USB_DIR_IN | USB_RECIP_INTERFACE, USB_REQ_GET_INTERFACE, 0, interface, 1);
  usb_redir_alt_setting_status_header status{};
  // An empty answer counts as a stall too, and alternate 0 is then sent with it.
  status.status = reply.stall || reply.data.empty() ? usb_redir_stall : usb_redir_success;
  status.interface = interface;
  status.alt = reply.data.empty() ? 0 : reply.data[0];
  usbredirparser_send_alt_setting_status(parser_, id, &status);
}

void UsbRedirTransport::OnIsoStream(uint64_t id, uint8_t endpoint, bool start) {
  usb_redir_iso_stream_status_header status{};
  status.endpoint = endpoint;
  const int stream = camera_.StreamOf(endpoint);
  const bool ours = stream >= 0 && !camera_.Bulk(stream) && connected_;
  // Stopping succeeds even for an endpoint that is no stream's or after the camera was unplugged;
  // only starting can be refused.
  status.status = ours || !start ? usb_redir_success : usb_redir_stall;
  // The value is the time of the next packet, so the first one goes out in the next ServeStream.
  // Starting a running stream again restarts its schedule.
  if (ours && start) iso_[endpoint] = Clock::now();
  if (ours && !start) iso_.erase(endpoint);
  usbredirparser_send_iso_stream_status(parser_, id, &status);
}

// Sends the isochronous packets whose time has come, then completes bulk transfers as far as
// payloads are ready. |next| refers into iso_, so progress is kept between calls.
void UsbRedirTransport::ServeStream(Clock::time_point now) {
  if (!connected_) return;
  const Clock::duration packet_time = camera_.PacketTime();
  for (auto& [endpoint, next] : iso_) {
    const int stream = camera_.StreamOf(endpoint);
    // At 125 microseconds a packet, a stream 150 ms behind would owe some 1,200 packets. It is
    // moved to one packet before the present and sends two.
    if (now - next > kIsoLag) next = now - packet_time;
    // One packet a (micro)frame, 8,000 a second at high speed, as a camera sends them.
    for (; next <= now; next += packet_time) {
      // The loop still advances |next|, so the times of these packets pass with nothing sent and
      // no payload taken from the camera.
      if (usbredirparser_get_bufferered_output_size(parser_) > kMaxBuffered) continue;
      // Stays empty while the stream is stopped, and the packet is then sent with length zero to
      // keep the rhythm.
      std::vector<uint8_t> p;
      if (camera_.Streaming(stream) && camera_.PacketSize(stream) > 0)
        p = camera_.Payload(static_cast<size_t>(camera_.PacketSize(stream)), next, stream);
      usb_redir_iso_packet_header h{};
      h.endpoint = endpoint;
      h.status = usb_redir_success;
      h.length = static_cast<uint16_t>(p.size());
      usbredirparser_send_iso_packet(parser_, 0, &h, p.data(), static_cast<int>(p.size()));
    }
  }
  for (auto& [endpoint, transfers] : bulk_) {
    const int stream = camera_.StreamOf(endpoint);
    while (!transfers.empty() && camera_.Streaming(stream)) {
      // One payload a transfer, held until a frame is due.
      std::vector<uint8_t> data = camera_.Payload(transfers.front().length, now, stream);
      // The transfer stays at the front of its queue and is tried again in a later round.
      if (data.empty()) break;
      usb_redir_bulk_packet_header h{};
      h.endpoint = endpoint;
      h.status = usb_redir_success;
      // The size is split as in the request: 70000 bytes give length 4464 and length_high 1.
      h.length = static_cast<uint16_t>(data.size() & 0xffff);
      h.length_high = static_cast<uint16_t>(data.size() >> 16);
      usbredirparser_send_bulk_packet(parser_, transfers.front().id, &h, data.data(),
                                      static_cast<int>(data.size()));
      transfers.pop_front();
    }
  }
}

Clock::time_point UsbRedirTransport::NextWake(Clock::time_point deadline) const {
  if (!connected_) return deadline;
  Clock::time_point wake = deadline;
  // Waking 875 microseconds after the next packet's time lets eight packets of 125 microseconds go
  // out together, at 0, 125 and so on up to 875, instead of waking for each.
  for (const auto& [endpoint, next] : iso_) wake = std::min(wake, next + kIsoBatch);
  for (const auto& [endpoint, transfers] : bulk_) {
    const int stream = camera_.StreamOf(endpoint);
    // Transfers on a stopped stream set no wake time; the message that starts it wakes Serve
    // through the socket.
    if (!transfers.empty() && camera_.Streaming(stream))
      wake = std::min(wake, camera_.NextFrame(stream));
  }
  return wake;
}

// Searches every alternate setting, in use or not. The address includes the direction bit, and 3
// in the low two attribute bits means interrupt.
bool UsbRedirTransport::HasInterruptEndpoint(uint8_t address) const {
  for (const Interface& i : camera_.model().interfaces)
    for (const AltSetting& a : i.alts)
      for (const Endpoint& e : a.endpoints)
        if (e.address == address && (e.attributes & 3) == 3) return true;
  return false;
}

bool UsbRedirTransport::Serve(Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (parser_ != nullptr) {
      ServeStream(now);
      // Sends what ServeStream and the callbacks of the last read have queued. What the socket
      // does not take stays in the parser.
      if (usbredirparser_has_data_to_write(parser_)) usbredirparser_do_write(parser_);
    }
    // Tested after the write, because Write can set it as well as Read.
    if (lost_) return false;
    if (now >= deadline) return true;
    const long long wait = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(NextWake(deadline) - now).count());
    const timespec timeout{static_cast<time_t>(wait / 1000000000),
                           static_cast<long>(wait % 1000000000)};
    pollfd p{};
    if (fd_ >= 0) {
      // POLLOUT is asked for only with output waiting. An idle socket is nearly always writable,
      // so asking each time would make ppoll return at once and the loop spin.
      p = {fd_,
           static_cast<short>(POLLIN | (usbredirparser_has_data_to_write(parser_) ? POLLOUT : 0)),
           0};
    } else {
      p = {listen_fd_, POLLIN, 0};
    }
    const int ready = ppoll(&p, 1, &timeout, nullptr);
    if (ready < 0) return errno == EINTR;  // a signal: the caller looks at it
    if (ready == 0) continue;
    if (fd_ < 0) {
      if (!Accept()) {
        std::fprintf(stderr, "vistrel_uvccam: cannot accept on %s: %s\n", path_.c_str(),
                     std::strerror(errno));
        return false;
      }
      continue;
    }
    // A hang-up or error is read as well, so that Read finds it and sets lost_ after any remaining
    // data. POLLOUT alone needs nothing here, as the next round writes.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      // The callbacks run inside this call, so iso_, bulk_ and connected_ may have changed when it
      // returns.
      const int result = usbredirparser_do_read(parser_);
      // Does not end the connection: the loop goes on with the next packet.
      if (result == usbredirparser_read_parse_error)
        std::fprintf(stderr, "vistrel_uvccam: a malformed usb-redir packet, skipped\n");
      if (result == usbredirparser_read_io_error) lost_ = true;
    }
  }
}

}  // namespace uvccam
