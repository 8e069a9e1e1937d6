#pragma once
// The window program's side of the socket to the library: each request
// is run on the GUI thread and answered before the next is read; the
// windows' requests to the host go back the same way. When the library's
// end closes, the program ends.

#include "windowProtocol.h"

#include <QObject>

#include <string>

class QSocketNotifier;

namespace glimmet {

class WindowServer : public QObject {
    Q_OBJECT
public:
    explicit WindowServer(int socket, QObject* parent = nullptr);
    ~WindowServer() override;

    // Runs one request; false with the error's text.
    static bool handle(const protocol::Request& request, std::string& error);

private:
    void onReadable();

    int socket_;
    QSocketNotifier* notifier_;
};

}  // namespace glimmet
