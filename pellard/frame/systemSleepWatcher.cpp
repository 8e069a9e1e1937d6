#include "pellard/frame/systemSleepWatcher.h"

#include "xlog/messageLog.h"

#include <QDBusConnection>
#include <QDBusError>

#include <atomic>

CSystemSleepWatcher::CSystemSleepWatcher(const QDBusConnection& bus, Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    if (!bus.isConnected()) {
        // Once per process: every main window of a test run would say it.
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            XLOG_ALWAYS() << "No system message bus: sleep and wake are not followed." << std::endl;
        return;
    }
    // The service in the match makes the bus deliver the owner's signals
    // only, whoever else sends one on the same path.
    QDBusConnection connection(bus);
    listening_ =
        connection.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                           QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (!listening_)
        XLOG_ALWAYS() << "Sleep and wake are not followed: " << connection.lastError().message().toStdString()
                      << std::endl;
}

void CSystemSleepWatcher::onPrepareForSleep(bool start) {
    if (handler_) handler_(start);
}
