#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/mount.h>
#endif

namespace testsupport {

/// A tmpfs of `size` bytes mounted on `at`, to fill up in a test. The calling
/// thread first moves into a mount namespace of its own, so no other process
/// (nor any other thread of the test) sees the mount, and nothing stays
/// mounted however the test ends. Mounting needs the right to: without it
/// isMounted() is false and whyNot() tells why, for the test to skip.
class SmallFileSystem {
public:
    SmallFileSystem(const QString& at, int size)
        : mountPoint(QFile::encodeName(at)) {
#ifdef Q_OS_LINUX
        const QByteArray options = "size=" + QByteArray::number(size);
        if (unshare(CLONE_NEWNS) != 0)
            failure = QStringLiteral("no mount namespace of its own: ");
        else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failure = QStringLiteral("mounts not made private: ");
        else if (mount("tmpfs", mountPoint.constData(), "tmpfs", 0, options.constData()) != 0)
            failure = QStringLiteral("no tmpfs mounted: ");
        else
            mounted = true;
        if (!mounted)
            failure += QString::fromLocal8Bit(std::strerror(errno));
#else
        Q_UNUSED(size)
        failure = QStringLiteral("mounting is a Linux test");
#endif
    }
    ~SmallFileSystem() {
#ifdef Q_OS_LINUX
        if (mounted)
            umount2(mountPoint.constData(), MNT_DETACH);
#endif
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool isMounted() const {
        return mounted;
    }
    QString whyNot() const {
        return failure;
    }

private:
    QByteArray mountPoint;
    bool mounted = false;
    QString failure;
};

} // namespace testsupport
