/*
 * Decides through a lock file whether this process is the profile's first, and passes one request
 * between processes over a local socket. A later process does its whole part in check(): it
 * connects, sends a frame built by encode() and blocks for a one-byte answer. The first process
 * calls listen() after check(), because listen() consults the lock that check() took. From then on
 * the Qt event loop drives onNewConnection() and onReadable(), which gather the frame, validate it
 * and pass it to the handler. Failures of check() and listen() leave their text in error_.
 */
#include "pellard/app/singleInstance.h"

#include "pellard/shell/registries.h"
#include "tools/md5.h"
#include "xlog/messageLog.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QVariant>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// There is no terminating zero, so each use passes sizeof kMagic as the length.
constexpr char kMagic[4] = {'R', 'V', 'N', '1'};
// 4 magic bytes, 1 command byte and 4 length bytes; the URL starts at offset 9.
constexpr size_t kHeaderBytes = 9;

// "/data/p//" becomes "/data/p", while "/" stays. One folder written in two ways thus gives the
// same lock file and socket name.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Made 0700 when missing; an existing one must be a folder of this user
// (not a link), and is made 0700 when it is not.
bool ensurePrivateFolder(const std::string& folder) {
    const std::string path = withoutTrailingSlash(folder);
    if (path.empty()) return false;
    // mkdir makes one level only, so the parent must exist. EEXIST goes on to the checks below,
    // since the name may belong to a file, a link or another user's folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat looks at a link itself, so a link fails S_ISDIR. The trimming above matters here: with
    // "folder/" the system would follow the link.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    // 077 picks the bits of group and others: 0755 leaves 055 and needs the chmod, 0700 leaves 0.
    return (info.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

// The user id of the process at the other end; -1 when unknown.
long peerUid(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    // The kernel fills in the id; nothing the peer writes takes part in it.
    if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

// An unknown peer counts as foreign: with a 64-bit long, -1 equals no user id.
bool isOwnUser(qintptr descriptor) { return peerUid(descriptor) == static_cast<long>(::geteuid()); }

uint32_t readLength(const char* bytes) {
    // Where char is signed, a byte such as 0xC8 would widen to 0xFFFFFFC8 and spoil the higher
    // bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

}  // namespace

SingleInstance::SingleInstance(std::string lockFile, std::string socketPath)
    : lockFile_(std::move(lockFile)), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

std::string SingleInstance::lockFileFor(const std::string& profileLocalDataDir) {
    return withoutTrailingSlash(profileLocalDataDir) + "/Rivno.instance";
}

std::string SingleInstance::socketFolder() {
    // An unset or empty variable, or a folder that fails the checks, leads on to /tmp. Two
    // processes meet only when both arrive at the same folder here.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat info {};
        const std::string folder = withoutTrailingSlash(runtime) + "/rivno";
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && ensurePrivateFolder(folder)) return folder + "/";
    }
    const std::string folder = "/tmp/rivno-" + std::to_string(static_cast<unsigned long>(::geteuid()));
    return ensurePrivateFolder(folder) ? folder + "/" : std::string();
}

// With the folder "/tmp/rivno-1000/" the path has 16 + 9 + 16 + 5 = 46 bytes, however long the
// profile's path is. An empty result tells check() and listen() that there is no socket to use.
std::string SingleInstance::socketPathFor(const std::string& profileLocalDataDir) {
    const std::string folder = socketFolder();
    if (folder.empty()) return {};
    // One socket per profile, with a short name: socket paths are limited
    // to 107 bytes, and profile folders can be long.
    return folder + "instance-" + tools::md5Hex(withoutTrailingSlash(profileLocalDataDir)).substr(0, 16) + ".sock";
}

std::string SingleInstance::checkUrl(const std::string& url) {
    if (url.size() > kMaxUrlBytes)
        return "The URL is too long (" + std::to_string(url.size()) + " bytes, at most " +
               std::to_string(kMaxUrlBytes) + ").";
    // A zero byte is valid UTF-8, so the decoder below would let it pass.
    if (url.find('\0') != std::string::npos) return "The URL holds a zero byte.";
    // Stateless: a sequence cut off at the end is an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Only the decoder's error state is wanted, but it is the conversion that sets it. fromRawData
    // wraps the bytes without a copy; url outlives the use.
    const QString text = decoder(QByteArray::fromRawData(url.data(), static_cast<qsizetype>(url.size())));
    if (decoder.hasError()) return "The URL is not UTF-8 text.";
    (void)text;
    return {};
}

// A URL of 300 bytes gets the length bytes 00 00 01 2C, which readLength() joins again. The size
// is not checked here; the receiver refuses a length above kMaxUrlBytes.
std::string SingleInstance::encode(Command command, const std::string& url) {
    std::string frame(kMagic, sizeof kMagic);
    frame += static_cast<char>(command);
    const auto n = static_cast<uint32_t>(url.size());
    frame += static_cast<char>((n >> 24) & 0xFF);
    frame += static_cast<char>((n >> 16) & 0xFF);
    frame += static_cast<char>((n >> 8) & 0xFF);
    frame += static_cast<char>(n & 0xFF);
    return frame + url;
}

// Works with blocking waits and sleeps, so it needs no running event loop but holds up the calling
// thread.
SingleInstance::Check SingleInstance::check(const std::string& url, int connectMs) {
    error_.clear();
    switch (lock_.acquire(lockFile_)) {
        case platform::InstanceLock::Result::Acquired:
            return Check::First;
        case platform::InstanceLock::Result::Failed:
            // As the headless program does: without the file the program goes
            // on, and says so.
            error_ = lock_.error();
            XLOG_ALWAYS() << "WARNING: Can't take the instance lock: " << error_ << std::endl;
            return Check::Failed;
        case platform::InstanceLock::Result::HeldByAnother:
            break;
    }
    XLOG(app::startupGroup) << "Rivno is already running - handing over to process " << lock_.holder() << "."
                            << std::endl;
    if (socketPath_.empty()) {
        error_ = "no private folder for the instance socket";
        return Check::NoAnswer;
    }
    // The first program may still be starting: its socket comes once its
    // main window exists.
    QLocalSocket socket;
    // The deadline is tested after a failed try, so even connectMs 0 gives one try, and the last
    // try may run past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectMs);
    for (;;) {
        socket.connectToServer(QString::fromStdString(socketPath_));
        if (socket.waitForConnected(200)) break;
        // Puts the socket back to unconnected, which the next connectToServer needs.
        socket.abort();
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = "the running program does not answer";
            XLOG(app::startupGroup) << "- " << error_ << "." << std::endl;
            return Check::NoAnswer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stands before the write, so that the URL is not sent to another user's process.
    if (!isOwnUser(socket.socketDescriptor())) {
        error_ = "the instance socket belongs to another user";
        XLOG_ALWAYS() << "WARNING: " << error_ << ": " << socketPath_ << std::endl;
        return Check::Refused;
    }
    const std::string frame = encode(url.empty() ? Command::BringForward : Command::OpenUrl, url);
    socket.write(frame.data(), static_cast<qint64>(frame.size()));
    char answer = 0;
    // Each wait has its own kReadTimeoutMs, so the two together can take about 10 seconds. The
    // second one also covers the first program's handler, which runs before the answer is written.
    if (!socket.waitForBytesWritten(kReadTimeoutMs) || !socket.waitForReadyRead(kReadTimeoutMs) ||
        socket.read(&answer, 1) != 1) {
        error_ = "the running program gave no answer";
        XLOG(app::startupGroup) << "- " << error_ << "." << std::endl;
        return Check::NoAnswer;
    }
    if (answer != 'A') {
        error_ = "the running program refused the request";
        XLOG(app::startupGroup) << "- " << error_ << "." << std::endl;
        return Check::Refused;
    }
    XLOG(app::startupGroup) << "- Handed over" << (url.empty() ? std::string() : ": " + url) << std::endl;
    return Check::HandedOver;
}

bool SingleInstance::listen(Handler handler) {
    handler_ = std::move(handler);
    if (socketPath_.empty()) {
        error_ = "no private folder for the instance socket";
        XLOG_ALWAYS() << "WARNING: Can't listen for other instances: " << error_ << std::endl;
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(socketPath_);
    // Holding the lock, any socket file there is a killed program's.
    if (lock_.held()) QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        error_ = server_->errorString().toStdString();
        XLOG_ALWAYS() << "WARNING: Can't listen for other instances on " << socketPath_ << ": " << error_ << std::endl;
        server_.reset();
        return false;
    }
    ::chmod(socketPath_.c_str(), 0700);
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] { onNewConnection(); });
    XLOG(app::startupGroup) << "Listening for other instances: " << socketPath_ << std::endl;
    return true;
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

// The server object is kept: the sockets it handed out are its children and would be deleted with
// it.
void SingleInstance::stopListening() {
    if (server_) server_->close();
}

void SingleInstance::onNewConnection() {
    // One signal can stand for several waiting connections, so the queue is emptied until it gives
    // null.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isOwnUser(socket->socketDescriptor())) {
            XLOG_ALWAYS() << "WARNING: Refused an instance connection of another user (uid "
                          << peerUid(socket->socketDescriptor()) << ")." << std::endl;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // A peer that never completes its frame is dropped.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] {
            // Also reached by an answered peer that is still connected; that one is closed without
            // a log line. The time runs from the connection, and arriving bytes do not extend it.
            if (!socket->property("answered").toBool())
                XLOG_ALWAYS() << "Dropped an instance connection that sent no request." << std::endl;
            socket->abort();
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected may bring no further signal.
        if (socket->bytesAvailable() > 0) onReadable(socket);
    }
}

