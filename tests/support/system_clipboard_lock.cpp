#include "system_clipboard_lock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zeltavo::test {

namespace {

// One lock file per display: runs on different displays have different clipboards.
QByteArray lockPath() {
    QByteArray display = qgetenv("DISPLAY");
    for (char& c : display)
        if (!std::isalnum(uchar(c)))
            c = '_';
    return QFile::encodeName(QDir::tempPath()) + "/zeltavo-test-clipboard-" + display + ".lock";
}

} // namespace

SystemClipboardLock::SystemClipboardLock() {
    _fd = ::open(lockPath().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (_fd < 0)
        return; // no lock to be had: the test runs unguarded, as it would alone
    // Waits with the events still handled: this process may own the clipboard since an earlier
    // test, and the holder's text fields ask the owner what it holds, each ask waiting seconds
    // for an owner that does not answer.
    while (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(_fd);
            _fd = -1;
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
}

SystemClipboardLock::~SystemClipboardLock() {
    if (_fd >= 0)
        ::close(_fd); // closing drops the lock
}

} // namespace zeltavo::test
