// Boards without hardware: a loopback, or a board emulator reached over a socket.
// Configured from KDR740_VIRTUAL_DEVICES and, in tests, through this API.
//
// KDR740_VIRTUAL_DEVICES is read once, when the device layer is first used; unset means
// no virtual boards. Entries are separated by ';', each SERIAL[,key=value]...:
//   peer=loopback              every byte written comes back as received (default)
//   peer=unix:PATH             the open connects to a board emulator listening there
//   peer=tcp:127.0.0.1:PORT    likewise over TCP; only loopback addresses are accepted
//   desc=TEXT                  description (default "Virtual FIFO board")
//   id=0xVVVVPPPP              VID << 16 | PID (default 0x04036014)
//   fail=FT_Name+FT_Name...    those functions report a failure for this board
//   pattern=NAME[+lsb][+inverted][+be]
//                              the board streams that pattern by itself (see PatternStream.h)
//   rate=MB/s                  its rate (default 10, at most 1000)
//   count=BYTES                it sends that many from each purge of the receive buffer
//   drop=N/M  repeat=N/M  flip=M  stall=MS/M
//                              faults: N bytes skipped or sent again after every M bytes,
//                              the lowest bit of every M-th byte flipped, MS ms of silence
//                              after every M bytes
//   expect=NAME               the board checks what the host writes against that pattern (its
//                              variant found as the link checker finds it) and echoes nothing;
//                              a test reads its figures from receivedFigures()
//   take=BYTES                 the board takes that many written bytes from each open, then
//                              stops taking: a write waits, then fails after the stall limit
//                              (a writer that can stop decides itself how long it waits)
//   in-drop=N/M  in-repeat=N/M  in-flip=M
//                              faults on what the host writes, on its way into the board: N
//                              bytes left out or the last N sent again after every M, the
//                              lowest bit of every M-th byte flipped
//   in-extra=N/M  in-map=invert|reverse|swap
//                              N bytes (0x5a) never sent added after every M; every byte
//                              inverted, its bits end for end, or the bytes of each pair swapped
//   out-drop=N/M  out-repeat=N/M  out-flip=M  out-extra=N/M  out-map=...
//                              the same on a loopback's echo, on its way back to the host
//   eeprom=KIND[:CHIP]         what its EEPROM holds: fifo (default), uart, unknown (a
//                              channel A type code no chip defines), blank, badsum (a bad
//                              checksum) or none (cannot be read); CHIP is FT232H (default)
//                              or FT2232H, whose channel B is then a UART
//   part=93C46|93C56|93C66|none
//                              the EEPROM part (default 93C56); none: no part takes a write,
//                              so a blank one's size cannot be told
//   serial=none                the board has no serial, as a chip with a blank EEPROM: the
//                              entry's SERIAL only names it, and location= is needed
//   location=BUS-PORT[.PORT...] where it sits on the bus (default: nowhere)
//   speed=high|full            the port's speed (default high)
//   driver=NAME                a kernel driver holds it until the first open detaches it
//   access=denied|busy         the open fails: no permission, or another program has it
// A bad entry is reported on stderr in one line and left out; the others still count.
//
// A socket peer that hangs up, like hangUp(), ends the data: what it sent before is still
// received, then status and read fail, as with an unplugged chip; writes fail at once.
// A peer that does not answer the connect, or take a whole write, within the stall limit
// fails that call and is hung up; a connect also gives up at once when an OpenCancel's
// descriptor turns readable. FT_Close still releases everything.
// FT_Close always forgets the handle, even when told to report a failure.
#pragma once

#include "../Backend.h"
#include "../Eeprom.h"
#include "FaultyBytes.h"
#include "Figures.h"
#include "PatternStream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kdr740::device {

// What a virtual board's EEPROM holds when it is added: channel A in 245 FIFO or UART mode
// or of a type code no chip defines, never written, a bad checksum, or no EEPROM that can
// be read.
enum class EepromKind { Fifo, Uart, UnknownType, Blank, BadChecksum, None };

