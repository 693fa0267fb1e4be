#pragma once

namespace zeltavo::test {

// Every test process on the run's one display shares that display's clipboard. A test that writes
// the clipboard and reads or pastes it back holds this while it does, so that another test's copy
// can't land in between. Blocks until the other holder is done.
class SystemClipboardLock {
public:
    SystemClipboardLock();
    ~SystemClipboardLock();
    SystemClipboardLock(const SystemClipboardLock&) = delete;
    SystemClipboardLock& operator=(const SystemClipboardLock&) = delete;

private:
    int _fd = -1;
};

} // namespace zeltavo::test
