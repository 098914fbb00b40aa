/*
 * Emulates the transmit side of a debug UART for code that drives it through MMIO. Data writes
 * queue bytes in a FIFO, and Drain moves them to the transcript and the optional log while port
 * and transmitter are enabled. Otherwise they wait until a control write turns both on. Flag reads
 * report the FIFO's state and count polls, so an image waiting on a disabled transmitter ends in
 * an abort instead of a silent hang.
 */
#include "DebugUart.h"

#include <cstdlib>

DebugUart &DebugUart::Instance() {
  // Never destroyed: images may write while the process ends.
  static auto *Uart = new DebugUart();
  return *Uart;
}

// The log file stays open across a reset, but queued bytes and unread text are dropped.
void DebugUart::Reset(const DebugUartRegisters &Registers) {
  mRegisters = Registers;
  mFifo.clear();
  mTranscript.clear();
  mNewTextStart = 0;
  mWrites.clear();
  mFlagPolls = 0;
  mHoldPolls = 0;
  mStalledPolls = 0;
}

std::string DebugUart::TakeTranscript() {
  std::string Text;
  Text.swap(mTranscript);
  // The mark must return to 0 with the emptied transcript; a start beyond its end would make
  // substr throw in TakeNewText.
  mNewTextStart = 0;
  return Text;
}

std::string DebugUart::TakeNewText() {
  std::string Text = mTranscript.substr(mNewTextStart);
  mNewTextStart = mTranscript.size();
  return Text;
}

// An empty path just closes the current log. If opening fails, mLog stays null and logging is off.
bool DebugUart::SetLogFile(const std::string &Path) {
  if (mLog != nullptr) {
    std::fclose(mLog);
    mLog = nullptr;
  }
  if (Path.empty()) {
    return true;
  }
  mLog = std::fopen(Path.c_str(), "ab");
  return mLog != nullptr;
}

void DebugUart::FlushLog() {
  if (mLog != nullptr) {
    std::fflush(mLog);
  }
}

// The FIFO drains only while both the port and its transmitter are on.
bool DebugUart::Transmitting() const {
  const UINT32 On = kControlEnable | kControlTxEnable;
  return (mRegisters.Control & On) == On;
}

// With the FIFO disabled, one byte can still wait.
UINTN DebugUart::FifoDepth() const {
  return (mRegisters.LineControl & kLineControlFifoEnable) != 0 ? kFifoDepth : 1;
}

void DebugUart::Drain() {
  if (!Transmitting()) {
    return;
  }
  for (char Byte : mFifo) {
    mTranscript.push_back(Byte);
    if (mLog != nullptr) {
      std::fputc(Byte, mLog);
      if (Byte == '\n') {
        std::fflush(mLog);
      }
    }
  }
  mFifo.clear();
}

// Counts consecutive flag reads with bytes stuck; an empty FIFO or a working transmitter restarts
// the count.
void DebugUart::NoteStall() {
  if (Transmitting() || mFifo.empty()) {
    mStalledPolls = 0;
    return;
  }
  if (++mStalledPolls < kStalledPollLimit) {
    return;
  }
  std::fprintf(stderr, "debug UART: transmit FIFO polled %llu times with %zu bytes queued and the "
               "transmitter off (control 0x%X); the image hangs here\n",
               static_cast<unsigned long long>(mStalledPolls), mFifo.size(), mRegisters.Control);
  // abort need not flush open streams, so the log is written out first.
  FlushLog();
  std::abort();
}

UINT64 DebugUart::MmioRead(UINT64 Offset, UINT32 Width) {
  switch (Offset) {
    case kFlags: {
      mFlagPolls++;
      NoteStall();
      // While held, the port reports a full FIFO whatever it contains, one poll at a time.
      if (mHoldPolls > 0) {
        mHoldPolls--;
        return kFlagRxEmpty | kFlagTxFull;
      }
      UINT32 Flags = kFlagRxEmpty;
      if (mFifo.size() >= FifoDepth()) {
        Flags |= kFlagTxFull;
      }
      if (mFifo.empty()) {
        Flags |= kFlagTxEmpty;
      }
      return Flags;
    }
    case kIntegerDivisor:
      return mRegisters.IntegerDivisor;
    case kFractionalDivisor:
      return mRegisters.FractionalDivisor;
    case kLineControl:
      return mRegisters.LineControl;
    case kControl:
      return mRegisters.Control;
    default:
      return 0;  // no receive path; other registers read as zero
  }
}

void DebugUart::MmioWrite(UINT64 Offset, UINT32 Width, UINT64 Value) {
  // Recorded before decoding, so lost bytes and ignored registers appear too.
  mWrites.push_back({static_cast<UINT32>(Offset), Width, Value});
  switch (Offset) {
    case kData:
      // A byte written while the FIFO is full is lost, as on the hardware.
      if (mFifo.size() < FifoDepth()) {
        mFifo.push_back(static_cast<char>(Value & 0xFF));
      }
      Drain();
      return;
    case kIntegerDivisor:
      mRegisters.IntegerDivisor = static_cast<UINT32>(Value & 0xFFFF);
      return;
    case kFractionalDivisor:
      mRegisters.FractionalDivisor = static_cast<UINT32>(Value & 0x3F);
      return;
    case kLineControl:
      mRegisters.LineControl = static_cast<UINT32>(Value & 0xFF);
      return;
    case kControl:
      mRegisters.Control = static_cast<UINT32>(Value & 0xFFFF);
      Drain();
      return;
    default:
      return;  // receive status / error clear and the rest keep nothing
  }
}