// Runs again whenever bytes arrive. Nothing is consumed until the frame is complete, so a partial
// frame is simply looked at afresh. The socket's "answered" property limits a connection to one
// request.
void SingleInstance::onReadable(QLocalSocket* socket) {
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    const auto refuse = [socket](const std::string& why) {
        XLOG_ALWAYS() << "Refused an instance request: " << why << std::endl;
        socket->setProperty("answered", true);
        socket->write("R", 1);
        socket->flush();
        // Lets the pending answer go out before closing, which abort() would not.
        socket->disconnectFromServer();
    };
    if (socket->bytesAvailable() < static_cast<qint64>(kHeaderBytes)) return;
    const QByteArray header = socket->peek(kHeaderBytes);
    if (std::string(header.constData(), sizeof kMagic) != std::string(kMagic, sizeof kMagic)) {
        refuse("not a request of this program");
        return;
    }
    const auto command = static_cast<uint8_t>(header[4]);
    const uint32_t length = readLength(header.constData() + 5);
    if (command != static_cast<uint8_t>(Command::BringForward) && command != static_cast<uint8_t>(Command::OpenUrl)) {
        refuse("unknown command " + std::to_string(command));
        return;
    }
    // Judged from the header alone, so an oversized frame is refused without waiting for its body.
    if (length > kMaxUrlBytes) {
        refuse("the URL is too long (" + std::to_string(length) + " bytes)");
        return;
    }
    // A 20-byte URL waits here until 29 bytes are there.
    if (socket->bytesAvailable() < static_cast<qint64>(kHeaderBytes + length)) return;
    socket->read(kHeaderBytes);
    const QByteArray body = socket->read(length);
    Request request;
    request.command = static_cast<Command>(command);
    request.url.assign(body.constData(), static_cast<size_t>(body.size()));
    if (request.command == Command::OpenUrl) {
        // checkUrl() finds nothing wrong with an empty text, so that case is tested separately.
        if (const std::string why = checkUrl(request.url); !why.empty() || request.url.empty()) {
            refuse(why.empty() ? "an empty URL" : why);
            return;
        }
    }
    // Without a handler the request is refused. The handler must return within the sender's wait,
    // or the sender reports NoAnswer although the request was carried out.
    const bool accepted = handler_ && handler_(request);
    socket->setProperty("answered", true);
    socket->write(accepted ? "A" : "R", 1);
    socket->flush();
    socket->disconnectFromServer();
}
