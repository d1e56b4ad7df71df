// One virtual board and the device the host gets when it opens it.
#pragma once

#include "FaultyBytes.h"
#include "LinkChecker.h"
#include "LinkInbox.h"
#include "PeerLink.h"
#include "VirtualBoards.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kdr740::device {

class VirtualBoardImpl : public VirtualBoard,
                         public std::enable_shared_from_this<VirtualBoardImpl> {
public:
    explicit VirtualBoardImpl(VirtualBoardConfig config);

    const VirtualBoardConfig &config() const override { return config_; }
    void setFailing(const std::string &function, bool fail) override;
    void setThrowing(bool on) override;
    void send(const std::vector<std::uint8_t> &bytes) override;
    std::vector<std::uint8_t> takeWritten() override;
    check::Figures receivedFigures() const override;
    std::vector<std::string> calls() const override;
    void clearCalls() override;
    std::size_t statusPolls() const override { return statusPolls_.load(); }
    void hangUp() override;
    bool isOpen() const override;
    std::size_t queued() const override;

    DeviceInfo info() const;
    bool fails(const std::string &function) const;
    void throwIfAsked() const;
    std::unique_ptr<Device> open(FT_STATUS &status, OpenFailure &why);

    // What the host writes, on its way through the board: faults, the board's own check,
    // the bytes it has taken.
    struct Inbound {
        Inbound(const VirtualBoardConfig &config);
        mutable std::mutex mutex;
        std::optional<FaultyBytes> in;
        std::optional<FaultyBytes> out;
        std::optional<check::LinkChecker> checker;
        std::uint64_t taken = 0;
        std::vector<std::uint8_t> faulted;
        std::vector<std::uint8_t> echoed;
    };

    // What one open of the board owns; a device racing with close holds on to it.
    struct Session {
        std::shared_ptr<Inbound> inbound;
        std::shared_ptr<LinkInbox> received;
        std::shared_ptr<PeerLink> link;        // null for a loopback
        std::shared_ptr<PatternStream> stream; // a pattern board's
    };

    void record(std::string call);
    void countStatusPoll() { ++statusPolls_; }
    void recordWritten(const std::uint8_t *bytes, std::size_t count);
    void endSession(const std::shared_ptr<Session> &session);
    FT_STATUS readEeprom(EepromContents &out) const;
    FT_STATUS writeEeprom(const std::vector<std::uint8_t> &image);
    FT_STATUS probeEepromPart(std::size_t &bytes) const;

private:
    // One line on stderr: the open fails with no other way to say why.
    void reportOpenFailure(const std::string &why) const;

    const VirtualBoardConfig config_;
    PeerAddress peer_;
    bool peerValid_ = false;
    std::string peerError_;

    mutable std::mutex mutex_;
    std::set<std::string> failing_;
    bool throwing_ = false;
    std::vector<std::uint8_t> written_;
    std::vector<std::string> calls_;
    std::vector<std::uint8_t> pending_; // sent while closed
    std::shared_ptr<Session> session_;
    std::shared_ptr<Inbound> lastInbound_; // the last open's, for receivedFigures()
    std::atomic<std::size_t> statusPolls_{0};
    // The part's bytes as far as a read reaches (a 93C46's 128 show twice in a read of 256);
    // empty when it cannot be read.
    std::vector<std::uint8_t> eeprom_;
    bool driverBound_ = false;
};

} // namespace kdr740::device
