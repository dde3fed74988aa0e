// A PipeWire camera node as a camera: a stream of its own to the node (through
// the camera portal's connection in a sandbox), frames copied out on the
// PipeWire thread and taken here, and the node looked for again by its path
// (or name) after it went away. A node that wraps a V4L2 device offers that
// device's controls; other nodes their own properties.
#pragma once

#include <QObject>

#include <memory>

#include "camera.h"
#include "pipewire_stream.h"

namespace capture {

class PipeWireNodeCamera : public Camera {
 public:
  // A stream to |node| with its usual format. Null (errno set) when the
  // daemon or the node cannot be reached, or it offers nothing to show.
  static std::unique_ptr<PipeWireNodeCamera> Open(const PipeWireCamera& node);
  ~PipeWireNodeCamera() override;

  std::vector<FormatOption> Formats() const override;
  std::vector<OfferedFormat> OfferedFormats() override;
  const FormatOption& format() const override { return format_; }
  bool SetFormat(const FormatOption& format) override;
  bool Start(std::function<void()> notice) override;
  void Stop() override;
  bool streaming() const override { return streaming_; }
  unsigned generation() const override { return generation_; }
  unsigned bufferCount() const override { return 0; }
  News Collect(unsigned& bad) override;
  void Wait(int ms) override;
  Take TakeNewest(Frame& frame) override;
  void Release(const Frame& frame) override;
  void Close() override;
  bool Reopen() override;
  bool HasSourceDialog() override { return true; }  // at least its formats
  std::unique_ptr<ControlSource> Controls() override;

 private:
  PipeWireNodeCamera() = default;
  // A new stream to |node|, with |wanted| when offered, else the usual format.
  bool OpenNode(const PipeWireCamera& node, const FormatOption* wanted);

  std::shared_ptr<PipeWireStream> stream_;  // shared with an open dialog's controls
  PipeWireCamera node_;
  FormatOption format_;
  bool streaming_ = false;
  unsigned generation_ = 0;
  std::function<void()> notice_;
  // Notices are posted to it from the PipeWire thread; those still queued
  // die with it.
  QObject mailbox_;
  // Frames taken: the one shown, the newest and one to take into.
  static constexpr int kSlots = 3;
  PipeWireStream::Frame slots_[kSlots];
  bool lent_[kSlots] = {};
};

}  // namespace capture
