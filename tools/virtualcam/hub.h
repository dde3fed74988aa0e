// The virtual cameras and the descriptors open on them, as the replaced C
// library calls see them; every entry point locks one mutex. The hub's work is
// spread over hub*.cpp by concern (see the private part); the state it keeps
// is in device.h.
#pragma once

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "controls.h"

namespace vcam {

struct Camera;
struct Handle;

class Hub {
 public:
  static Hub& Get();

  // Cheap checks that let calls on other descriptors go straight to the C library.
  static bool HasFds() { return fd_count_.load(std::memory_order_acquire) > 0; }
  static bool HasMaps() { return map_count_.load(std::memory_order_acquire) > 0; }

  // /dev/videoN -> N, anything else -> -1.
  static int NodeOfPath(const char* path);

  // -1: not one of ours; 0: ours but unplugged right now; 1: present.
  int NodeState(int node);
  std::vector<int> PresentNodes();
  static void FillStat(int node, struct stat* st);
  // Contents of the sysfs files that describe a present node (uevent, name, index, dev).
  // |absent|: set when the path is a virtual node's, but names no file there.
  bool SysfsText(const char* path, std::string* text, bool* absent = nullptr);
  // The USB device's files above a virtual node (device/../idVendor, ...).
  bool UsbText(int node, const std::string& file, std::string* text, bool* absent);
  // Where a virtual node's sysfs link /sys/class/video4linux/videoN/device
  // points: the USB interface "../../../B-P:1.0" of a camera with usb=.
  // |absent|: set when the path is a virtual node's, but names no link there.
  bool SysfsLink(const char* path, std::string* target, bool* absent);

  int Open(int node, int flags);  // fd, or -1 with errno; -2 when the node is not ours
  bool Owns(int fd);
  int Close(int fd);
  // Runs the C library's dup-like call under the lock and records the copy.
  int Dup(int oldfd, int newfd, const std::function<int()>& real_dup);
  int Fcntl(int fd, int cmd, void* arg, bool* handled);
  bool Fstat(int fd, struct stat* st);
  int Ioctl(int fd, unsigned long request, void* arg);  // 0 or -1 with errno
  void* Mmap(int fd, void* addr, size_t len, int prot, int flags, off_t offset, bool* handled);
  void Unmapped(void* addr);
  // |real_poll| polls the descriptors it is given, without waiting when |immediate|.
  int Poll(pollfd* fds, nfds_t n,
           const std::function<int(pollfd*, nfds_t, bool immediate)>& real_poll);

  // Re-reads VISTREL_VIRTUALCAM; open descriptors become dead. Cameras, or -1.
  int Reload();

 private:
  Hub();

  // hub.cpp: the device table, descriptors and poll.
  void EnsureLoaded();
  void LoadLocked();
  std::shared_ptr<Camera> CameraOfNode(int node, bool* meta, bool* ours);
  void Refresh(Camera& cam);
  bool Alive(const Handle& h) const;
  void Kill(Camera& cam);
  void ReleaseRef(int fd);
  short Events(const Handle& h, short wanted) const;

  // hub_ioctl.cpp: which ioctls a node answers, and where each goes.
  int CameraIoctl(Handle& h, std::unique_lock<std::mutex>& lk, unsigned long request, void* arg);
  int MetaIoctl(Handle& h, unsigned long request, void* arg);
  int PriorityIoctl(Handle& h, unsigned long request, void* arg);

  // hub_formats.cpp: formats, frame sizes and intervals, stream parameters, the input.
  static int FormatIoctl(Camera& cam, unsigned long request, void* arg);

  // hub_buffers.cpp: buffers, streaming and their mappings.
  int Stream(Handle& h, std::unique_lock<std::mutex>& lk, unsigned long request, void* arg);
  bool AddBuffers(Camera& cam, uint32_t count, const std::vector<size_t>& lengths);
  void FreeBuffers(Camera& cam);
  void StopStreaming(Camera& cam);
  void Signal(Camera& cam);

  // hub_events.cpp: controls and their events.
  int ControlIoctl(Handle& h, unsigned long request, void* arg);
  int EventIoctl(Handle& h, std::unique_lock<std::mutex>& lk, unsigned long request, void* arg);
  void SignalEvents(Handle& h);
  void QueueEvent(Handle& h, uint32_t id, uint32_t changes);
  // Queues a control event for every handle subscribed to |id| (|from| made the change).
  void ControlEvent(Camera& cam, uint32_t id, uint32_t changes, const Handle* from);
  void ControlsChanged(Camera& cam, const Controls::Snapshot& before, const Handle* from);

  // hub_frames.cpp: the frame thread.
  void StartFrames();
  void FrameLoop();
  void Produce(const std::shared_ptr<Camera>& cam, std::unique_lock<std::mutex>& lk);

  static std::atomic<int> fd_count_;
  static std::atomic<int> map_count_;

  std::mutex mu_;
  std::condition_variable frames_cv_;   // wakes the frame thread
  std::condition_variable dequeue_cv_;  // wakes blocked DQBUF calls
  bool loaded_ = false;
  bool thread_running_ = false;
  std::vector<std::shared_ptr<Camera>> cameras_;
  std::unordered_map<int, std::shared_ptr<Handle>> fds_;
  struct Mapping;
  std::unordered_map<void*, std::shared_ptr<Mapping>> maps_;
};

}  // namespace vcam
