// Lets a program give up an open that waits on something outside it (a board emulator that
// does not answer its connect) as soon as it wants to stop, rather than when the wait's own
// bound runs out. Process-wide, as the device list is.
#pragma once

namespace kdr740::device {

class OpenCancel {
public:
    // While this lives, such a wait gives up once `fd` is readable. `fd` is only polled, never
    // read, so a signalfd keeps its signal for whoever reads it next.
    explicit OpenCancel(int fd);
    ~OpenCancel();
    OpenCancel(const OpenCancel &) = delete;
    OpenCancel &operator=(const OpenCancel &) = delete;

    // The descriptor an open polls beside its own wait; -1 for none.
    static int descriptor();

private:
    int previous_;
};

} // namespace kdr740::device
