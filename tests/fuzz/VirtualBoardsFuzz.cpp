// The KDR740_VIRTUAL_DEVICES syntax over any text. Only parsed: no board is added.
#include "FuzzCheck.h"
#include "virtual/VirtualBoards.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace kdr740::device;

// Parses the input as a list of boards and checks what comes out against rules that hold for
// whatever text went in. Success must go with an empty error, and failure with a message about an
// ignored entry. Boards are checked even after a failure, since good entries may stand beside bad
// ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<VirtualBoardConfig> boards;
    // Starts non-empty so that a successful parse has to clear it; a stale message would break the
    // first check.
    std::string error = "left from before";
    const bool ok = VirtualBoards::parse(text, boards, error);

    FUZZ_CHECK(ok == error.empty());
    // One line per bad entry, each naming it.
    if (!ok)
        FUZZ_CHECK(error.starts_with("ignored entry \""));
    // An upper bound: "a;b" has one semicolon, so at most two boards.
    const auto entries = std::size_t(std::count(text.begin(), text.end(), ';')) + 1;
    FUZZ_CHECK(boards.size() <= entries);

    std::set<std::string> serials;
    for (const VirtualBoardConfig &board : boards) {
        FUZZ_CHECK(!board.serial.empty());
        FUZZ_CHECK(board.serial.find_first_of(";,") == std::string::npos);
        const std::string blanks = " \t\r\n";
        FUZZ_CHECK(blanks.find(board.serial.front()) == std::string::npos);
        FUZZ_CHECK(blanks.find(board.serial.back()) == std::string::npos);
        // insert() reports false for a serial already in the set, so duplicates fail here.
        FUZZ_CHECK(serials.insert(board.serial).second);
        FUZZ_CHECK(board.peer == "loopback" || board.peer.starts_with("unix:") ||
                   board.peer.starts_with("tcp:"));
        FUZZ_CHECK(board.chip == ChipType::Ft232H || board.chip == ChipType::Ft2232H);
        if (board.stream) {
            const PatternStreamConfig &stream = *board.stream;
            FUZZ_CHECK(board.peer == "loopback");
            FUZZ_CHECK(stream.pattern != kdr740::check::Pattern::None);
            FUZZ_CHECK(stream.rate > 0 && stream.rate <= 1000);
            // Both numbers are zero or neither is: 0 with 5 fails.
            for (const PatternStreamConfig::Every &every :
                 {stream.drop, stream.repeat, stream.stall})
                FUZZ_CHECK((every.n == 0) == (every.m == 0));
            FUZZ_CHECK(stream.repeat.n <= stream.repeat.m);
            FUZZ_CHECK(stream.stall.n <= 60000);
        }
    }
    return 0;
}
