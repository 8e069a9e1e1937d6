#pragma once

#include <QObject>

#include <functional>

// Only the sources that make the watcher see the bus's headers.
class QDBusConnection;

// Tells when the machine goes to sleep and when it wakes, from the login
// manager's announcement on the system message bus. Only the announcement
// of the name's owner counts: anyone on the bus may send a signal that
// looks alike. Without a bus (a container, a test machine) it stays quiet.
class CSystemSleepWatcher : public QObject {
    Q_OBJECT
public:
    // suspending: true as the machine goes to sleep, false once it is back.
    using Handler = std::function<void(bool suspending)>;

    CSystemSleepWatcher(const QDBusConnection& bus, Handler handler, QObject* parent = nullptr);

    // Whether the announcements reach this watcher.
    bool listening() const { return listening_; }

    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

private slots:
    void onPrepareForSleep(bool start);

private:
    Handler handler_;
    bool listening_ = false;
};
