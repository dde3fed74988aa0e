// The UVC camera's usb-redir transport (tools/uvccam/usbredir.*) against a
// client that speaks as QEMU's usb-redir device does (libusbredirparser on
// the guest's side): what it announces, before and after each change, and
// its unplug, replug and end.
#include <gtest/gtest.h>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "lsusb.h"
#include "usbredir.h"

namespace uvccam {
namespace {

// What the machine's side received, in order.
struct Guest {
  usbredirparser* parser = nullptr;
  int fd = -1;
  // Filled in arrival order. Isochronous packets are left out and only counted, so the exact-list
  // comparisons don't depend on how many arrived.
  std::vector<std::string> got;  // packet kinds
  usb_redir_device_connect_header connect{};
  usb_redir_interface_info_header interfaces{};
  usb_redir_ep_info_header endpoints{};
  std::vector<uint8_t> control;  // the last control reply's data
  // The handlers for configuration, alternate setting and isochronous stream all write |status|,
  // so it holds whichever reply came last. A test reads it right after waiting for that reply.
  int control_status = -1, status = -1;
  size_t iso_packets = 0;
  std::vector<uint8_t> bulk;  // the last bulk transfer's data
  int bulk_endpoint = -1;
};

// The parser takes plain C function pointers, so the callbacks can't capture anything; the guest
// reaches them through the parser's |priv|.
Guest* G(void* p) {
  return static_cast<Guest*>(p);
}

// Runs both ends in one thread: SetUp plugs the camera into a listening transport and connects a
// guest parser, then Exchange gives each side its turn. Nothing moves between the two unless a
// test calls Exchange or Got.
class UsbRedirTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the real name over the X's in place.
    char folder[] = "/tmp/vistrel-redir-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    path_ = dir_ + "/cam.sock";
    // A virtual call that reaches a derived fixture's camera because it is made here; from the
    // base constructor it would not.
    camera_ = MakeCamera();
    ASSERT_NE(camera_, nullptr);
    transport_ = std::make_unique<UsbRedirTransport>(*camera_, path_);
    ASSERT_TRUE(transport_->Listen());
    ASSERT_TRUE(transport_->Plug());  // before the machine connects, as the tests start it
    Connect();
  }

  virtual std::unique_ptr<Camera> MakeCamera() {
    Config config;
    std::string error;
    EXPECT_TRUE(ParseConfig("sizes=160x120,formats=yuyv,alts=512+3072", &config, &error));
    return std::make_unique<Camera>(config);
  }

  // Runs even when an assertion in SetUp failed, so the parser and socket may not exist yet.
  // Destroying the parser does not close the socket, which is why that is done separately.
  void TearDown() override {
    if (guest_.parser) usbredirparser_destroy(guest_.parser);
    if (guest_.fd >= 0) close(guest_.fd);
    transport_.reset();
    // Removes only an empty folder, so it has to come after the transport has been destroyed.
    rmdir(dir_.c_str());
  }