struct VirtualBoardConfig {
    std::string serial;
    std::string description = "Virtual FIFO board";
    std::uint32_t id = 0x04036014;
    std::string peer = "loopback";   // "loopback", "unix:PATH" or "tcp:127.0.0.1:PORT"
    std::set<std::string> failing{}; // FT_ function names that report a failure
    // Set: the board streams a pattern by itself; what is written to it goes nowhere.
    std::optional<PatternStreamConfig> stream{};
    // Set: the board checks what the host writes against this pattern and echoes nothing.
    std::optional<check::Pattern> expect{};
    // Set: the board takes no more than this many written bytes from each open.
    std::optional<std::uint64_t> take{};
    ByteFaults faultsIn{};  // on what the host writes
    ByteFaults faultsOut{}; // on a loopback's echo
    EepromKind eeprom = EepromKind::Fifo;
    ChipType chip = ChipType::Ft232H; // FT232H or FT2232H
    std::size_t eepromPart = 256;     // 128, 256 or 512 bytes; 0: no part takes a write
    bool hasSerial = true;            // false: `serial` only names the board
    std::string location{};           // "1-1.4"; empty for none
    UsbSpeed speed = UsbSpeed::High;
    std::string kernelDriver{};
    OpenFailure denied = OpenFailure::Unknown; // NoPermission or Busy: every open fails
    // How long a socket peer may take to answer a connect or to take a whole write.
    std::chrono::milliseconds stallLimit{5000};
    // Keep written bytes and the call log for takeWritten() and calls(). Boards from the
    // environment have nobody to read them, so they keep nothing.
    bool record = true;
};

// A test's handle on one virtual board. Thread-safe.
class VirtualBoard {
public:
    virtual ~VirtualBoard() = default;
    // As added; setFailing() does not change it.
    virtual const VirtualBoardConfig &config() const = 0;
    virtual void setFailing(const std::string &function, bool fail) = 0;
    // FT_GetStatus and FT_Read then throw, as a broken layer below might.
    virtual void setThrowing(bool on) = 0;
    // The board sends these bytes: they join the receive queue of the open device, or
    // wait for the next open when it is closed.
    virtual void send(const std::vector<std::uint8_t> &bytes) = 0;
    // Every byte written to the board since the last take, whatever its peer.
    virtual std::vector<std::uint8_t> takeWritten() = 0;
    // What a board with `expect` found in the bytes written to it since its last open (kept
    // after the close); empty figures for any other board.
    virtual check::Figures receivedFigures() const = 0;
    // Every call made on this board other than FT_GetStatus and FT_Read, in order,
    // whether it succeeded or not. Exact forms (hex is two lowercase digits, numbers
    // otherwise decimal):
    //   "FT_OpenEx"
    //   "FT_SetBitMode(0x00,0x40)"             mask, mode
    //   "FT_SetLatencyTimer(2)"                milliseconds
    //   "FT_SetUSBParameters(65535,4096)"      in size, out size
    //   "FT_SetFlowControl(0x0100,0x10,0x13)"  flow (four digits), xon, xoff
    //   "FT_Purge(1)"                          mask
    //   "FT_Write(4)"                          bytes asked to write
    //   "FT_Close"
    virtual std::vector<std::string> calls() const = 0;
    virtual void clearCalls() = 0;
    // FT_GetStatus calls made on this board so far, failed ones too: lets a test know the
    // host has polled before it checks that something did not happen.
    virtual std::size_t statusPolls() const = 0;
    // As if the cable were pulled: writes fail at once; status and read hand on what is
    // still queued, then fail.
    virtual void hangUp() = 0;
    virtual bool isOpen() const = 0;
    virtual std::size_t queued() const = 0;
};

namespace VirtualBoards {
// Parses the KDR740_VIRTUAL_DEVICES syntax; false with a message on a bad entry.
// Good entries are appended to `out` either way; `error` gets one line per bad entry.
bool parse(const std::string &text, std::vector<VirtualBoardConfig> &out, std::string &error);
// Listed after the boards already there; replaces a board with the same serial.
std::shared_ptr<VirtualBoard> add(const VirtualBoardConfig &config);
void remove(const std::string &serial);
// Removes every virtual board, those from the environment included.
void clear();
} // namespace VirtualBoards

} // namespace kdr740::device
