/*
 * Plays the login manager's sleep signals to the watcher over a real D-Bus daemon started for the
 * test, so the machine's own bus is not involved. One connection listens, one owns the login
 * manager's service name and one is a stranger; the last two send the same signal, and events are
 * processed until the handler has run twice. The second test gives the watcher a connection that
 * could not be made.
 */
#include "pellard/frame/systemSleepWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A message bus of the test's own, as the system's would be for the login
// manager's announcements.
class PrivateBus {
public:
    // A failed step returns early and leaves address_ empty, which the test checks before it
    // connects.
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        // With --nofork the daemon stays this child process, so the destructor's kill reaches it;
        // --print-address=1 writes the address to standard output.
        process_.start(daemon,
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(10000)) return;
        QElapsedTimer waited;
        waited.start();
        while (!process_.canReadLine() && waited.elapsed() < 10000) process_.waitForReadyRead(100);
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

// An ASSERT here ends only this function, not the test that called it.
void announce(QDBusConnection& from, bool start) {
    QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(CSystemSleepWatcher::kPath),
                                                      QString::fromLatin1(CSystemSleepWatcher::kInterface),
                                                      QStringLiteral("PrepareForSleep"));
    message << start;
    ASSERT_TRUE(from.send(message));
    // A call answered by the bus itself: the signal has reached it first.
    from.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                             QStringLiteral("/org/freedesktop/DBus"),
                                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

}  // namespace

// The login manager's announcements reach the handler, sleep then wake;
// the same signal from another sender on the bus does not.
TEST(SystemSleepWatcher, FollowsTheLoginManagerAndNoOneElse) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
    QDBusConnection watched = QDBusConnection::connectToBus(bus.address(), QStringLiteral("watcher"));
    QDBusConnection login = QDBusConnection::connectToBus(bus.address(), QStringLiteral("login"));
    QDBusConnection impostor = QDBusConnection::connectToBus(bus.address(), QStringLiteral("impostor"));
    // Both senders use the same path, interface and member, so owning this name is what tells them
    // apart.
    ASSERT_TRUE(login.registerService(QString::fromLatin1(CSystemSleepWatcher::kService)));
    {
        std::vector<bool> seen;
        // The watcher goes out of scope before seen, which its handler refers to, and before the
        // connections are closed.
        CSystemSleepWatcher watcher(watched, [&seen](bool suspending) { seen.push_back(suspending); });
        ASSERT_TRUE(watcher.listening());
        // Sent first, so a signal let through would make seen start with two trues.
        announce(impostor, true);
        announce(login, true);
        announce(login, false);
        QElapsedTimer waited;
        waited.start();
        while (seen.size() < 2 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // One more turn lets a surplus signal arrive before the comparison.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("login"));
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

// Without a bus the watcher is there and does nothing.
TEST(SystemSleepWatcher, WithoutABusItStaysQuiet) {
    // No socket exists at this path, so the connection is never established.
    QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/rivno-bus"), QStringLiteral("none"));
    bool called = false;
    CSystemSleepWatcher watcher(none, [&called](bool) { called = true; });
    EXPECT_FALSE(watcher.listening());
    EXPECT_FALSE(called);
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}
