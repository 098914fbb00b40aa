// Register-level model of the debug UART at the build-time base address.  Bytes written to
// the data register go through a transmit FIFO that drains only while the port and its
// transmitter are enabled; what leaves the FIFO is the transcript (and the serial log).
#pragma once

#include <Base.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HostMmio.h"

// The set-up registers that read back what was written.
struct DebugUartRegisters {
  UINT32 Control;
  UINT32 LineControl;
  UINT32 IntegerDivisor;
  UINT32 FractionalDivisor;
  bool operator==(const DebugUartRegisters &) const = default;
};

// One register write as the device saw it; Width in bytes.
struct DebugUartWrite {
  UINT32 Offset;
  UINT32 Width;
  UINT64 Value;
  bool operator==(const DebugUartWrite &) const = default;
};

class DebugUart final : public HostMmioDevice {
 public:
  static constexpr UINT64 kBase = 0x1C090000;
  static constexpr UINT64 kWindowSize = 0x1000;

  // Register offsets.
  static constexpr UINT32 kData = 0x00;
  static constexpr UINT32 kReceiveStatus = 0x04;
  static constexpr UINT32 kFlags = 0x18;
  static constexpr UINT32 kIntegerDivisor = 0x24;
  static constexpr UINT32 kFractionalDivisor = 0x28;
  static constexpr UINT32 kLineControl = 0x2C;
  static constexpr UINT32 kControl = 0x30;

  static constexpr UINT32 kFlagRxEmpty = 1u << 4;
  static constexpr UINT32 kFlagTxFull = 1u << 5;
  static constexpr UINT32 kFlagTxEmpty = 1u << 7;
  static constexpr UINT32 kControlEnable = 1u << 0;
  static constexpr UINT32 kControlTxEnable = 1u << 8;
  static constexpr UINT32 kLineControlFifoEnable = 1u << 4;
  static constexpr UINTN kFifoDepth = 32;  // one entry while the FIFOs are off
  // Polls of the flags with bytes queued and the transmitter off after which the model
  // ends the run: the image is waiting for a FIFO that can never drain.
  static constexpr UINT64 kStalledPollLimit = 1000000;

  // Power-on registers are all zero; the state an earlier boot phase leaves behind is
  // kConfigured, which is also what the process starts with.
  static constexpr DebugUartRegisters kPowerOn = {0, 0, 0, 0};
  static constexpr DebugUartRegisters kConfigured = {0x301, 0x70, 13, 1};

  // The UART at kBase, mapped from the start of the process.
  static DebugUart &Instance();

  // New register state with an empty FIFO; clears the transcript, the write record, the
  // poll count and any hold.  The serial log stays open.
  void Reset(const DebugUartRegisters &Registers = kConfigured);

  DebugUartRegisters Registers() const { return mRegisters; }
  const std::string &Transcript() const { return mTranscript; }
  std::string TakeTranscript();
  // Text sent since the last call (or since Reset / TakeTranscript).
  std::string TakeNewText();
  const std::vector<DebugUartWrite> &Writes() const { return mWrites; }
  UINT64 FlagPolls() const { return mFlagPolls; }
  UINTN PendingBytes() const { return mFifo.size(); }

  // The next Polls reads of the flag register report the transmit FIFO full.
  void HoldTxFull(UINT32 Polls) { mHoldPolls = Polls; }

  // Appends every transmitted byte to Path as well ("" stops); false when it cannot be opened.
  bool SetLogFile(const std::string &Path);
  void FlushLog();

  UINT64 MmioRead(UINT64 Offset, UINT32 Width) override;
  void MmioWrite(UINT64 Offset, UINT32 Width, UINT64 Value) override;

 private:
  bool Transmitting() const;
  UINTN FifoDepth() const;
  void Drain();
  void NoteStall();

  DebugUartRegisters mRegisters = kConfigured;
  std::string mFifo;
  std::string mTranscript;
  UINTN mNewTextStart = 0;
  std::vector<DebugUartWrite> mWrites;
  UINT64 mFlagPolls = 0;
  UINT32 mHoldPolls = 0;
  UINT64 mStalledPolls = 0;
  std::FILE *mLog = nullptr;
};
