#pragma once
// SingleInstance: one desktop program per profile. The first program holds
// the profile's instance lock (the file the headless program takes too) and
// listens on a local socket of the user's own; a later program finds the
// lock taken, connects, asks the first to come forward and hands over the
// URL of its command line, then ends.
//
// The socket sits in a private folder of the user ($XDG_RUNTIME_DIR/rivno,
// else /tmp/rivno-<uid>; mode 0700 and owned by the user, else refused),
// is itself 0700, and each side checks the other's user id (SO_PEERCRED):
// another user can neither hand over nor pose as the first program. The
// URL travels as UTF-8 with a length limit; whatever else arrives is
// logged and refused, never acted on. A lock left by a killed program ends
// with it (flock), and the socket file it left is taken over.
//
// Frame: "RVN1", one command byte (1 bring forward, 2 open the URL), the
// URL's length (4 bytes, big-endian) and the URL; answer: one byte, 'A'
// accepted or 'R' refused.

#include "platform/instanceLock.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
public:
    // Longer URLs are refused (the first program's old hand-over block held
    // 2049 UTF-16 units; 8 KiB of UTF-8 is more than any feed address).
    static constexpr uint32_t kMaxUrlBytes = 8192;
    // A connection that has not sent its frame by then is dropped.
    static constexpr int kReadTimeoutMs = 5000;

    enum class Command : uint8_t { BringForward = 1, OpenUrl = 2 };
    enum class Check { First, HandedOver, NoAnswer, Refused, Failed };

    struct Request {
        Command command = Command::BringForward;
        std::string url;  // UTF-8; empty for BringForward
    };
    // GUI thread; true accepts.
    using Handler = std::function<bool(const Request&)>;

    SingleInstance(std::string lockFile, std::string socketPath);
    ~SingleInstance() override;

    // The profile's lock file and the user's socket for it.
    static std::string lockFileFor(const std::string& profileLocalDataDir);
    static std::string socketPathFor(const std::string& profileLocalDataDir);
    // The user's private folder of sockets, made when missing; empty when
    // no private folder can be had.
    static std::string socketFolder();

    // An empty text when the URL may be handed over, else why not.
    static std::string checkUrl(const std::string& url);

    // Takes the lock. When another program holds it, hands the URL over
    // (or asks it to come forward when the URL is empty) and answers how
    // that went; connectMs bounds the wait for the first program's socket.
    Check check(const std::string& url, int connectMs = 1500);
    // The first program: listens for later ones. False (logged) when the
    // socket cannot be made; the program then runs without hand-overs.
    bool listen(Handler handler);
    bool isListening() const;
    void stopListening();
    const std::string& socketPath() const { return socketPath_; }
    const std::string& lastError() const { return error_; }

    // The frame of a request, for the client side and the tests.
    static std::string encode(Command command, const std::string& url);

private:
    void onNewConnection();
    void onReadable(QLocalSocket* socket);

    std::string lockFile_;
    std::string socketPath_;
    platform::InstanceLock lock_;
    std::unique_ptr<QLocalServer> server_;
    Handler handler_;
    std::string error_;
};