  void Connect() {
    // Non-blocking, since a recv that waited for data would keep this same thread from ever
    // reaching Serve. The connect below succeeds before the transport accepts, because the kernel
    // queues it on the listening socket.
    guest_.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path is 39 characters and a terminator, well within the 108 bytes of sun_path.
    std::strcpy(a.sun_path, path_.c_str());
    ASSERT_EQ(connect(guest_.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    usbredirparser* p = guest_.parser = usbredirparser_create();
    p->priv = &guest_;
    p->log_func = [](void*, int level, const char* message) {
      // Graver messages have lower levels, so this fails the test on errors and warnings and
      // ignores info and debug output.
      if (level <= usbredirparser_warning) ADD_FAILURE() << message;
    };
    p->read_func = [](void* g, uint8_t* data, int count) {
      const ssize_t n = recv(G(g)->fd, data, static_cast<size_t>(count), 0);
      // The parser reads 0 as "nothing now, try later" and a negative value as a failure. A recv
      // of 0 means the peer closed, so it must become -1 and not be passed on.
      return n > 0 ? static_cast<int>(n) : n == 0 ? -1 : (errno == EAGAIN ? 0 : -1);
    };
    p->write_func = [](void* g, uint8_t* data, int count) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
      // kill the test process. A short write is fine, as the parser keeps the remainder for the
      // next round.
      const ssize_t n = send(G(g)->fd, data, static_cast<size_t>(count), MSG_NOSIGNAL);
      return n >= 0 ? static_cast<int>(n) : (errno == EAGAIN ? 0 : -1);
    };
    p->hello_func = [](void* g, usb_redir_hello_header*) { G(g)->got.push_back("hello"); };
    p->device_connect_func = [](void* g, usb_redir_device_connect_header* h) {
      G(g)->got.push_back("connect");
      G(g)->connect = *h;
    };
    p->device_disconnect_func = [](void* g) { G(g)->got.push_back("disconnect"); };
    p->interface_info_func = [](void* g, usb_redir_interface_info_header* h) {
      G(g)->got.push_back("interfaces");
      G(g)->interfaces = *h;
    };
    p->ep_info_func = [](void* g, usb_redir_ep_info_header* h) {
      G(g)->got.push_back("endpoints");
      G(g)->endpoints = *h;
    };
    p->configuration_status_func = [](void* g, uint64_t, usb_redir_configuration_status_header* h) {
      G(g)->got.push_back("configuration");
      G(g)->status = h->status;
    };
    p->alt_setting_status_func = [](void* g, uint64_t, usb_redir_alt_setting_status_header* h) {
      G(g)->got.push_back("alt");
      G(g)->status = h->status;
    };
    p->iso_stream_status_func = [](void* g, uint64_t, usb_redir_iso_stream_status_header* h) {
      G(g)->got.push_back("iso");
      G(g)->status = h->status;
    };
    p->iso_packet_func = [](void* g, uint64_t, usb_redir_iso_packet_header*, uint8_t* data, int) {
      ++G(g)->iso_packets;
      // The callback owns the packet's data and has to free it, even when it only counts the
      // packet.
      usbredirparser_free_packet_data(G(g)->parser, data);
    };
    p->control_packet_func = [](void* g, uint64_t, usb_redir_control_packet_header* h,
                                uint8_t* data, int length) {
      G(g)->got.push_back("control");
      G(g)->control_status = h->status;
      // Copied before the free below. A reply without data leaves the vector empty.
      G(g)->control.assign(data, data + length);
      usbredirparser_free_packet_data(G(g)->parser, data);
    };
    p->bulk_packet_func = [](void* g, uint64_t, usb_redir_bulk_packet_header* h, uint8_t* data,
                             int length) {
      G(g)->got.push_back("bulk");
      G(g)->bulk_endpoint = h->endpoint;
      G(g)->bulk.assign(data, data + length);
      usbredirparser_free_packet_data(G(g)->parser, data);
    };
    // A capability is in force only when both ends announce it. It changes the layout of headers,
    // such as the endpoint info's packet sizes and the high half of a bulk length.
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                    usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
      usbredirparser_caps_set_cap(caps, cap);
    // Comes after the callbacks and capabilities are set, because it queues the hello that carries
    // them. The hello leaves with the first write in Exchange. Flags of 0 make this the guest's
    // end.
    usbredirparser_init(p, "test", caps, USB_REDIR_CAPS_SIZE, 0);
  }

  // Lets both sides talk until |done| or a second passed.
  bool Exchange(const std::function<bool()>& done) {
    // 100 rounds of at most 10 ms each give the second. Each round sends the guest's requests,
    // lets the transport answer, then reads the answers, so a request can be served within one
    // round.
    for (int i = 0; i < 100 && !done(); ++i) {
      usbredirparser_do_write(guest_.parser);
      // False means the connection has ended, so further rounds could not help.
      if (!transport_->Serve(Clock::now() + std::chrono::milliseconds(10))) return false;
      usbredirparser_do_read(guest_.parser);
    }
    return done();
  }
  // Searches everything received so far, so a test clears |got| before each step; an older packet
  // of the same kind would otherwise satisfy it at once.
  bool Got(const std::string& kind) {
    return Exchange([&] {
      for (const std::string& k : guest_.got)
        if (k == kind) return true;
      return false;
    });
  }

  std::string dir_, path_;
  // Declared before the transport that is built on it, so it is destroyed after it.
  std::unique_ptr<Camera> camera_;
  std::unique_ptr<UsbRedirTransport> transport_;
  Guest guest_;
};

TEST_F(UsbRedirTransportTest, AnnouncesTheCameraAndFollowsItsConfiguration) {
  ASSERT_TRUE(Got("connect"));
  // The capabilities QEMU needs for a high-speed isochronous device.
  for (int cap : {usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                  usb_redir_cap_32bits_bulk_length, usb_redir_cap_connect_device_version})
    EXPECT_TRUE(usbredirparser_peer_has_cap(guest_.parser, cap)) << cap;
  // Interface and endpoint info first, then the connect.
  EXPECT_EQ(guest_.got, (std::vector<std::string>{"hello", "interfaces", "endpoints", "connect"}));
  EXPECT_EQ(guest_.connect.speed, usb_redir_speed_high);
  EXPECT_EQ(guest_.connect.vendor_id, 0x1209);
  EXPECT_EQ(guest_.connect.product_id, 0x0001);
  EXPECT_EQ(guest_.connect.device_class, USB_CLASS_MISC);  // with an interface association
  EXPECT_EQ(guest_.endpoints.type[0], usb_redir_type_control);
  EXPECT_EQ(guest_.endpoints.max_packet_size[0], 64);

  // Configured: both interfaces, the streaming one without an endpoint in alt 0.
  guest_.got.clear();
  usb_redir_set_configuration_header config{1};
  usbredirparser_send_set_configuration(guest_.parser, 1, &config);
  ASSERT_TRUE(Got("configuration"));
  // The new interfaces and endpoints must arrive before the status, so the guest already knows
  // them when it learns that its request succeeded.
  EXPECT_EQ(guest_.got, (std::vector<std::string>{"interfaces", "endpoints", "configuration"}));
  EXPECT_EQ(guest_.status, usb_redir_success);
  ASSERT_EQ(guest_.interfaces.interface_count, 2u);
  EXPECT_EQ(guest_.interfaces.interface_class[0], USB_CLASS_VIDEO);
  // The arrays have 32 entries, OUT endpoints first and IN endpoints from 16, so endpoint 0x81 is
  // entry 17.
  EXPECT_EQ(guest_.endpoints.type[16 + 1], usb_redir_type_invalid);

  // The alternate setting of 3072 bytes a microframe: three transactions of 1024.
  guest_.got.clear();
  usb_redir_set_alt_setting_header alt{1, 2};
  usbredirparser_send_set_alt_setting(guest_.parser, 2, &alt);
  ASSERT_TRUE(Got("alt"));
  EXPECT_EQ(guest_.got, (std::vector<std::string>{"interfaces", "endpoints", "alt"}));
  EXPECT_EQ(guest_.status, usb_redir_success);
  EXPECT_EQ(guest_.endpoints.type[16 + 1], usb_redir_type_iso);
  EXPECT_EQ(guest_.endpoints.interface[16 + 1], 1);
  EXPECT_EQ(guest_.endpoints.interval[16 + 1], 1);
  // Bits 11 and 12 count the additional transactions: 2 << 11 | 1024 is 5120, which reads as (1 +
  // 2) * 1024 = 3072 bytes.
  EXPECT_EQ(guest_.endpoints.max_packet_size[16 + 1], 1024 | 2 << 11);

  // Control transfers reach the camera; its isochronous stream flows once asked for.
  usb_redir_control_packet_header get{
      0x80, USB_REQ_GET_DESCRIPTOR, USB_DIR_IN, 0, USB_DT_DEVICE << 8, 0, 18};
  usbredirparser_send_control_packet(guest_.parser, 3, &get, nullptr, 0);
  ASSERT_TRUE(Got("control"));
  EXPECT_EQ(guest_.control_status, usb_redir_success);
  EXPECT_EQ(guest_.control.size(), 18u);
  // 80 packets in each of 8 transfers; at one packet per 125 us microframe, a transfer covers 10
  // ms.
  usb_redir_start_iso_stream_header start{0x81, 80, 8};
  usbredirparser_send_start_iso_stream(guest_.parser, 4, &start);
  ASSERT_TRUE(Got("iso"));
  EXPECT_EQ(guest_.status, usb_redir_success);
  EXPECT_TRUE(Exchange([&] { return guest_.iso_packets >= 16; }));
}

TEST_F(UsbRedirTransportTest, UnplugsPlugsBackAndEndsWithTheMachine) {
  ASSERT_TRUE(Got("connect"));
  guest_.got.clear();
  transport_->Unplug();
  ASSERT_TRUE(Got("disconnect"));
  EXPECT_FALSE(transport_->Plugged());
  // Plugged back: the info again, then the connect.
  guest_.got.clear();
  ASSERT_TRUE(transport_->Plug());
  ASSERT_TRUE(Got("connect"));
  // No second hello: the connection outlives the unplug, and only the device is announced again.
  EXPECT_EQ(guest_.got, (std::vector<std::string>{"interfaces", "endpoints", "connect"}));
  // The machine goes away: the transport says so.
  close(guest_.fd);
  // Keeps TearDown from closing the descriptor a second time.
  guest_.fd = -1;
  bool ended = false;
  // Calls Serve directly, as Exchange would also use the guest's closed socket.
  for (int i = 0; i < 100 && !ended; ++i)
    ended = !transport_->Serve(Clock::now() + std::chrono::milliseconds(10));
  EXPECT_TRUE(ended);
}

// A replayed SuperSpeed camera with two video functions, each streaming over bulk.
class UsbRedirReplayTest : public UsbRedirTransportTest {
 protected:
  std::unique_ptr<Camera> MakeCamera() override {
    Config config;
    std::string error;
    EXPECT_TRUE(ParseConfig(
        std::string("lsusb=") + VISTREL_CAMERAS_DIR + "/orbbec-2bc5-0c0b-creality-pika-nv21.lsusb",
        &config, &error));
    bool replay = false;
    DeviceDescriptors d;
    if (!LoadDescriptors(config, &replay, &d, &error)) {
      ADD_FAILURE() << error;
      // The null camera stops SetUp at its assertion, so the test body does not run.
      return nullptr;
    }
    return std::make_unique<Camera>(config, d);
  }
};

TEST_F(UsbRedirReplayTest, ConnectsAtItsSpeedAndServesEachStreamOnItsEndpoint) {
  ASSERT_TRUE(Got("connect"));
  EXPECT_EQ(guest_.connect.speed, usb_redir_speed_super);
  EXPECT_EQ(guest_.connect.vendor_id, 0x2bc5);
  guest_.got.clear();
  usb_redir_set_configuration_header config{1};
  usbredirparser_send_set_configuration(guest_.parser, 1, &config);
  ASSERT_TRUE(Got("configuration"));
  EXPECT_EQ(guest_.interfaces.interface_count, 5u);  // two functions and a HID interface
  // Both endpoints are present straight after the configuration, without choosing an alternate
  // setting as the isochronous camera needs.
  EXPECT_EQ(guest_.endpoints.type[16 + 1], usb_redir_type_bulk);
  EXPECT_EQ(guest_.endpoints.type[16 + 2], usb_redir_type_bulk);
  EXPECT_EQ(guest_.endpoints.max_packet_size[16 + 2], 1024);
  // No isochronous stream on a bulk endpoint.
  usb_redir_start_iso_stream_header start{0x82, 80, 8};
  usbredirparser_send_start_iso_stream(guest_.parser, 2, &start);
  ASSERT_TRUE(Got("iso"));
  EXPECT_EQ(guest_.status, usb_redir_stall);
  // The colour camera's commit (interface 3) starts its stream, and a transfer on its
  // endpoint gets the first payload; the depth camera's endpoint stays quiet.
  std::vector<uint8_t> commit(26);
  // Format 1 and frame 1. The interval stays zero, which asks for the frame's default.
  commit[2] = commit[3] = 1;
  usb_redir_control_packet_header set{
      0x00, UVC_SET_CUR, USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0, UVC_VS_COMMIT_CONTROL << 8,
      3,    26};
  usbredirparser_send_control_packet(guest_.parser, 3, &set, commit.data(), 26);
  ASSERT_TRUE(Got("control"));
  EXPECT_EQ(guest_.control_status, usb_redir_success);
  // The length is split into two 16-bit halves: 32768 gives 32768 and 0, while 65536 would give 0
  // and 1. For an IN endpoint it is the size asked for, so no data goes along.
  usb_redir_bulk_packet_header depth{0x81, 0, 32768 & 0xffff, 0, 32768 >> 16};
  usbredirparser_send_bulk_packet(guest_.parser, 4, &depth, nullptr, 0);
  usb_redir_bulk_packet_header colour{0x82, 0, 32768 & 0xffff, 0, 32768 >> 16};
  usbredirparser_send_bulk_packet(guest_.parser, 5, &colour, nullptr, 0);
  ASSERT_TRUE(Got("bulk"));
  // The depth request was sent first, so a reply to it would probably show up here as 0x81.
  EXPECT_EQ(guest_.bulk_endpoint, 0x82);
  // A full transfer: 32 packets of 1024 bytes.
  EXPECT_EQ(guest_.bulk.size(), 32768u);
}

}  // namespace
}  // namespace uvccam
